"""The installer's real screens under Xvfb: the GTK program against the local update
service, from the terms page through the download to the installed line, and the error
box of a terms page that cannot be fetched.

Usage: test_screens.py --build BUILD --artifacts FOLDER
BUILD is a test build (scripts/configure-test-build.sh) with TalvenInstaller,
talven-devserver and demo_service built. Screenshots of each stage are left in FOLDER.
"""

import os
import signal
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import guitest  # noqa: E402
from guitest import check, wait_until  # noqa: E402

# About 6 s for the demo's 24 MB archive: long enough to read the progress several times.
THROTTLE = 4000000
SERVICE_DARK = "#1d1f24"  # the body of the service's own stylesheet
HEADER_COLOURS = ("#7b1fa2", "#c2185b")  # the ends of the header's gradient


class ScreensTest(guitest.InstallerTest):
    FAILURE_PREFIX = "screens-failure-"

    def __init__(self, build, artifacts):
        super().__init__(build, artifacts, {"/api/clients/download": {"throttle": THROTTLE}})
        self.window_geometry = None
        self.downloading_shot = None
        for old in os.listdir(artifacts):
            if old.startswith("screens-"):
                os.remove(os.path.join(artifacts, old))

    def shot(self, name, window):
        """A screenshot of the screen and one of the window alone, both kept."""
        whole = self.session.screenshot("screens-" + name)
        self.session.crop(whole, "screens-%s-window" % name, self.session.x_geometry(window))
        return whole

    # --- the cases -------------------------------------------------------------------------

    def test_terms_window(self):
        self.screens = self.run_.start()
        window = self.screens.wait_terms_shown()
        size = guitest.content_size(self.session, window)
        check(size == (740, 480), "terms content %s, not 740x480" % (size,))
        frame = guitest.content_frame(self.session, window, self.screens.button)
        check(frame == guitest.CONSENT_FRAME, "consent button at %s" % (frame,))
        labels = {guitest.content_frame(self.session, window, label): label.name
                  for label in self.session.descendants(self.screens.terms_frame, "label")}
        check(labels.get((10, 450, 200, 20)) == "", "status label once the page is shown: %s" % labels)

    def test_terms_page_restyled(self):
        shot = self.screens.wait_page_drawn("screens-terms")
        self.session.crop(shot, "screens-terms-window", self.session.x_geometry(self.screens.terms_window))
        x, y = guitest.content_origin(self.session, self.screens.terms_window)
        # The notice sits at the very top, padded: 20 px of its own colour above its text,
        # right of its orange left border.
        strip = guitest.pixels(shot, (x + 10, y + 1, 700, 17))
        off = [p for row in strip for p in row if not guitest.near_colour(p, guitest.NOTICE_COLOUR)]
        check(not off, "the notice's padding holds %d other pixels, e.g. %s" % (len(off), off[:3]))
        border = guitest.pixels(shot, (x + 1, y + 10, 3, 1))[0]
        check(all(guitest.near_colour(p, "#f0a800") for p in border), "the notice's left border is %s" % border)
        # The header's gradient is nowhere in the page's upper part.
        top = [p for row in guitest.pixels(shot, (x, y, 740, 120)) for p in row]
        purple = [p for p in top if any(guitest.near_colour(p, c, 40) for c in HEADER_COLOURS)]
        check(not purple, "%d pixels of the header's gradient, e.g. %s" % (len(purple), purple[:3]))
        # The page's right margin (left of the scroll indicator) is white, where the
        # service's stylesheet alone is dark.
        margin = [p for row in guitest.pixels(shot, (x + 722, y + 120, 10, 310)) for p in row]
        check(all(guitest.near_colour(p, "#ffffff") for p in margin),
              "the page's margin is not white: %s" % sorted(set(margin))[:5])
        check(not any(guitest.near_colour(p, SERVICE_DARK) for p in margin), "the service's dark body shows")
        check(self.run_.server.requested("/css/terms.css"), "no stylesheet request: %s" % self.run_.server.requests())

    def test_consent_opens_progress(self):
        window = self.screens.consent()
        wait_until(lambda: not self.session.x_windows(guitest.TERMS_TITLE), what="the terms window closed")
        size = guitest.content_size(self.session, window)
        check(size == (320, 70), "progress content %s, not 320x70" % (size,))
        self.window_geometry = self.session.x_geometry(window)
        self.screens.find_progress_labels()
        # Read directly while the download runs: the flow services the window every 10 ms.
        wait_until(lambda: self.screens.progress_labels()[0] == "TALVEN 2.1 다운로드", 20, what="the download title")
        texts = wait_until(lambda: (lambda t: t if guitest.PROGRESS_LINE.match(t[1]) else None)(
            self.screens.progress_labels()), 20, what="a progress line")
        check(texts[0] == "TALVEN 2.1 다운로드", "title while downloading: %r" % texts[0])
        self.downloading_shot = self.shot("downloading", window)

    def test_progress_to_installed(self):
        self.screens.wait_text("TALVEN 2.1 설치 중..", 60)
        self.screens.wait_text("TALVEN 2.1 설치 완료", 30)
        time.sleep(0.4)  # time to draw the installed line, which the pause after it serves
        # The window's place first: the program ends 1.1 s after the installed line, and a
        # screenshot on a loaded machine can take longer than that.
        geometry = self.session.x_geometry(self.screens.progress_window)
        x, y = guitest.content_origin(self.session, self.screens.progress_window)
        installed_shot = self.session.screenshot("screens-installed")
        self.session.crop(installed_shot, "screens-installed-window", geometry)
        # The installed line is on the screen, not only in the label: the title differs
        # from the download's.
        title = (x + 10, y + 10, 200, 25)
        check(guitest.pixels(installed_shot, title) != guitest.pixels(self.downloading_shot, title),
              "the installed line was not drawn")
        texts = self.screens.texts()
        progress = self.screens.progress_lines()
        print("progress lines seen: %s" % progress)
        check(len(progress) >= 2, "fewer than two progress lines: %s" % texts)
        check(progress == sorted(progress, key=lambda line: (line[0], float(line[1]))),
              "progress went back: %s" % progress)
        # A label's name events flow once a reader has met it, so the download title
        # (read directly before) may come before them.
        order = ["%d%% (%sMB)" % progress[0], "TALVEN 2.1 설치 중..", "TALVEN 2.1 설치 완료"]
        check([t for t in texts if t in order] == order, "texts out of order: %s" % texts)
        last = "%d%% (%sMB)" % progress[-1]
        check(progress[-1][0] >= 95 and float(progress[-1][1]) >= 23, "last progress line %s" % last)
        check(geometry == self.window_geometry,
              "the progress window changed from %s to %s with %r" % (self.window_geometry, geometry, last))

    def test_run_ends(self):
        status = self.screens.program.process.wait(20)
        check(status == 0, "exit status %s" % status)
        for target in ("/terms", "/css/terms.css", "/api/buildlogs/mac/latest",
                       "/api/clients/download?file_path=mac%2FTalvenClient-2.1.zip"):
            check(self.run_.server.requested(target), "no request for %s: %s" % (target, self.run_.server.requests()))
        check(os.path.isdir(os.path.join(self.run_.applications, "TalvenLauncher.app")), "nothing installed")

    def wait_error_box(self):
        """The program's error box, once it is shown."""
        return wait_until(lambda: next((w for w in self.session.windows() if w.getRoleName() == "alert"
                                        and self.session.has_state(w, "showing")), None), 30, what="the error box")

    def test_terms_not_found(self):
        guitest.write_rules(self.run_.rules, {"/terms": {"status": 404}})
        self.screens = self.run_.start()
        alert = self.wait_error_box()
        texts = self.session.label_texts(alert)
        check("오류" in texts and "서버에 접속할 수 없습니다." in texts, "error box texts %s" % texts)
        buttons = [b.name for b in self.session.descendants(alert, "push button")]
        check(buttons == ["OK"], "error box buttons %s" % buttons)
        # Behind it the terms window stays as it was while loading.
        terms = self.session.find_window(guitest.TERMS_TITLE)
        check("약관 로딩 중..." in self.session.label_texts(terms), "terms labels %s" % self.session.label_texts(terms))
        button = self.session.find(terms, "push button", guitest.CONSENT_CAPTION)
        check(not self.session.has_state(button, "sensitive"), "the consent button is enabled")
        time.sleep(0.3)
        self.session.screenshot("screens-terms-error")
        self.session.click_center(self.session.find(alert, "push button", "OK"))
        status = self.screens.program.process.wait(15)
        check(status == 0, "exit status %s after OK" % status)
        check(self.run_.server.requested("/terms", 404), "no 404 for the terms: %s" % self.run_.server.requests())
        check(not any("/api/" in line for line in self.run_.server.requests()[-1:]), "asked further after the error")

    def test_nothing_of_the_page_while_the_terms_wait(self):
        # The web engine starts while the service takes its time: none of its empty first
        # document is seen, nor taken for the page, which follows once it has come.
        guitest.write_rules(self.run_.rules, {"/terms": {"delay": 3000}})
        earlier = len(self.run_.server.requests())
        self.screens = self.run_.start()
        window = self.session.x_window(guitest.TERMS_TITLE)
        time.sleep(1.5)  # the engine's start is over, the answer not yet sent
        shot = self.shot("terms-waiting", window)
        x, y = guitest.content_origin(self.session, window)
        background = guitest.pixels(shot, (x + 400, y + 460, 1, 1))[0][0]
        view = [p for row in guitest.pixels(shot, (x + 20, y + 20, 700, 400)) for p in row]
        check(all(p == background for p in view),
              "the web view shows something other than the window's background %s: %s"
              % (background, sorted(set(view))[:5]))
        terms = self.session.find_window(guitest.TERMS_TITLE)
        check("약관 로딩 중..." in self.session.label_texts(terms), "terms labels %s" % self.session.label_texts(terms))
        self.screens.wait_terms_shown()
        self.screens.wait_page_drawn("screens-terms-after-wait")
        requests = self.run_.server.requests()[earlier:]
        check(requests == ["GET /terms 200", "GET /css/terms.css 200"], "requests of the run: %s" % requests)
        self.screens.program.stop()

    def test_error_box_ends_on_signal(self):
        """Asked to end (SIGTERM, as at logout) while the error box waits for OK, the run
        ends at once, with status 0, and its log says why."""
        guitest.write_rules(self.run_.rules, {"/terms": {"status": 404}})
        self.screens = self.run_.start()
        self.wait_error_box()
        self.screens.program.process.send_signal(signal.SIGTERM)
        status = self.screens.program.process.wait(10)
        check(status == 0, "exit status %s after SIGTERM" % status)
        log = self.run_.run_log_path()
        with open(log, encoding="utf-8") as lines:
            last = lines.read().splitlines()[-1]
        check("asked to end by a signal" in last, "the run's last log line: %s" % last)

    def test_page_script_does_nothing(self):
        """A terms page that names an http: image and whose script clicks a link, loads an
        http: image and moves the page: no handler is started, nothing reaches a plain-HTTP
        listener, and the service's stylesheet still applies."""
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        listener.settimeout(0.2)
        plain = "http://127.0.0.1:%d" % listener.getsockname()[1]
        with open(os.path.join(self.run_.service_root, "terms.html"), encoding="utf-8") as demo:
            page = demo.read()
        page = page.replace("</body>", (
            "<img src='%s/page-image.png'><a id='web' href='https://talven.invalid/script'>web</a>"
            "<script>document.getElementById('web').click();"
            "new Image().src = '%s/script-image.png';"
            "setTimeout(function(){ window.location.href = '%s/navigated'; }, 50);</script></body>")
            % (plain, plain, plain))
        guitest.write_rules(self.run_.rules, {"/terms": {"body": page}})
        stylesheets = self.run_.server.requests().count("GET /css/terms.css 200")
        home = os.path.join(self.run_.folder, "browser-home")
        opened = os.path.join(self.run_.folder, "browser-opened.txt")
        self.screens = self.run_.start((), guitest.browser_environment(home, opened))
        self.screens.wait_terms_shown()
        self.screens.wait_page_drawn("screens-scripted-terms")  # the stylesheet's notice colour
        time.sleep(2.0)  # the script, had it run, would have clicked, loaded and moved by now
        reached = []
        try:
            while True:
                reached.append(listener.accept()[0])
        except socket.timeout:
            pass
        for connection in reached:
            connection.close()
        listener.close()
        check(not reached, "%d connections reached the plain-HTTP listener" % len(reached))
        check(not os.path.exists(opened), "a handler was started: %s" % (
            open(opened).read() if os.path.exists(opened) else ""))
        check(self.run_.server.requests().count("GET /css/terms.css 200") > stylesheets,
              "no stylesheet request: %s" % self.run_.server.requests())
        check(self.screens.program.process.poll() is None, "the program ended")

    def test_page_shown_while_an_image_is_slow(self):
        """A terms page whose image the service is slow to send is shown, styled, without
        waiting for the image: the page's text is there to read before the consent."""
        self.screens.program.stop()
        with open(os.path.join(self.run_.service_root, "terms.html"), encoding="utf-8") as demo:
            page = demo.read().replace("</body>", "<img src='https://localhost:%d/images/slow.png'></body>"
                                       % self.run_.port)
        # Half the image at once, the rest after 15 s.
        os.makedirs(os.path.join(self.run_.service_root, "images"), exist_ok=True)
        with open(os.path.join(self.run_.service_root, "images", "slow.png"), "wb") as image:
            image.write(bytes(4096))
        guitest.write_rules(self.run_.rules, {"/terms": {"body": page}, "/images/slow.png": {"stall": 15}})
        self.screens = self.run_.start()
        self.screens.wait_terms_shown()
        # Drawn while the image's second half is still held back by the service.
        self.screens.wait_page_drawn("screens-slow-image", timeout=8)
        guitest.write_rules(self.run_.rules, {})

    def test_stylesheet_through_proxy(self):
        """With HTTPS_PROXY naming a real proxy (tinyproxy on loopback) as libcurl reads it
        (upper case, no scheme), the page and its stylesheet both come through it: the
        program's own transfer and the web view's. The desktop's own proxy resolver does not
        take that form, so the web view follows it only as the program hands it over."""
        self.screens.program.stop()
        requests = self.run_.server.requests()
        proxy = guitest.LocalProxy(os.path.join(self.run_.folder, "proxy"), self.run_.port)
        try:
            self.screens = self.run_.start((), {"HTTPS_PROXY": "127.0.0.1:%d" % proxy.port})
            self.screens.wait_terms_shown()
            self.screens.wait_page_drawn("screens-proxy-terms")  # the stylesheet's notice colour
            for target in ("GET /terms 200", "GET /css/terms.css 200"):
                check(self.run_.server.requests().count(target) == requests.count(target) + 1,
                      "no new %s: %s" % (target, self.run_.server.requests()))
            # The program's transfer opens one tunnel; only the web view can have opened more.
            tunnels = proxy.tunnels()
            check(len(tunnels) >= 2 and set(tunnels) == {"localhost:%d" % self.run_.port},
                  "tunnels through the proxy: %s" % tunnels)
        finally:
            proxy.stop()

    CASES = ["test_terms_window", "test_terms_page_restyled", "test_consent_opens_progress",
             "test_progress_to_installed", "test_run_ends", "test_terms_not_found",
             "test_nothing_of_the_page_while_the_terms_wait", "test_error_box_ends_on_signal",
             "test_page_script_does_nothing", "test_page_shown_while_an_image_is_slow",
             "test_stylesheet_through_proxy"]


if __name__ == "__main__":
    guitest.test_main(ScreensTest, "build")
