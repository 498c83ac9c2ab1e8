"""A player who cannot see the screen installs with the keyboard alone, heard through a real
screen reader: Orca, under Xvfb with a window manager (openbox) or none, on the session's
accessibility bus, with a profile and a line-buffered debug log of its own. Orca writes
every utterance to its log as a "SPEECH OUTPUT" line (no speech server is needed), and
each row of the table is a scenario: the player's keys (xdotool) and the utterances
expected after each, in order, each within a time limit. The player reads the terms with
say-all once Tab has put them in the page, and the progress window with flat review while
the download runs.

Then the negative control: the same table with the program started without its
accessibility bridge (NO_AT_BRIDGE=1) must fail, and does, at its first row.

Orca allows one instance per user: the rows run one after another, each with an Orca of
its own, started in a process namespace of its own, so that it does not see another run's
Orca on this machine (nor another run's this one). Every process is ended by its id.

Usage: test_screen_reader.py --build BUILD --artifacts FOLDER [--window-manager openbox|none]
BUILD is a test build (scripts/configure-test-build.sh) with TalvenInstaller,
talven-devserver and demo_service built. Each row's Orca log is kept in FOLDER.
"""

import argparse
import html
import os
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import guitest  # noqa: E402
from guitest import check, wait_until  # noqa: E402

# About 8 s for the demo's 24 MB archive: a percentage at its start, time to ask for the
# progress line, and "100 percent." at its end (Orca says a progress bar's value at most
# every 10 s, and always its end).
THROTTLE = 3000000
# An utterance in Orca's log, with its voice or without (as say-all writes them); a text
# with line breaks in it runs over several lines.
SPEECH_START = " - SPEECH OUTPUT: '"
SPEECH_END = re.compile(r"'(?: voice=\S+)?(?:\[?\{[^{}]*\}\]?)?$")
# Makes the debug log line-buffered, so that each utterance can be read as it is said, and
# keeps Orca from starting a speech server: it only writes what it would say.
CUSTOMIZATIONS = """import orca.debug
import orca.settings
if orca.debug.debugFile is not None:
    orca.debug.debugFile.reconfigure(line_buffering=True)
orca.settings.speechServerFactory = None
orca.settings.speechFactoryModules = []
"""


def said(text):
    """An utterance exactly as given."""
    return re.compile(re.escape(text))


def said_line(text):
    """An utterance of one line of text, with the white space around it that Orca keeps."""
    return re.compile(r"\s*" + re.escape(text) + r"\s*")


PERCENT = re.compile(r"[1-9]?[0-9] percent\.")
# Flat review's line of the progress window: the title, then the progress label.
PROGRESS_REVIEWED = re.compile(r"TALVEN [0-9.]+ 다운로드 [0-9]+% \([0-9.]+MB\)")


def first_terms_paragraph(page):
    """The text of the first paragraph of the terms page the service serves."""
    with open(page, encoding="utf-8") as served:
        found = re.search(r"<p>(.*?)</p>", served.read().split('<div class="terms">', 1)[1], re.S)
    return html.unescape(re.sub(r"\s+", " ", found.group(1)).strip())


class Step:
    """Keys the player types (xdotool names; None: nothing, the program has just started)
    after ready() returns, and the utterances that must follow, in order."""

    def __init__(self, keys, heard, limit=20.0, ready=None):
        self.keys = keys
        self.heard = heard
        self.limit = limit
        self.ready = ready


class Row:
    """A scenario: the service's rules (None: the service is not running), its steps, and
    the check of how the run ended."""

    def __init__(self, name, rules, steps, ended):
        self.name = name
        self.rules = rules
        self.steps = steps
        self.ended = ended


