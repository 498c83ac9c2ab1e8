"""The program on the AppKit backend under GNUstep and Xvfb, against the local update
service. GNUstep has neither AT-SPI nor a web engine: the windows are judged through X
(titles, sizes, places), screenshots, real pointer clicks and keys, the service's request
log, the sandbox's files and the fake open. Without a window manager GNUstep draws no
title bar, so an X window is exactly the window's content; a window manager's close is
sent as WM_DELETE_WINDOW, which is what its close button does.

Usage: test_appkit_program.py --build BUILD --artifacts FOLDER
BUILD is a test build with TALVEN_TOOLKIT=appkit and TalvenInstaller, talven-devserver
and demo_service built. Screenshots of each stage are left in FOLDER.
"""

import os
import signal
import subprocess
import sys
import time
import uuid
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import guitest  # noqa: E402
from guitest import check, wait_until  # noqa: E402
from test_end_to_end import ARCHIVE, DOWNLOAD, place_old_launcher  # noqa: E402

SCREEN = (1280, 1024)
ALERT_TITLE = "Critical"  # GNUstep's name for the panel of a critical alert
STATUS_LABEL = (10, 450, 200, 20)
PROGRESS_LABEL = guitest.PROGRESS_LABEL_FRAME
# The keys of Quit: GNUstep puts the command key on Alt; Ctrl+Q as on the other toolkit.
QUIT_KEYS = ("alt+q", "ctrl+q")
# About 24 s for the demo's archive: the progress window is looked at for several seconds,
# on a busy machine too.
THROTTLE = 1000000


def dark_pixels(shot, origin, frame):
    """How many pixels of the content frame in the screenshot are dark (text)."""
    left, top, width, height = frame
    area = guitest.pixels(shot, (origin[0] + left, origin[1] + top, width, height))
    return sum(1 for row in area for pixel in row if max(pixel) < 100)


