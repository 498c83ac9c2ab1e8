"""The GTK backend in real windows under Xvfb, driven through toolkit_probe.

Usage: test_toolkit.py --probe PATH --artifacts FOLDER
Screenshots and the measured header-bar offset are left in FOLDER.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import guitest  # noqa: E402
from guitest import check, wait_until  # noqa: E402

TERMS_TITLE = "TALVEN 이용약관"
PROGRESS_TITLE = "TALVEN Installer"
LINK_TARGET = "https://talven.invalid/elsewhere"
LONG_TEXT = "약관을 불러오는 중입니다. 잠시만 기다려 주세요. " * 8


def near(actual, expected, slack=1):
    return all(abs(a - e) <= slack for a, e in zip(actual, expected))


class ToolkitTest:
    def __init__(self, probe, artifacts):
        self.artifacts = artifacts
        self.sandbox = tempfile.mkdtemp(prefix="talven-gui-")
        self.home = os.path.join(self.sandbox, "home")
        self.opened = os.path.join(self.sandbox, "opened.txt")
        self.session = guitest.GuiSession(artifacts)
        # Started first: an application looks for the session manager when it starts.
        self.session_manager = self.session.start(
            [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_session_manager.py")])
        self.session_manager.wait_line(r"^ready$")
        self.probe = self.session.start([probe], guitest.browser_environment(self.home, self.opened))
        self.offset = guitest.DEFAULT_CONTENT_OFFSET

    def opened_addresses(self):
        """The addresses the default handler was given so far, in order."""
        if not os.path.exists(self.opened):
            return []
        with open(self.opened) as opened:
            return [line.rstrip("\n") for line in opened if line.strip()]

    # --- helpers -------------------------------------------------------------------------

    def content_origin(self, window):
        x, y, _, _ = self.session.x_geometry(window)
        return x + self.offset[0], y + self.offset[1]

    def check_frames(self, window_title, window, frame, rows):
        """Each row (role, name, left, top, width, height): an accessible of that role (and
        name, unless None) has exactly that frame in content points."""
        origin = self.content_origin(window)
        for role, name, left, top, width, height in rows:
            candidates = self.session.descendants(frame, role, name)
            extents = [self.session.extents(c) for c in candidates]
            expected = (origin[0] + left, origin[1] + top, width, height)
            check(expected in extents, "%s: no %s %r at %s; found %s" % (window_title, role, name, expected, extents))

    def events_since(self, mark):
        return [line for line in self.probe.lines_since(mark) if line.startswith("event ")]

    def check_window_stays(self, title):
        check(self.session.x_windows(title), "window %s went away" % title)
        self.session.find_window(title, timeout=5)

    def check_centred(self, window, title):
        x, y, width, height = self.session.x_geometry(window)
        screen_width, screen_height = self.session.screen
        check(near((x, y), ((screen_width - width) // 2, (screen_height - height) // 2)),
              "%s not centred: %s on %s" % (title, (x, y, width, height), self.session.screen))

    def check_content_size(self, window, title, width, height):
        _, _, outer_width, outer_height = self.session.x_geometry(window)
        ox, oy = self.offset
        # The border around the content is ox wide on the left, the right and the bottom.
        check((outer_width - 2 * ox, outer_height - oy - ox) == (width, height),
              "%s content is not %dx%d: window %dx%d, offset %s" % (title, width, height, outer_width, outer_height,
                                                                   self.offset))

    # --- the cases -------------------------------------------------------------------------

    def test_start(self):
        line = self.probe.wait_line(r"^ready ")
        check(line.endswith("/toolkit_probe"), "ExecutablePath gave " + line)

    def test_terms_window(self):
        self.probe.command("terms")
        window = self.session.x_window(TERMS_TITLE)
        frame = self.session.find_window(TERMS_TITLE)
        button = self.session.find(frame, "push button", "동의 및 설치")
        # The content's corner inside the X window, measured on the button.
        bx, by, _, _ = self.session.extents(button)
        wx, wy, _, _ = self.session.x_geometry(window)
        self.offset = (bx - wx - 595, by - wy - 445)
        with open(os.path.join(self.artifacts, "content-offset.txt"), "w") as out:
            out.write("%d %d\n" % self.offset)
        print("measured content offset inside the X window: %s" % (self.offset,))
        check(self.offset == guitest.DEFAULT_CONTENT_OFFSET, "content offset %s, not %s"
              % (self.offset, guitest.DEFAULT_CONTENT_OFFSET))
        self.check_content_size(window, TERMS_TITLE, 740, 480)
        self.check_centred(window, TERMS_TITLE)
        self.check_frames(TERMS_TITLE, window, frame, [
            ("panel", None, 0, 0, 740, 480),  # the content area itself
            ("push button", "동의 및 설치", 595, 445, 140, 30),
            ("label", "약관 로딩 중...", 10, 450, 200, 20),
        ])
        check(not self.session.has_state(button, "sensitive"), "the button starts enabled")
        buttons = sorted(b.name for b in self.session.descendants(frame, "push button"))
        check(buttons == ["Close", "동의 및 설치"], "window buttons: %s" % buttons)
        wait_until(lambda: self.session.has_state(frame, "active"), what="terms window active")
        self.terms_window, self.terms_frame, self.button = window, frame, button
        time.sleep(0.5)  # lets the web view draw the page for the screenshot
        shot = self.session.screenshot("terms")
        self.session.crop(shot, "terms-window", self.session.x_geometry(window))

    def test_close_button_only_reports(self):
        close = self.session.find(self.terms_frame, "push button", "Close")
        mark = self.probe.mark()
        self.session.click_center(close)
        self.probe.wait_line(r"^event CloseRequest$", mark)
        self.probe.command("sync")
        self.check_window_stays(TERMS_TITLE)

    def test_window_manager_close_on_terms(self):
        mark = self.probe.mark()
        self.session.send_close(self.terms_window)
        self.probe.wait_line(r"^event CloseRequest$", mark)
        self.check_window_stays(TERMS_TITLE)

    def test_disabled_button_gives_no_event(self):
        mark = self.probe.mark()
        self.session.click_content(self.terms_window, 665, 460, self.offset)
        self.probe.command("sync")
        events = self.events_since(mark)
        check(not any("ControlEvent" in e for e in events), "disabled button raised %s" % events)

    def test_button_click(self):
        self.probe.command("enable")
        wait_until(lambda: self.session.has_state(self.button, "sensitive"), what="button enabled")
        mark = self.probe.mark()
        self.session.click_content(self.terms_window, 665, 460, self.offset)
        self.probe.wait_line(r"^event ControlEvent source=button$", mark)
        self.probe.command("sync")
        clicks = [e for e in self.events_since(mark) if "ControlEvent" in e]
        check(clicks == ["event ControlEvent source=button"], "one click gave %s" % clicks)

    def test_ctrl_q_in_web_view(self):
        # The web view has the keyboard focus after a click into the page, and a screen
        # reader is told so: not a disabled pane.
        self.session.click_content(self.terms_window, 600, 400, self.offset)
        self.probe.command("sync")
        # The web view, named after its window (its extents are the page's process's).
        view = self.session.find(self.terms_frame, "panel", TERMS_TITLE)
        for state in ("focused", "focusable", "sensitive", "enabled", "showing"):
            wait_until(lambda: self.session.has_state(view, state), 5, what="the web view " + state)
        # Above it, the page as a document a screen reader reads: focused with the view,
        # showing, and holding the page's visible text, a block a line.
        document = self.session.find(self.terms_frame, "document frame", TERMS_TITLE)
        for state in ("focused", "showing", "visible"):
            wait_until(lambda: self.session.has_state(document, state), 5, what="the page's document " + state)
        text = document.queryText()
        lines = text.getText(0, -1).split("\n")
        check(lines[:3] == ["TALVEN 이용약관", "제1조 (목적) 이 약관은 회사가 제공하는 서비스의 이용 조건을 정합니다.",
                            "다른 페이지로 가는 링크"], "the page's document reads %r" % lines)
        line = text.getTextAtOffset(len(lines[0]) + 2, self.session.atspi.TEXT_BOUNDARY_LINE_START)
        check(line[0] == lines[1] + "\n", "the line at an offset in the second block is %r" % (line,))
        mark = self.probe.mark()
        self.session.key("ctrl+q")
        self.probe.wait_line(r"^event MenuCommand$", mark)
        self.probe.command("sync")
        check(self.probe.process.poll() is None, "the probe ended on Ctrl+Q")
        self.check_window_stays(TERMS_TITLE)

    def test_kept_alive_while_busy(self):
        """While the program reads no events and keeps its windows alive, they answer a screen
        reader; a click and Ctrl+Q made meanwhile are read afterwards, in that order."""
        mark = self.probe.mark()
        self.probe.send("busy 3000")
        self.probe.wait_line(r"^busy$", mark)
        started = time.monotonic()
        self.terms_frame.clear_cache()
        self.button.clear_cache()
        names = (self.terms_frame.name, self.button.name)
        answered = time.monotonic() - started
        check(names == (TERMS_TITLE, "동의 및 설치") and answered <= 0.25,
              "a busy window answered %s after %.0f ms" % (names, 1000 * answered))
        self.session.click_content(self.terms_window, 665, 460, self.offset)
        self.session.key("ctrl+q")
        self.probe.wait_line(r"^ok busy$", mark, timeout=10)
        lines = self.probe.lines_since(mark)
        busy = lines[lines.index("busy"):lines.index("ok busy")]
        check(not [line for line in busy if line.startswith("event ")], "events handed out while busy: %s" % busy)
        self.probe.wait_line(r"^event MenuCommand$", mark)
        self.probe.command("sync")
        events = [e for e in self.events_since(mark) if "ControlEvent" in e or "MenuCommand" in e]
        check(events == ["event ControlEvent source=button", "event MenuCommand"],
              "events after the busy stretch: %s" % events)

    def test_waits_end_on_their_source(self):
        """A wait in the event loop ends when its descriptor becomes readable, when it is
        woken from another thread, or at its deadline; a wake-up that came before the wait
        ends the next wait at once."""
        cases = [("60000 pipe 100", "Readable"), ("60000 wake 100", "Woken"), ("100 none 0", "Deadline"),
                 ("60000 wake 0", "Woken")]
        for argument, expected in cases:
            mark = self.probe.mark()
            self.probe.command("wait " + argument)
            waited = [line for line in self.probe.lines_since(mark) if line.startswith("waited ")]
            check(waited == ["waited " + expected], "wait %s: %s, not %s" % (argument, waited, expected))

    def test_application_menu(self):
        menu_button = self.session.find(self.terms_frame, "toggle button", "Menu")
        self.session.click_center(menu_button)
        names = ["About", "Preferences…", "Services", "Hide", "Hide Others", "Show All", "Quit"]
        items = wait_until(lambda: [i for i in self.session.descendants(self.terms_frame, "menu item")
                                    if self.session.has_state(i, "showing")], what="the menu open")
        check([i.name for i in items] == names, "menu items %s" % [i.name for i in items])
        self.session.screenshot("menu")
        mark = self.probe.mark()
        self.session.click_center(items[names.index("Quit")])
        self.probe.wait_line(r"^event MenuCommand$", mark)
        self.probe.command("sync")
        check(self.probe.process.poll() is None, "the probe ended on the menu's Quit")
        self.check_window_stays(TERMS_TITLE)

    def test_link_opens_in_browser(self):
        window = self.terms_window
        x, y = self.content_origin(window)
        page = (x, y, 740, 440)
        before = self.session.crop(self.session.screenshot("link-before"), "page-before", page)
        self.session.click_content(window, 300, 250, self.offset)
        wait_until(lambda: os.path.exists(self.opened) and LINK_TARGET in open(self.opened).read(), 20,
                   what="the browser to be asked for the link")
        time.sleep(1.0)  # a navigation, had it been allowed, would have replaced the page by now
        after = self.session.crop(self.session.screenshot("link-after"), "page-after", page)
        result = subprocess.run(["compare", "-metric", "AE", "-fuzz", "10%", before, after, "null:"],
                                capture_output=True, text=True)
        changed = float(result.stderr.split()[0])
        check(changed < 0.02 * 740 * 440, "the page changed after the link click: %d pixels differ" % changed)

    def test_links_only_clicked_and_safe(self):
        """Only a link the user clicks, and only to http:, https: or mailto:, goes to the
        default handler: not a file: or custom-scheme link, nor what the page's script does."""
        self.probe.command("links")
        time.sleep(2.0)  # the page's script has followed its links and moved by now
        check(self.opened_addresses() == [LINK_TARGET],
              "the page's script reached the handler: %s" % self.opened_addresses())
        for top in (160, 270):  # the file: and the custom-scheme link
            self.session.click_content(self.terms_window, 300, top, self.offset)
        for top in (50, 380):  # the mailto: and the https: link
            self.session.click_content(self.terms_window, 300, top, self.offset)
        wanted = {LINK_TARGET, "mailto:someone@talven.invalid", "https://talven.invalid/clicked"}
        wait_until(lambda: wanted <= set(self.opened_addresses()), 20, what="the handler to get the clicked links")
        time.sleep(1.0)  # a refused link, had it gone out, would be written down by now
        check(sorted(self.opened_addresses()) == sorted(wanted),
              "the handler got %s, not only %s" % (self.opened_addresses(), sorted(wanted)))

    def test_long_label_keeps_window(self):
        before = self.session.x_geometry(self.terms_window)
        self.probe.command("label " + LONG_TEXT.strip())
        self.probe.command("sync")
        wait_until(lambda: self.session.find(self.terms_frame, "label", LONG_TEXT.strip(), timeout=1),
                   what="the long label text")
        check(self.session.x_geometry(self.terms_window) == before, "the window changed with a long label")
        self.check_frames(TERMS_TITLE, self.terms_window, self.terms_frame, [
            (None, None, 10, 450, 200, 20),  # the label's frame, which clips the text
            ("push button", "동의 및 설치", 595, 445, 140, 30),
        ])
        time.sleep(0.3)
        shot = self.session.screenshot("terms-long-label")
        self.session.crop(shot, "terms-long-label-window", self.session.x_geometry(self.terms_window))

    def test_progress_window(self):
        self.probe.command("progress")
        window = self.session.x_window(PROGRESS_TITLE)
        frame = self.session.find_window(PROGRESS_TITLE)
        self.check_content_size(window, PROGRESS_TITLE, 320, 70)
        self.check_centred(window, PROGRESS_TITLE)
        self.check_frames(PROGRESS_TITLE, window, frame, [
            ("panel", None, 0, 0, 320, 70),
            ("label", "TALVEN 1.5 다운로드", 10, 10, 200, 25),
            ("label", "50% (50MB)", 210, 10, 100, 25),
            (None, None, 10, 40, 300, 20),  # the progress bar's frame
        ])
        buttons = [b.name for b in self.session.descendants(frame, "push button")]
        check(buttons == [], "the progress window has buttons %s" % buttons)
        bar = self.session.find(frame, "progress bar")
        for value, expected in [("50", 0.5), ("150", 1.0), ("-5", 0.0), ("nan", 0.0), ("25", 0.25)]:
            self.probe.command("value " + value)
            wait_until(lambda: abs(bar.queryValue().currentValue - expected) < 1e-6, 5,
                       what="bar at %s for value %s" % (expected, value))
        self.probe.command("value 50")
        wait_until(lambda: self.session.has_state(frame, "active"), what="progress window active")
        self.progress_window, self.progress_frame = window, frame
        time.sleep(0.3)
        shot = self.session.screenshot("progress")
        self.session.crop(shot, "progress-window", self.session.x_geometry(window))

    def test_window_manager_close_on_progress(self):
        mark = self.probe.mark()
        self.session.send_close(self.progress_window)
        # The request comes over another X connection: a sync of the probe's own does not
        # wait for it.
        self.probe.wait_line(r"^event OtherWindowEvent$", mark, timeout=10)
        self.probe.command("sync")
        events = self.events_since(mark)
        check("event OtherWindowEvent" in events and "event CloseRequest" not in events,
              "a close attempt on the window without close button gave %s" % events)
        self.check_window_stays(PROGRESS_TITLE)

    def test_alert(self):
        mark = self.probe.mark()
        self.probe.send("alert 오류|서버에 접속할 수 없습니다.")
        self.session.x_window("오류")
        alert = wait_until(lambda: next((w for w in self.session.windows() if w.getRoleName() == "alert"
                                         and self.session.has_state(w, "showing")), None), what="the alert")
        texts = self.session.label_texts(alert)
        check("오류" in texts and "서버에 접속할 수 없습니다." in texts, "alert texts %s" % texts)
        buttons = [b.name for b in self.session.descendants(alert, "push button")]
        check(buttons == ["OK"], "alert buttons %s" % buttons)
        # A screen reader says the box's name first: its title, not the message type's.
        check(alert.name == "오류", "the alert's accessible name is %r" % alert.name)
        icons = [i for role in ("icon", "image") for i in self.session.descendants(alert, role)
                 if self.session.has_state(i, "showing")]
        check(icons, "the alert shows no icon")
        time.sleep(0.3)
        self.session.screenshot("alert")
        # Only OK ends the alert: Escape does not.
        self.session.key("Escape")
        time.sleep(0.5)
        check("ok alert" not in self.probe.lines_since(mark), "the alert returned before OK")
        check(self.session.has_state(alert, "showing"), "the alert went away on Escape")
        self.session.click_center(self.session.find(alert, "push button", "OK"))
        self.probe.wait_line(r"^ok alert$", mark)
        wait_until(lambda: self.session.has_state(self.progress_frame, "active"),
                   what="the progress window key again")

    def test_polling_and_idle(self):
        mark = self.probe.mark()
        self.probe.command("poll 100")
        polls = [line for line in self.probe.lines_since(mark) if line.startswith("poll ")]
        check(len(polls) == 100 and "poll NoEvent" in polls, "polls: %s" % sorted(set(polls)))
        # While nothing happens the waiting read sleeps: no busy loop.
        time.sleep(0.5)
        start = self.probe.cpu_seconds()
        time.sleep(2.0)
        used = self.probe.cpu_seconds() - start
        check(used < 0.4, "the idle probe used %.2f s of processor time in 2 s" % used)

    def test_system_quit_request_refused(self):
        self.session_manager.wait_line(r"^registered net\.talven\.installer$")
        mark = self.probe.mark()
        manager_mark = self.session_manager.mark()
        self.session_manager.send("query-end")
        self.probe.wait_line(r"^event MenuCommand$", mark)
        # Refused: the application inhibits the end of the session (logout flag 1).
        self.session_manager.wait_line(r"^inhibit net\.talven\.installer 1 ", manager_mark)
        self.probe.command("sync")
        self.check_window_stays(PROGRESS_TITLE)

    def test_close_window(self):
        self.probe.command("close-terms")
        wait_until(lambda: not self.session.x_windows(TERMS_TITLE), what="the terms window gone")
        self.check_window_stays(PROGRESS_TITLE)

    def test_quit(self):
        self.probe.command("quit")
        check(self.probe.process.wait(10) == 0, "exit status %s" % self.probe.process.returncode)
        leftovers = []
        for folder, _, files in os.walk(self.home):
            leftovers += [os.path.join(folder, f) for f in files if "webkit" in os.path.join(folder, f).lower()]
        check(not leftovers, "the web view wrote under $HOME: %s" % leftovers[:5])

    CASES = ["test_start", "test_terms_window", "test_close_button_only_reports", "test_window_manager_close_on_terms",
             "test_disabled_button_gives_no_event", "test_button_click", "test_ctrl_q_in_web_view",
             "test_kept_alive_while_busy", "test_waits_end_on_their_source",
             "test_application_menu", "test_link_opens_in_browser", "test_links_only_clicked_and_safe",
             "test_long_label_keeps_window",
             "test_progress_window", "test_window_manager_close_on_progress", "test_alert",
             "test_polling_and_idle", "test_system_quit_request_refused", "test_close_window", "test_quit"]

    def describe_failure(self):
        print("probe output tail: %s" % self.probe.lines[-15:])
        print("probe stderr tail: %s" % self.probe.errors[-15:])

    def run(self):
        """Runs the cases in order (each builds on the windows of the one before); stops at
        the first failure. Returns the process status."""
        try:
            return guitest.run_cases(self, self.CASES, "failure-", self.describe_failure)
        finally:
            self.session.stop()
            shutil.rmtree(self.sandbox, ignore_errors=True)


if __name__ == "__main__":
    guitest.test_main(ToolkitTest, "probe")