class ScreenReader:
    """Orca with a profile and a debug log of its own in folder, on the session's display
    and accessibility bus; its utterances read from the log."""

    def __init__(self, session, folder):
        shutil.rmtree(folder, ignore_errors=True)
        self.profile = os.path.join(folder, "profile")
        os.makedirs(self.profile)
        with open(os.path.join(self.profile, "orca-customizations.py"), "w") as customizations:
            customizations.write(CUSTOMIZATIONS)
        self.log = os.path.join(folder, "orca-debug.log")
        env = dict(os.environ, DISPLAY=session.display, HOME=folder, XDG_CONFIG_HOME=os.path.join(folder, "config"),
                   XDG_DATA_HOME=os.path.join(folder, "data"), XDG_CACHE_HOME=os.path.join(folder, "cache"))
        self.output = open(os.path.join(folder, "orca-output.txt"), "w")
        # Orca refuses to start beside another Orca of the same user, which it looks for
        # among the processes it can see: in its own namespace (and /proc), only itself.
        self.namespace = subprocess.Popen(
            ["unshare", "--pid", "--fork", "--mount-proc", "--kill-child", "--",
             "orca", "-u", self.profile, "-d", "key-echo", "--debug-file", self.log],
            env=env, stdin=subprocess.DEVNULL, stdout=self.output, stderr=subprocess.STDOUT)
        self.orca = None
        self.said = []      # the utterances read from the log so far
        self.log_read = 0   # how far the log has been read, in bytes
        self.speaking = None  # the lines of an utterance whose end is not read yet
        self.read = 0       # utterances already matched
        try:
            self.orca = wait_until(self._orca_process, 10, 0.02, "Orca's process")
            wait_until(lambda: self._running() and "Screen reader on." in self.utterances(), 60, 0.1,
                       "Orca to start")
        except Exception:
            self.stop()
            raise

    def _orca_process(self):
        """Orca's process id, as seen from here: the one child of unshare."""
        self._running()
        with open("/proc/%d/task/%d/children" % (self.namespace.pid, self.namespace.pid)) as children:
            found = children.read().split()
        return int(found[0]) if found else None

    def _running(self):
        check(self.namespace.poll() is None, "Orca ended with status %s" % self.namespace.returncode)
        return True

    def utterances(self):
        """Everything said so far, in order: the log is read on from where it was left, whole
        lines only."""
        if not os.path.exists(self.log):
            return self.said
        with open(self.log, "rb") as log:
            log.seek(self.log_read)
            text = log.read()
        whole = text[:text.rfind(b"\n") + 1]
        self.log_read += len(whole)
        for line in whole.decode("utf-8", errors="replace").split("\n")[:-1]:
            if self.speaking is None and SPEECH_START in line:
                self.speaking = line[line.index(SPEECH_START) + len(SPEECH_START):]
            elif self.speaking is not None:
                self.speaking += "\n" + line
            else:
                continue
            end = SPEECH_END.search(self.speaking)
            if end:
                self.said.append(self.speaking[:end.start()])
                self.speaking = None
        return self.said

    def skip_said(self):
        """Leaves what has been said so far out of the next expectations."""
        self.read = len(self.utterances())

    def expect(self, heard, limit):
        """Waits until the utterances after the ones already matched hold heard (patterns),
        in order, each within limit seconds of the one before; fails naming what was said."""
        for pattern in heard:
            def next_match():
                said_now = self.utterances()
                for index in range(self.read, len(said_now)):
                    if pattern.fullmatch(said_now[index]):
                        return index + 1
                return None
            try:
                self.read = wait_until(next_match, limit, 0.05, "Orca to say %r" % pattern.pattern)
            except guitest.TestFailure:
                raise guitest.TestFailure("Orca did not say %r within %.0f s; it said %s" % (
                    pattern.pattern, limit, self.utterances()[self.read:]))

    def stop(self):
        """Ends Orca by its id (unshare waits for it, then ends too)."""
        if self.namespace.poll() is None and self.orca is None:
            self.namespace.kill()  # Orca not started yet: unshare ends its child with itself
            self.namespace.wait()
        if self.namespace.poll() is None:
            os.kill(self.orca, signal.SIGTERM)
            try:
                self.namespace.wait(10)
            except subprocess.TimeoutExpired:
                os.kill(self.orca, signal.SIGKILL)  # and with it its namespace
                self.namespace.wait()
        self.output.close()