class AppKitProgramTest:
    def __init__(self, build, artifacts):
        self.artifacts = artifacts
        for old in os.listdir(artifacts) if os.path.isdir(artifacts) else []:
            if old.startswith("appkit-"):
                os.remove(os.path.join(artifacts, old))
        self.run_ = guitest.InstallerRun(build, artifacts, {"/api/clients/download": {"throttle": THROTTLE}},
                                         accessibility=False)
        self.session = self.run_.session
        # Marks the processes the program starts, so that GNUstep's notification helper,
        # which outlives it, can be found and ended.
        self.marker = uuid.uuid4().hex
        self.home = os.path.join(self.run_.folder, "home")
        os.makedirs(self.home)
        # GNUstep keeps its registry of running programs and its message ports in the
        # temporary folder: a folder of this test's own keeps other runs out of it.
        self.gnustep_tmp = os.path.join(self.run_.folder, "gnustep-tmp")
        os.makedirs(self.gnustep_tmp)
        self.folder = os.path.join(self.run_.applications, "Talven Games") + "/"
        place_old_launcher(self.folder)
        self.bundle = self.folder + "TalvenLauncher.app"
        self.program = None
        self.terms = self.progress = None

    # --- helpers -------------------------------------------------------------------------

    def start(self, arguments=()):
        screens = self.run_.start(arguments, self.run_environment())
        self.program = screens.program
        return self.program

    def run_environment(self):
        """What this test's runs set beyond the sandbox's own environment."""
        return {"HOME": self.home, "TEMP": self.gnustep_tmp, "TALVEN_GUITEST_RUN": self.marker}

    def origin(self, window):
        x, y, _, _ = self.session.x_geometry(window)
        return x, y

    def check_window(self, window, size, what):
        """The X window has the content size and is centred on the screen."""
        left, top, width, height = self.session.x_geometry(window)
        check((width, height) == size, "%s is %dx%d, not %dx%d" % (what, width, height, size[0], size[1]))
        centred = ((SCREEN[0] - width) // 2, (SCREEN[1] - height) // 2)
        check(abs(left - centred[0]) <= 1 and abs(top - centred[1]) <= 1,
              "%s at %d,%d, not centred at %s" % (what, left, top, centred))

    def shot(self, name, window):
        """A screenshot of the screen and one of the window alone; returns the whole one."""
        whole = self.session.screenshot("appkit-" + name)
        self.session.crop(whole, "appkit-%s-window" % name, self.session.x_geometry(window))
        return whole

    def click_until(self, window, left, top, happened, what):
        """Real clicks at a content point of the window until happened() holds. Without a
        window manager a window becomes key only when it is clicked, and AppKit's first
        click into a window that is not key yet only makes it key, as a user's would."""
        self.session.focus(window)
        x, y = self.origin(window)
        for _ in range(5):
            self.session.click(x + left, y + top)
            try:
                return wait_until(happened, 3, what=what)
            except guitest.TestFailure:
                continue
        raise guitest.TestFailure("five clicks and no " + what)

    def wait_page_shown(self, timeout=30.0):
        """Waits until the terms page has been handed over: the status label is empty."""
        origin = self.origin(self.terms)
        return wait_until(lambda: (lambda s: s if dark_pixels(s, origin, STATUS_LABEL) == 0 else None)(
            self.session.screenshot("appkit-terms-wait")), timeout, interval=0.2, what="the status label cleared")

    def check_alive(self, title, what):
        time.sleep(1.0)
        check(self.program.process.poll() is None, "the program ended after %s" % what)
        check(self.session.x_windows(title), "the window %s went away after %s" % (title, what))

    def end_helpers(self):
        """Ends GNUstep's notification helper started for this test's programs."""
        for name in os.listdir("/proc"):
            if not name.isdigit():
                continue
            try:
                with open("/proc/%s/comm" % name) as comm:
                    if comm.read().strip() != "gdnc":
                        continue
                with open("/proc/%s/environ" % name, "rb") as environ:
                    marked = ("TALVEN_GUITEST_RUN=" + self.marker).encode() in environ.read().split(b"\0")
                if marked:
                    os.kill(int(name), signal.SIGTERM)
            except OSError:
                continue

    # --- the cases -------------------------------------------------------------------------

    def test_terms_window(self):
        self.start(["1.5", self.folder])
        self.terms = self.session.x_window(guitest.TERMS_TITLE, 30)
        self.check_window(self.terms, (740, 480), "the terms window")
        shot = self.wait_page_shown()
        check(self.run_.server.requested("/terms"), "no terms request: %s" % self.run_.server.requests())
        # The stand-in web view shows the page's text: dark text in its upper part.
        check(dark_pixels(shot, self.origin(self.terms), (0, 0, 740, 440)) > 500, "the page's text is not shown")
        self.shot("terms", self.terms)

    def test_quit_keys_ignored_on_terms(self):
        for keys in QUIT_KEYS:
            self.session.focus(self.terms)
            self.session.key(keys)
            self.check_alive(guitest.TERMS_TITLE, keys)

    def test_consent_opens_progress(self):
        left, top, width, height = guitest.CONSENT_FRAME
        self.progress = self.click_until(self.terms, left + width // 2, top + height // 2,
                                         lambda: (self.session.x_windows(guitest.PROGRESS_TITLE) or [None])[0],
                                         "progress window")
        wait_until(lambda: not self.session.x_windows(guitest.TERMS_TITLE), what="the terms window closed")
        self.check_window(self.progress, (320, 70), "the progress window")

    def test_progress_window_stays(self):
        # It has no close button: a window manager's close and the quit keys change nothing.
        check(self.program.process.poll() is None, "the download ended before the progress window was tried")
        self.session.send_close(self.progress)
        self.check_alive(guitest.PROGRESS_TITLE, "a close of the progress window")
        for keys in QUIT_KEYS:
            self.session.focus(self.progress)
            self.session.key(keys)
            self.check_alive(guitest.PROGRESS_TITLE, keys)

    def test_progress_drawn(self):
        # While the download runs, the progress label is redrawn with new figures. Shots of
        # the window alone: quick enough to see several figures.
        shot = os.path.join(self.artifacts, "appkit-progress-window.png")
        seen = set()
        deadline = time.monotonic() + 20
        while len(seen) < 3 and time.monotonic() < deadline and self.program.process.poll() is None:
            self.session.x("import", "-window", str(self.progress), shot)
            if dark_pixels(shot, (0, 0), PROGRESS_LABEL) > 0:
                seen.add(repr(guitest.pixels(shot, PROGRESS_LABEL)))
            time.sleep(0.3)
        check(len(seen) >= 3, "the progress label showed %d different drawings" % len(seen))
        self.session.screenshot("appkit-progress")

    def test_update_installed(self):
        status = self.program.process.wait(60)
        check(status == 0, "exit status %s" % status)
        contents = os.path.join(self.bundle, "Contents")
        check(not os.path.exists(os.path.join(contents, "old-only.txt")), "the old launcher's file is still there")
        with zipfile.ZipFile(os.path.join(self.run_.service_root, ARCHIVE)) as archive:
            check(open(os.path.join(contents, "Info.plist"), "rb").read() == archive.read(
                "TalvenLauncher.app/Contents/Info.plist"), "the new Info.plist differs from the archive's")
        check(os.access(os.path.join(contents, "MacOS", "TalvenLauncher"), os.X_OK), "the launcher is not executable")
        opened = self.run_.opened_arguments()
        check(opened == [[self.bundle]], "open was given %s, not the one argument %r" % (opened, self.bundle))
        for target in ("/terms", "/api/buildlogs/mac/latest", DOWNLOAD):
            check(self.run_.server.requested(target), "no request for %s: %s" % (target, self.run_.server.requests()))

    def test_close_ends_terms(self):
        before = len(self.run_.server.requests())
        self.start(["1.5", self.folder])
        self.terms = self.session.x_window(guitest.TERMS_TITLE, 30)
        self.wait_page_shown()
        self.session.send_close(self.terms)
        status = self.program.process.wait(15)
        check(status == 0, "exit status %s after the close" % status)
        made = self.run_.server.requests()[before:]
        check(made == ["GET /terms 200"], "requests of a run closed on the terms: %s" % made)

    def test_signal_ends_terms(self):
        # GNUstep turns SIGTERM into a quit request, which the program refuses; the program's
        # own handling ends the run through its exit routine while it waits for consent.
        self.start(["1.5", self.folder])
        self.terms = self.session.x_window(guitest.TERMS_TITLE, 30)
        self.wait_page_shown()
        self.check_ends_on_signal("waiting for consent")

    def test_keyboard_reaches_consent(self):
        """The consent button is in the terms window's key view loop: from the window made
        key (a click on no control), Tab moves the focus along the loop and Space presses
        whatever has it; some Tab of a few reaches the button, which has no shortcut of its
        own, and consents."""
        self.start(["1.5", self.folder])
        self.terms = self.session.x_window(guitest.TERMS_TITLE, 30)
        self.wait_page_shown()
        left, top, width, height = STATUS_LABEL
        self.session.focus(self.terms)
        x, y = self.origin(self.terms)
        self.session.click(x + left + width // 2, y + top + height // 2)
        progress = []
        for tabs in range(1, 7):
            self.session.focus(self.terms)
            self.session.key("Tab")
            self.session.key("space")
            try:
                progress = wait_until(lambda: self.session.x_windows(guitest.PROGRESS_TITLE), 2,
                                      what="the progress window")
                break
            except guitest.TestFailure:
                continue
        check(progress, "six presses of Tab and Space never reached the consent button")
        print("the consent button after %d Tab" % tabs)
        self.check_ends_on_signal("after consent by the keyboard")

    def check_ends_on_signal(self, moment):
        """SIGTERM ends the run with status 0 through its exit routine, whose end line
        says why."""
        self.program.process.send_signal(signal.SIGTERM)
        status = self.program.process.wait(15)
        check(status == 0, "exit status %s after SIGTERM %s" % (status, moment))
        with open(self.run_.run_log_path(self.run_environment()), encoding="utf-8") as log:
            ends = [line for line in log if " end: " in line]
        check(ends and ends[-1].rstrip().endswith("asked to end by a signal"), "the last end line: %s" % ends[-1:])

    def test_terms_error_box(self):
        guitest.write_rules(self.run_.rules, {"/terms": {"status": 404}})
        self.start()
        alert = self.session.x_window(ALERT_TITLE, 30)
        left, top, width, height = self.session.x_geometry(alert)
        check(abs(left - (SCREEN[0] - width) // 2) <= 1, "the error box is not centred: %d" % left)
        self.terms = self.session.x_window(guitest.TERMS_TITLE, 5)
        time.sleep(0.5)
        shot = self.shot("error", alert)
        # Behind it the terms window stays as it was while loading: the status text shown.
        check(dark_pixels(shot, self.origin(self.terms), (10, 455, 60, 10)) > 0, "no loading text behind the box")
        # The box's one button, OK, sits in its lower right corner.
        self.click_until(alert, width - 44, height - 21, lambda: self.program.process.poll() is not None,
                         "end of the program")
        status = self.program.process.wait(15)
        check(status == 0, "exit status %s after OK" % status)
        check(self.run_.server.requested("/terms", 404), "no 404 for the terms: %s" % self.run_.server.requests())
        check(not any("/api/" in line for line in self.run_.server.requests()[-1:]), "asked further after the error")

    def test_signal_ends_error_box(self):
        guitest.write_rules(self.run_.rules, {"/terms": {"status": 404}})
        self.start()
        self.session.x_window(ALERT_TITLE, 30)
        self.check_ends_on_signal("during the error box")

    def test_without_display(self):
        env = {name: value for name, value in os.environ.items() if name not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update({"HOME": self.home, "TEMP": self.gnustep_tmp, "TALVEN_GUITEST_RUN": self.marker})
        before = len(self.run_.server.requests())
        result = subprocess.run([self.run_.program], env=env, capture_output=True, text=True, timeout=60)
        check(result.returncode == 0, "exit status %d without a display" % result.returncode)
        check("cannot open a display" in result.stderr, "no clear message: %r" % result.stderr)
        made = self.run_.server.requests()[before:]
        check(not made, "requests without a display: %s" % made)

    CASES = ["test_without_display", "test_terms_window", "test_quit_keys_ignored_on_terms", "test_consent_opens_progress",
             "test_progress_drawn", "test_progress_window_stays", "test_update_installed", "test_close_ends_terms",
             "test_signal_ends_terms", "test_keyboard_reaches_consent", "test_terms_error_box",
             "test_signal_ends_error_box"]

    def describe_failure(self):
        if self.program is not None:
            print("program stderr tail: %s" % [line for line in self.program.errors if "offsets" not in line][-15:])
        print("requests: %s" % self.run_.server.requests())

    def run(self):
        try:
            return guitest.run_cases(self, self.CASES, "appkit-failure-", self.describe_failure)
        finally:
            self.run_.stop()
            self.end_helpers()


if __name__ == "__main__":
    parser = guitest.argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--artifacts", required=True)
    arguments = parser.parse_args()
    sys.exit(AppKitProgramTest(os.path.abspath(arguments.build), os.path.abspath(arguments.artifacts)).run())
