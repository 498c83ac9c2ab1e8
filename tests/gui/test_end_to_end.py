"""Whole runs of the GTK program under Xvfb, as the launcher starts it: an update of an old
launcher in an install folder whose name holds a space, with real clicks, the real unzip
and a fake open; and a run that finds the client up to date.

Usage: test_end_to_end.py --build BUILD --artifacts FOLDER
BUILD is a test build (scripts/configure-test-build.sh) with TalvenInstaller,
talven-devserver and demo_service built.
"""

import os
import sys
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import guitest  # noqa: E402
from guitest import check, wait_until  # noqa: E402

THROTTLE = 4000000  # about 6 s for the demo's archive
ARCHIVE = "clients/mac/TalvenClient-2.1.zip"
DOWNLOAD = "/api/clients/download?file_path=mac%2FTalvenClient-2.1.zip"


def place_old_launcher(folder):
    """An old TalvenLauncher.app in folder, with a file only the old one has."""
    contents = os.path.join(folder, "TalvenLauncher.app", "Contents")
    os.makedirs(os.path.join(contents, "MacOS"))
    for name, text in (("MacOS/TalvenLauncher", b"#!/bin/sh\necho old launcher\n"), ("old-only.txt", b"1.5\n"),
                       ("Info.plist", guitest.launcher_info_plist("1.5"))):
        with open(os.path.join(contents, name), "wb") as out:
            out.write(text)


class EndToEndTest(guitest.InstallerTest):
    FAILURE_PREFIX = "e2e-failure-"

    def __init__(self, build, artifacts):
        super().__init__(build, artifacts, {"/api/clients/download": {"throttle": THROTTLE}})
        self.folder = os.path.join(self.run_.applications, "Talven Games") + "/"
        place_old_launcher(self.folder)
        self.bundle = self.folder + "TalvenLauncher.app"

    def test_update(self):
        self.screens = self.run_.start(["1.5", self.folder])
        self.screens.wait_terms_shown()
        self.screens.wait_page_drawn("e2e-terms")  # as a user reads the page before consenting
        self.screens.consent()
        self.screens.find_progress_labels()
        title = wait_until(lambda: (lambda t: t if guitest.PROGRESS_LINE.match(t[1]) else None)(
            self.screens.progress_labels()), 20, what="a progress line")[0]
        check(title == "TALVEN 2.1 다운로드", "title while downloading: %r" % title)
        self.session.screenshot("e2e-downloading")
        self.screens.wait_text("TALVEN 2.1 설치 완료", 60)
        progress = self.screens.progress_lines()
        print("progress lines seen: %d, from %s to %s" % (len(progress), progress[0], progress[-1]))
        check(len(set(progress)) >= 2, "fewer than two progress lines: %s" % progress)
        check("TALVEN 2.1 설치 중.." in self.screens.texts(), "no installing line: %s" % self.screens.texts()[-5:])

        status = self.screens.program.process.wait(20)
        check(status == 0, "exit status %s" % status)
        contents = os.path.join(self.bundle, "Contents")
        check(not os.path.exists(os.path.join(contents, "old-only.txt")), "the old launcher's file is still there")
        with zipfile.ZipFile(os.path.join(self.run_.service_root, ARCHIVE)) as archive:
            entries = [entry for entry in archive.infolist() if not entry.is_dir()]
            check(entries, "the archive is empty")
            for entry in entries:
                path = os.path.join(self.folder, entry.filename)
                check(os.path.isfile(path) and os.path.getsize(path) == entry.file_size,
                      "%s not unpacked whole into the install folder" % entry.filename)
            check(open(os.path.join(contents, "Info.plist"), "rb").read() == archive.read(
                "TalvenLauncher.app/Contents/Info.plist"), "the new Info.plist differs from the archive's")
        check(os.access(os.path.join(contents, "MacOS", "TalvenLauncher"), os.X_OK), "the launcher is not executable")
        check(not os.path.exists(os.path.join(self.run_.applications, "TalvenLauncher.app")),
              "installed into the default folder too")
        opened = self.run_.opened_arguments()
        check(opened == [[self.bundle]], "open was given %s, not the one argument %r" % (opened, self.bundle))
        for target in ("/terms", "/css/terms.css", "/api/buildlogs/mac/latest", DOWNLOAD):
            check(self.run_.server.requested(target), "no request for %s: %s" % (target, self.run_.server.requests()))

    def test_up_to_date(self):
        before = sorted(os.listdir(os.path.join(self.bundle, "Contents")))
        requests = len(self.run_.server.requests())
        self.screens = self.run_.start(["2.1", self.folder])
        self.screens.wait_terms_shown()
        self.screens.consent()
        alert = wait_until(lambda: next((w for w in self.session.windows() if w.getRoleName() == "alert"
                                         and self.session.has_state(w, "showing")), None), 30, what="the message box")
        texts = self.session.label_texts(alert)
        check("오류" in texts and "이미 최신 버전입니다." in texts, "message box texts %s" % texts)
        time.sleep(0.3)
        self.session.screenshot("e2e-up-to-date")
        self.session.click_center(self.session.find(alert, "push button", "OK"))
        status = self.screens.program.process.wait(15)
        check(status == 0, "exit status %s after OK" % status)
        check(sorted(os.listdir(os.path.join(self.bundle, "Contents"))) == before, "the installed launcher changed")
        made = self.run_.server.requests()[requests:]
        check(not any("/api/clients/download" in line for line in made), "downloaded though up to date: %s" % made)
        check(len(self.run_.opened_arguments(timeout=0)) == 1, "open was run again")

    CASES = ["test_update", "test_up_to_date"]


if __name__ == "__main__":
    guitest.test_main(EndToEndTest, "build")
