"""The GTK program keeps answering while it is busy: during the download, during the
unpacking of a large file, while the unpacked bundle is flushed to the disk and during
the pauses after the installed line, before "open",
the progress window's title and percentage are read over AT-SPI (as a screen reader reads
them) and give the texts of that moment. Without a display it says so and ends with
status 0.

A behaviour check, not a benchmark: it judges the answers, not their times (it prints the
slowest); bench/responsiveness.py measures the answer times.

Usage: test_responsive.py --build BUILD --artifacts FOLDER
BUILD is a test build (scripts/configure-test-build.sh) with TalvenInstaller,
talven-devserver and demo_service built.
"""

import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import guitest  # noqa: E402
from guitest import check, wait_until  # noqa: E402

# Reads answered during the 1.1 s of pauses before "open": a window served only between
# the pauses answers one, a window served throughout answers many.
PAUSE_READS = 4
PAYLOAD_MIB = 512  # one file of zeros: half a megabyte zipped, seconds of silence to unpack
DOWNLOAD_SECONDS = 4
VERSION = "2.1"


def serve_large_file(service_root):
    """Puts into the service a launcher bundle whose one data file is PAYLOAD_MIB of zeros,
    and a build log announcing it; returns the archive's size."""
    stage = os.path.join(service_root, "..", "stage")
    resources = guitest.stage_launcher_bundle(stage, VERSION)
    subprocess.run(["sh", "-c", 'head -c %dM /dev/zero > "$1"' % PAYLOAD_MIB, "sh",
                    os.path.join(resources, "client.pak")], check=True)
    archive = os.path.join(service_root, "clients", "mac", "Large.zip")
    subprocess.run(["zip", "-qr", "-X", archive, "TalvenLauncher.app"], cwd=stage, check=True)
    shutil.rmtree(stage)
    size = os.path.getsize(archive)
    with open(os.path.join(service_root, "buildlogs", "mac", "latest.json"), "w") as log:
        json.dump({"id": 7, "version": VERSION, "url": "Large.zip", "bytes": size}, log)
    return size