class ScreenReaderTest:
    def __init__(self, build, artifacts, window_manager):
        self.artifacts = artifacts
        self.run_ = guitest.InstallerRun(build, artifacts, {})
        self.session = self.run_.session
        self.bare = window_manager == "none"
        if not self.bare:
            self.session.start([window_manager, "--sm-disable"])
        self.terms_line = first_terms_paragraph(os.path.join(self.run_.service_root, "terms.html"))
        self.screens = None
        self.window_shown = False  # whether the terms window was on the screen when a row failed

    # --- the table -----------------------------------------------------------------------

    def page_drawn(self):
        """The player waits for the page (a blind player hears Orca finish loading it)."""
        self.screens.wait_terms_shown()
        self.screens.wait_page_drawn("screen-reader-terms", 60)
        if self.bare:  # no window manager gives the window the keyboard
            self.session.focus(self.screens.terms_window)

    def alert_shown(self):
        """The error box is on the screen; with no window manager the player gives it the
        keyboard, as one does when it maps a window."""
        if self.bare:
            self.session.focus(self.session.x_window("오류", 30))

    def installed(self, status):
        check(status == 0, "exit status %s" % status)
        check(os.path.isdir(os.path.join(self.run_.applications, "TalvenLauncher.app")), "nothing installed")

    def ended_quietly(self, status):
        check(status == 0, "exit status %s" % status)

    def rows(self):
        terms = Step(None, [said("TALVEN 이용약관 frame.")], 30)
        return [
            Row("start", {}, [terms], None),
            Row("keyboard consent", {"/api/clients/download": {"throttle": THROTTLE}}, [
                terms,
                # The quit keys are the Quit menu command, which the terms window does not act on.
                Step("ctrl+q", [], ready=self.page_drawn),
                # The page is a document (Orca goes on with the line it starts at), whose
                # text say-all reads.
                Step("Tab", [re.compile(re.escape("TALVEN 이용약관 document frame") + r"(\s.*)?", re.S)]),
                Step("KP_Add", [said_line(self.terms_line)]),
                # No key in the page consents: the next Tab still finds the terms window's button.
                Step("space Return", []),
                Step("Tab", [said("동의 및 설치 push button.")]),
                # Long enough for anything that would take the focus back to have done so.
                Step("space", [said("TALVEN Installer frame."), PERCENT], 60, ready=lambda: time.sleep(1.0)),
                # Flat review's current line, while the download runs.
                Step("KP_Up", [PROGRESS_REVIEWED]),
                Step(None, [said("100 percent.")], 90),
            ], self.installed),
            Row("service unreachable", None, [
                Step(None, [said("alert 오류."), said("서버에 접속할 수 없습니다."), said("OK push button.")], 30,
                     ready=self.alert_shown),
                Step("Return", []),
            ], self.ended_quietly),
        ]

    def run_row(self, row, extra_env):
        """Runs one row with an Orca of its own; returns None, or why it failed."""
        if row.rules is None:
            self.run_.server.stop()
        else:
            guitest.write_rules(self.run_.rules, row.rules)
        guitest.clear_install(self.run_.sandbox)
        name = "screen-reader-" + row.name.replace(" ", "-") + ("-negative" if extra_env else "")
        reader = self.screens = None
        try:
            reader = ScreenReader(self.session, os.path.join(self.artifacts, name))
            reader.skip_said()
            self.screens = self.run_.start((), extra_env)
            for step in row.steps:
                if step.ready is not None:
                    step.ready()
                if step.keys is not None:
                    self.session.key(step.keys)
                reader.expect(step.heard, step.limit)
            if row.ended is not None:
                row.ended(self.screens.program.process.wait(60))
            return None
        except Exception as failure:  # a failed expectation, or a step that could not be done
            self.window_shown = bool(self.session.x_windows(guitest.TERMS_TITLE))
            self.session.screenshot(name + "-failure")
            return "%s: %s" % (row.name, failure)
        finally:
            if self.screens is not None:
                self.screens.program.stop()
            if reader is not None:
                reader.stop()
            if row.rules is None:
                self.run_.start_server()

    def run_table(self, extra_env=None):
        """Runs the rows in order; returns None when all pass, else the first failure."""
        for row in self.rows():
            started = time.monotonic()
            failure = self.run_row(row, extra_env)
            print("%s %s (%.1f s)%s" % ("FAIL" if failure else "PASS", row.name, time.monotonic() - started,
                                         " " + failure if failure else ""), flush=True)
            if failure:
                return failure
        return None

    def run(self):
        try:
            failure = self.run_table()
            if failure:
                print("the table failed: " + failure)
                return 1
            # The negative control: a program off the accessibility bus is not heard, so the
            # table must fail (at its first row) although its window is on the screen.
            negative = self.run_table({"NO_AT_BRIDGE": "1"})
            if negative is None or "Orca did not say" not in negative or not self.window_shown:
                print("the negative control did not fail for want of speech: %s" % negative)
                return 1
            print("the negative control failed, as it must")
            return 0
        finally:
            self.run_.stop()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--window-manager", default="openbox", help="openbox, or none")
    arguments = parser.parse_args()
    guitest.enter_session()
    sys.exit(ScreenReaderTest(os.path.abspath(arguments.build), os.path.abspath(arguments.artifacts),
                              arguments.window_manager).run())