class ResponsiveTest(guitest.InstallerTest):
    FAILURE_PREFIX = "responsive-failure-"

    def __init__(self, build, artifacts):
        super().__init__(build, artifacts, {})
        size = serve_large_file(self.run_.service_root)
        # The rules are read again on every request.
        guitest.write_rules(self.run_.rules, {"/api/clients/download": {"throttle": max(1, size // DOWNLOAD_SECONDS)}})
        self.reads = []  # (seconds, title, progress text, unpacker running) of each read

    def timed_read(self):
        """Reads the title and the progress label once; notes how long the answer took."""
        pid = self.screens.program.process.pid
        running = guitest.has_unpacker(pid)
        started = time.monotonic()
        title, progress = self.screens.progress_labels()
        answered = time.monotonic() - started
        # A read counts as one during the unpacking only when unzip ran from its start to its
        # answer: one that straddles the unpacker's end may rightly read the installed line.
        running = running and guitest.has_unpacker(pid)
        self.reads.append((answered, title, progress, running))
        return title

    def test_without_display(self):
        env = {name: value for name, value in os.environ.items() if name not in ("DISPLAY", "WAYLAND_DISPLAY")}
        result = subprocess.run([self.run_.program], env=env, capture_output=True, text=True, timeout=60)
        check(result.returncode == 0, "exit status %d without a display" % result.returncode)
        check("cannot open a display" in result.stderr, "no clear message: %r" % result.stderr)
        check(not self.run_.server.requests(), "requests without a display: %s" % self.run_.server.requests())

    def test_answers_while_downloading(self):
        # Held while the staged bundle is flushed to the disk: a step that waits on the disk.
        self.hold_file = os.path.join(self.run_.folder, "flushing.hold")
        self.screens = self.run_.start(extra_env={"TALVEN_FAULT_HOLD": "flushing",
                                                  "TALVEN_FAULT_HOLD_FILE": self.hold_file})
        self.screens.wait_terms_shown()
        self.screens.consent()
        self.screens.find_progress_labels()
        deadline = time.monotonic() + 60
        # Until the installing line, or the unpacker seen: the reads go on in the next case.
        while self.timed_read() != "TALVEN %s 설치 중.." % VERSION and not self.reads[-1][3]:
            check(time.monotonic() < deadline and self.screens.program.process.poll() is None,
                  "the download did not end within a minute; last reads %s" % self.reads[-5:])
            time.sleep(0.02)
        downloading = [read for read in self.reads if read[1] == "TALVEN %s 다운로드" % VERSION]
        with_percentage = [read for read in downloading if guitest.PROGRESS_LINE.match(read[2])]
        check(len(with_percentage) >= 10, "only %d reads showed the download's progress" % len(with_percentage))
        slowest = max(downloading)
        print("%d reads while downloading, slowest %.0f ms" % (len(downloading), 1000 * slowest[0]))

    def test_answers_while_unpacking(self):
        self.reads = []
        deadline = time.monotonic() + 60
        # Until the flush of the staged bundle, held, or the installed line, or the end.
        while self.screens.program.process.poll() is None and not os.path.exists(self.hold_file) and \
                self.timed_read() != "TALVEN %s 설치 완료" % VERSION:
            check(time.monotonic() < deadline, "the unpacking did not end within a minute")
            time.sleep(0.02)
        unpacking = [read for read in self.reads if read[3]]
        check(len(unpacking) >= 5, "only %d reads while unzip ran, answered after %s ms"
              % (len(unpacking), [round(1000 * read[0]) for read in unpacking]))
        check(all(read[1] == "TALVEN %s 설치 중.." % VERSION for read in unpacking),
              "titles read while unpacking: %s" % sorted({read[1] for read in unpacking}))
        check(all(guitest.PROGRESS_LINE.match(read[2]) for read in unpacking),
              "the percentage was not readable while unpacking: %s" % sorted({read[2] for read in unpacking}))
        slowest = max(unpacking)
        print("%d reads while unzip ran, slowest %.0f ms" % (len(unpacking), 1000 * slowest[0]))

    def test_answers_while_flushing(self):
        """While the staged bundle is flushed to the disk (held there for as long as the test
        likes), the window answers with the installing line and the last percentage."""
        wait_until(lambda: os.path.exists(self.hold_file), timeout=60, what="the flush of the staged bundle")
        self.reads = []
        for _ in range(PAUSE_READS):
            self.timed_read()
            time.sleep(0.05)
        os.remove(self.hold_file)
        check(all(read[1] == "TALVEN %s 설치 중.." % VERSION and guitest.PROGRESS_LINE.match(read[2])
                  for read in self.reads), "reads during the flush: %s" % [read[1:3] for read in self.reads])
        print("%d reads during the flush, slowest %.0f ms" % (len(self.reads), 1000 * max(self.reads)[0]))

    def test_answers_during_the_pauses(self):
        """From the installed line to the program's end it pauses 100 ms and 1,000 ms before
        it starts "open": the window answers throughout."""
        self.reads = []
        while self.screens.program.process.poll() is None:
            try:
                self.timed_read()
            except Exception:  # the window went as the program ended
                break
            time.sleep(0.02)
        # The last read may straddle the program's leaving the accessibility bus at its end,
        # where a label still to be asked answers empty: it is not judged.
        installed = [read for read in self.reads[:-1] if read[1] == "TALVEN %s 설치 완료" % VERSION]
        check(len(installed) >= PAUSE_READS, "only %d reads answered during the pauses: %s"
              % (len(installed), [(round(1000 * read[0]), read[1]) for read in self.reads]))
        check(all(read[2] == installed[0][2] and guitest.PROGRESS_LINE.match(read[2]) for read in installed),
              "the progress label during the pauses: %s" % sorted({read[2] for read in installed}))
        print("%d reads during the pauses, slowest %.0f ms" % (len(installed), 1000 * max(installed)[0]))
        status = self.screens.program.process.wait(20)
        check(status == 0, "exit status %s" % status)
        check(os.path.getsize(os.path.join(self.run_.applications, "TalvenLauncher.app", "Contents", "Resources",
                                           "client.pak")) == PAYLOAD_MIB * 2**20, "the large file not unpacked whole")

    CASES = ["test_without_display", "test_answers_while_downloading", "test_answers_while_unpacking",
             "test_answers_while_flushing", "test_answers_during_the_pauses"]


if __name__ == "__main__":
    guitest.test_main(ResponsiveTest, "build")
