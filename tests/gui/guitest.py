"""Helpers for GUI tests of the GTK program under Xvfb.

A test script calls enter_session() first: it re-runs the script inside its own D-Bus
session (dbus-run-session), so that AT-SPI reads only the programs this test starts. Then a
GuiSession starts Xvfb on a free display, starts programs on it, finds windows by title
(AT-SPI and X), reads labels and buttons, clicks and types with xdotool at content points,
takes screenshots, and stops everything it started.
"""

import argparse
import ctypes
import os
import re
import socket
import subprocess
import sys
import threading
import time
import traceback

SESSION_MARK = "TALVEN_GUITEST_SESSION"

# Where the content area starts inside the X window of a window with the client-side
# header bar: measured by GuiSession.content_offset on the terms-like window.
DEFAULT_CONTENT_OFFSET = (5, 51)


def enter_session():
    """Re-executes the calling script inside a private D-Bus session, once."""
    if os.environ.get(SESSION_MARK) == "1":
        return
    env = dict(os.environ)
    env[SESSION_MARK] = "1"
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "NO_AT_BRIDGE", "GTK_A11Y", "AT_SPI_BUS_ADDRESS"):
        env.pop(name, None)
    argv = ["dbus-run-session", "--", sys.executable] + sys.argv
    os.execvpe("dbus-run-session", argv, env)


def terminate(process, timeout):
    """Asks process to end, kills it after timeout seconds; returns its exit status."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    return process.returncode


class TestFailure(Exception):
    pass


def check(condition, message):
    """Fails the test with message unless condition holds."""
    if not condition:
        raise TestFailure(message)


def wait_until(predicate, timeout=20.0, interval=0.05, what="condition"):
    """Polls predicate until it returns a true value, which it returns; fails after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            value = predicate()
        except Exception:  # an accessible object may go away while it is read
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            raise TestFailure("timed out waiting for " + what)
        time.sleep(interval)


class Program:
    """A program started on the session's display; its output lines are collected."""

    def __init__(self, argv, env):
        self.process = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, bufsize=1)
        self.lines = []
        self.errors = []
        self.changed = threading.Condition()
        self._readers = [threading.Thread(target=self._read, args=(self.process.stdout, self.lines), daemon=True),
                         threading.Thread(target=self._read, args=(self.process.stderr, self.errors), daemon=True)]
        for reader in self._readers:
            reader.start()

    def _read(self, stream, into):
        for line in stream:
            with self.changed:
                into.append(line.rstrip("\n"))
                self.changed.notify_all()

    def send(self, line):
        """Writes one command line to the program's standard input."""
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def mark(self):
        """A position in the output; lines_since(mark) reads what came after it."""
        with self.changed:
            return len(self.lines)

    def lines_since(self, mark):
        with self.changed:
            return list(self.lines[mark:])

    def wait_line(self, pattern, since=0, timeout=20.0):
        """Waits for an output line after position since that matches pattern (a regex)."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                for line in self.lines[since:]:
                    if regex.search(line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or self.process.poll() is not None and not self._reading():
                    raise TestFailure("no output line like %r; stderr tail: %s" % (pattern, self.errors[-10:]))
                self.changed.wait(min(left, 0.2))

    def _reading(self):
        return any(reader.is_alive() for reader in self._readers)

    def command(self, line, timeout=20.0):
        """Sends a command of the probe protocol and waits for its "ok" line."""
        since = self.mark()
        self.send(line)
        return self.wait_line(r"^ok %s$" % re.escape(line.split(" ")[0]), since, timeout)

    def cpu_seconds(self):
        """User plus system time the process has used so far."""
        with open("/proc/%d/stat" % self.process.pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def stop(self):
        terminate(self.process, 5)


class GuiSession:
    """Xvfb, the programs started on it, and the ways to look at and use their windows."""

    def __init__(self, artifacts, width=1280, height=1024, accessibility=True):
        self.artifacts = artifacts
        os.makedirs(artifacts, exist_ok=True)
        self.programs = []
        self.screen = (width, height)
        self.xvfb = None
        self.display = self._start_xvfb(width, height)
        os.environ["DISPLAY"] = self.display
        self.atspi = None
        if not accessibility:  # a toolkit without AT-SPI is looked at through X alone
            return
        # Programs started by the bus (the accessibility bus) see the display too.
        subprocess.run(["dbus-update-activation-environment", "DISPLAY=" + self.display], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            import pyatspi  # only now: it connects to the session's accessibility bus
        except ImportError:
            self.stop()  # the display would outlive the test
            raise
        self.atspi = pyatspi

    def _start_xvfb(self, width, height):
        """Starts Xvfb on a display it picks itself; returns ":N"."""
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % (width, height), "-nolisten", "tcp",
             "-noreset"], pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as reader:
            number = reader.readline().strip()
        check(number.isdigit(), "Xvfb did not start")
        return ":" + number

    def start(self, argv, extra_env=None):
        """Starts a program on the display, with accessibility on; returns its Program."""
        env = dict(os.environ)
        env["DISPLAY"] = self.display
        for name in ("NO_AT_BRIDGE", "GTK_A11Y", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        env.update(extra_env or {})
        program = Program(argv, env)
        self.programs.append(program)
        return program

    def stop(self):
        """Stops every program started here, then Xvfb."""
        for program in self.programs:
            program.stop()
        if self.xvfb is not None and self.xvfb.poll() is None:
            self.xvfb.terminate()
            self.xvfb.wait(5)

    # --- X windows -----------------------------------------------------------------

    def x(self, *args):
        result = subprocess.run(list(args), capture_output=True, text=True, env=dict(os.environ, DISPLAY=self.display))
        return result.stdout if result.returncode == 0 else None

    def x_windows(self, title):
        """Ids of the viewable X windows with exactly this title."""
        out = self.x("xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(title))
        return [int(word) for word in out.split()] if out else []

    def x_window(self, title, timeout=20.0):
        return wait_until(lambda: (self.x_windows(title) or [None])[0], timeout, what="X window " + title)

    def x_geometry(self, window):
        """(left, top, width, height) of the X window on the screen."""
        info = self.x("xwininfo", "-id", str(window))
        check(info is not None, "xwininfo failed for window %d" % window)
        values = {key: int(re.search(r"%s:\s+(-?\d+)" % key, info).group(1))
                  for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")}
        return (values["Absolute upper-left X"], values["Absolute upper-left Y"], values["Width"], values["Height"])

    def send_close(self, window):
        """Asks the window to close as a window manager does (WM_DELETE_WINDOW)."""
        xlib = ctypes.CDLL("libX11.so.6")
        xlib.XOpenDisplay.restype = ctypes.c_void_p
        xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        xlib.XInternAtom.restype = ctypes.c_ulong
        xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        xlib.XFlush.argtypes = [ctypes.c_void_p]
        xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 24)]

        display = xlib.XOpenDisplay(self.display.encode())
        check(display, "cannot open display " + self.display)
        event = ClientMessage()
        event.type = 33  # ClientMessage
        event.window = window
        event.message_type = xlib.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.format = 32
        event.data[0] = xlib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.data[1] = 0  # CurrentTime
        xlib.XSendEvent(display, window, 0, 0, ctypes.byref(event))
        xlib.XFlush(display)
        xlib.XCloseDisplay(display)

    # --- input -------------------------------------------------------------------------

    def click(self, x, y):
        """A real left click at a screen point."""
        # Not mousemove --sync: it waits for a motion that never comes when the pointer
        # is there already.
        self.x("xdotool", "mousemove", str(x), str(y))
        wait_until(lambda: self.pointer() == (x, y), 5, what="the pointer at %d,%d" % (x, y))
        self.x("xdotool", "click", "1")

    def pointer(self):
        """The pointer's screen position."""
        out = self.x("xdotool", "getmouselocation", "--shell") or ""
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return (int(values.get("X", -1)), int(values.get("Y", -1)))

    def click_content(self, window, left, top, offset=DEFAULT_CONTENT_OFFSET):
        """A click at a point of the window's content area, in points from its corner."""
        x, y, _, _ = self.x_geometry(window)
        self.click(x + offset[0] + left, y + offset[1] + top)

    def click_center(self, accessible):
        x, y, width, height = self.extents(accessible)
        self.click(x + width // 2, y + height // 2)

    def focus(self, window):
        """Gives the X window the input focus, as a window manager does when it maps one."""
        self.x("xdotool", "windowfocus", "--sync", str(window))

    def key(self, keys):
        """Types a key combination (xdotool syntax, e.g. ctrl+q) into the focused window."""
        self.x("xdotool", "key", "--clearmodifiers", keys)

    def screenshot(self, name):
        """Saves the whole screen as ARTIFACTS/name.png; returns the path."""
        path = os.path.join(self.artifacts, name + ".png")
        subprocess.run(["import", "-window", "root", path], check=True, env=dict(os.environ, DISPLAY=self.display))
        return path

    def crop(self, source, name, geometry):
        """Cuts (left, top, width, height) out of a screenshot into ARTIFACTS/name.png."""
        path = os.path.join(self.artifacts, name + ".png")
        left, top, width, height = geometry
        subprocess.run(["convert", source, "-crop", "%dx%d+%d+%d" % (width, height, left, top), "+repage", path],
                       check=True)
        return path

    # --- accessibility -----------------------------------------------------------------

    def windows(self):
        """Every top-level accessible (frames, dialogs, alerts) of every application."""
        found = []
        desktop = self.atspi.Registry.getDesktop(0)
        for application in desktop:
            if application is None:
                continue
            for window in application:
                if window is not None:
                    found.append(window)
        return found

    def find_window(self, title, timeout=20.0, showing=True):
        """The top-level accessible named title (waits for it)."""
        def look():
            for window in self.windows():
                if window.name == title and (not showing or self.has_state(window, "showing")):
                    return window
            return None
        return wait_until(look, timeout, what="accessible window " + title)

    def descendants(self, accessible, role=None, name=None):
        """Every descendant with the role (pyatspi role name like "push button") and name."""
        accessible.clear_cache()  # states and names change; no event loop here keeps the cache fresh
        found = []
        stack = [accessible]
        while stack:
            node = stack.pop()
            for child in node:
                if child is None:
                    continue
                if (role is None or child.getRoleName() == role) and (name is None or child.name == name):
                    found.append(child)
                stack.append(child)
        return found

    def find(self, accessible, role, name=None, timeout=20.0):
        return wait_until(lambda: (self.descendants(accessible, role, name) or [None])[0], timeout,
                          what="%s %s" % (role, name or ""))

    def label_texts(self, window):
        """The texts of the window's labels, in tree order."""
        return [label.name for label in self.descendants(window, "label")]

    def has_state(self, accessible, state):
        """Whether the accessible has the state (pyatspi name without STATE_, e.g. "sensitive")."""
        value = getattr(self.atspi, "STATE_" + state.upper().replace(" ", "_"))
        accessible.clear_cache()
        return accessible.getState().contains(value)

    def extents(self, accessible):
        """(left, top, width, height) of the accessible on the screen."""
        box = accessible.queryComponent().getExtents(self.atspi.DESKTOP_COORDS)
        return (box.x, box.y, box.width, box.height)

    def press(self, accessible):
        """Performs the accessible's first action (a button's click) without the mouse."""
        accessible.queryAction().doAction(0)


# --- colours of a screenshot -------------------------------------------------------------

def user_places(build, env):
    """Where the program keeps the user's files for the environment env, as the build's own
    routines decide (tests/common/user_places): a dict with "state-folder" and "run-log",
    each a path or "" for none. Tests ask this instead of spelling a path of either system."""
    helper = os.path.join(build, "tests", "common", "user_places")
    output = subprocess.run([helper], env=env, capture_output=True, text=True, check=True).stdout
    places = {}
    for line in output.splitlines():
        name, _, path = line.partition(" ")
        places[name] = path
    check(set(places) == {"state-folder", "run-log"}, "user_places printed %r" % output)
    return places


def pixels(image, geometry):
    """The (r, g, b) rows of the (left, top, width, height) part of an image file."""
    left, top, width, height = geometry
    raw = subprocess.run(["convert", image, "-crop", "%dx%d+%d+%d" % (width, height, left, top), "+repage",
                          "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
    check(len(raw) == width * height * 3, "could not read %dx%d pixels of %s" % (width, height, image))
    return [[tuple(raw[(row * width + column) * 3:(row * width + column) * 3 + 3]) for column in range(width)]
            for row in range(height)]


def near_colour(pixel, colour, slack=8):
    """Whether an (r, g, b) pixel is within slack of colour, a "#rrggbb" text."""
    wanted = (int(colour[1:3], 16), int(colour[3:5], 16), int(colour[5:7], 16))
    return all(abs(a - b) <= slack for a, b in zip(pixel, wanted))


class ScreenPixel:
    """Reads one pixel of the root window through Xlib (a millisecond, not a screenshot)."""

    def __init__(self, display):
        self.xlib = ctypes.CDLL("libX11.so.6")
        self.xlib.XOpenDisplay.restype = ctypes.c_void_p
        self.xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.xlib.XDefaultRootWindow.restype = ctypes.c_ulong
        self.xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.xlib.XGetImage.restype = ctypes.c_void_p
        self.xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                        ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.xlib.XGetPixel.restype = ctypes.c_ulong
        self.xlib.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        self.xlib.XDestroyImage.argtypes = [ctypes.c_void_p]
        self.xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = self.xlib.XOpenDisplay(display.encode())
        self.root = self.xlib.XDefaultRootWindow(self.display)

    def colour(self, x, y):
        image = self.xlib.XGetImage(self.display, self.root, x, y, 1, 1, 0xFFFFFFFF, 2)  # ZPixmap
        value = self.xlib.XGetPixel(image, 0, 0)
        self.xlib.XDestroyImage(image)
        return ((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF)

    def close(self):
        self.xlib.XCloseDisplay(self.display)


# --- content frames of the program's windows ---------------------------------------------

def content_origin(session, window, offset=DEFAULT_CONTENT_OFFSET):
    """The screen point of the content area's top-left corner of an X window."""
    x, y, _, _ = session.x_geometry(window)
    return x + offset[0], y + offset[1]


def content_size(session, window, offset=DEFAULT_CONTENT_OFFSET):
    """(width, height) of the content area: the border is offset[0] wide left, right and below."""
    _, _, width, height = session.x_geometry(window)
    return width - 2 * offset[0], height - offset[1] - offset[0]


def content_frame(session, window, accessible, offset=DEFAULT_CONTENT_OFFSET):
    """(left, top, width, height) of an accessible in the window's content points."""
    x, y, width, height = session.extents(accessible)
    origin = content_origin(session, window, offset)
    return x - origin[0], y - origin[1], width, height


# --- the installer program against the local update service -----------------------------

TERMS_TITLE = "TALVEN 이용약관"
PROGRESS_TITLE = "TALVEN Installer"
CONSENT_CAPTION = "동의 및 설치"
CONSENT_FRAME = (595, 445, 140, 30)
TITLE_LABEL_FRAME = (10, 10, 200, 25)
PROGRESS_LABEL_FRAME = (210, 10, 100, 25)
NOTICE_COLOUR = "#fff4d6"  # the notice block of the service's stylesheet
NAME_EVENTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "name_events.py")
PROGRESS_LINE = re.compile(r"^(-?\d+)% \((\d+(?:\.\d)?)MB\)$")


class DevServer:
    """talven-devserver on 127.0.0.1:port serving root, with a request log and a rules file.
    The build's development secret key (devkeys/ beside cert_folder), when there is one,
    signs the build logs it serves, so that a program with the public key takes them."""

    def __init__(self, executable, root, port, cert_folder, log, rules=None, port_wait=180.0):
        self.log = log
        argv = [executable, "--root", root, "--port", str(port), "--cert", os.path.join(cert_folder, "cert.pem"),
                "--key", os.path.join(cert_folder, "key.pem"), "--log", log]
        if rules is not None:
            argv += ["--rules", rules]
        signing_key = os.path.join(os.path.dirname(os.path.abspath(cert_folder)), "devkeys", "update-secret.key")
        if os.path.exists(signing_key):
            argv += ["--sign-key", signing_key]
        # Another run on this machine may hold the fixed port for a while: wait for it.
        deadline = time.monotonic() + port_wait
        while True:
            self.process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                            stderr=subprocess.PIPE, text=True)
            line = self.process.stdout.readline().strip()
            if line == "listening on https://localhost:%d" % port:
                return
            self.process.kill()
            self.process.wait()
            error = self.process.stderr.read()
            if time.monotonic() > deadline or self.process.returncode != 1:
                raise TestFailure("the update service did not start: %r %s" % (line, error))
            time.sleep(0.1)

    def requests(self):
        """The request log's lines so far, each "METHOD TARGET STATUS"."""
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as log:
            return [line.rstrip("\n") for line in log if line.strip()]

    def requested(self, target_prefix, status=200):
        """Whether a GET of a target starting with target_prefix was answered with status."""
        return any(line.startswith("GET " + target_prefix) and line.endswith(" %d" % status)
                   for line in self.requests())

    def stop(self):
        """Stops the service as SIGTERM does (cleanly); returns its exit status."""
        return terminate(self.process, 10)


class LocalProxy:
    """A real HTTP proxy on loopback: tinyproxy on a free port, in the foreground, with a
    configuration of its own in folder that lets tunnels reach only connect_port; its log
    names every tunnel asked for."""

    def __init__(self, folder, connect_port):
        os.makedirs(folder, exist_ok=True)
        self.log = os.path.join(folder, "proxy.log")
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        self.port = probe.getsockname()[1]
        probe.close()
        config = os.path.join(folder, "proxy.conf")
        with open(config, "w") as text:
            text.write("Port %d\nListen 127.0.0.1\nTimeout 60\nMaxClients 20\nAllow 127.0.0.1\nConnectPort %d\n"
                       "LogLevel Info\nLogFile \"%s\"\n" % (self.port, connect_port, self.log))
        self.process = subprocess.Popen(["tinyproxy", "-d", "-c", config], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(self._listening, 10, what="tinyproxy listening")

    def _listening(self):
        if self.process.poll() is not None:
            raise TestFailure("tinyproxy ended with status %s" % self.process.returncode)
        try:
            socket.create_connection(("127.0.0.1", self.port), 0.5).close()
            return True
        except OSError:
            return False

    def tunnels(self):
        """The targets of the tunnels asked for so far, in order ("localhost:18443", ...)."""
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8", errors="replace") as log:
            return [line.split("): CONNECT ", 1)[1].split(" ")[0] for line in log if "): CONNECT " in line]

    def stop(self):
        terminate(self.process, 10)


def launcher_info_plist(version):
    """The Info.plist of a launcher bundle of version, as a build writes it."""
    import plistlib
    return plistlib.dumps({"CFBundleExecutable": "TalvenLauncher", "CFBundleShortVersionString": version})


def stage_launcher_bundle(stage, version):
    """A launcher bundle of version in a fresh folder stage (its Info.plist and an
    executable that ends at once); returns its Resources folder, for the data files."""
    import shutil
    shutil.rmtree(stage, ignore_errors=True)
    contents = os.path.join(stage, "TalvenLauncher.app", "Contents")
    os.makedirs(os.path.join(contents, "MacOS"))
    os.makedirs(os.path.join(contents, "Resources"))
    with open(os.path.join(contents, "Info.plist"), "wb") as plist:
        plist.write(launcher_info_plist(version))
    launcher = os.path.join(contents, "MacOS", "TalvenLauncher")
    with open(launcher, "w") as script:
        script.write("#!/bin/sh\nexit 0\n")
    os.chmod(launcher, 0o755)
    return os.path.join(contents, "Resources")


def clear_install(sandbox):
    """No installed launcher bundle in the sandbox's Applications/, no archive in its tmp/:
    each run starts from the same place."""
    import shutil
    applications = os.path.join(sandbox, "Applications")
    shutil.rmtree(os.path.join(applications, "TalvenLauncher.app"), ignore_errors=True)
    os.makedirs(applications, exist_ok=True)
    os.makedirs(os.path.join(sandbox, "tmp"), exist_ok=True)
    archive = os.path.join(sandbox, "tmp", "TALVEN.zip")
    if os.path.exists(archive):
        os.remove(archive)


def has_unpacker(pid):
    """Whether the process has an unzip child unpacking now, not one listing the archive's
    directory (from /proc: the process is not asked)."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat:
                text = stat.read()
            with open("/proc/%s/cmdline" % entry, "rb") as command:
                arguments = command.read().split(b"\0")
        except OSError:
            continue
        if (text[text.index("(") + 1:text.rindex(")")] == "unzip" and int(text.rsplit(")", 1)[1].split()[1]) == pid
                and b"-Z" not in arguments):
            return True
    return False


def write_rules(path, rules):
    """Writes a rules file of the update service (a dict of path to rule)."""
    import json
    with open(path, "w", encoding="utf-8") as out:
        json.dump(rules, out, ensure_ascii=False)


def lay_out_installer(executable, folder):
    """Copies the program into folder/TalvenInstaller.app/Contents/MacOS/ with dev.txt beside
    the bundle, so that it talks to the development host; returns the copy's path."""
    import shutil
    macos = os.path.join(folder, "TalvenInstaller.app", "Contents", "MacOS")
    shutil.rmtree(os.path.join(folder, "TalvenInstaller.app"), ignore_errors=True)
    os.makedirs(macos)
    copy = os.path.join(macos, "TalvenInstaller")
    shutil.copy2(executable, copy)
    open(os.path.join(folder, "dev.txt"), "w").close()
    return copy


class InstallerScreens:
    """The installer's two windows as a user meets them: the terms page, the consent button
    and the progress window. Their texts are followed through the name events of a
    name_events.py listener (names), which asks the program nothing; direct reads through
    AT-SPI are kept for the moments the program waits for events anyway."""

    def __init__(self, session, program, names):
        self.session = session
        self.program = program
        self.names = names
        self.names_start = names.mark() if names is not None else 0
        self.terms_window = self.terms_frame = self.button = None
        self.progress_window = self.progress_frame = None
        self.title_label = self.progress_label = None

    def wait_terms_shown(self, timeout=30.0):
        """Waits for the terms window with its page handed over: the consent button enabled."""
        self.terms_window = self.session.x_window(TERMS_TITLE, timeout)
        self.terms_frame = self.session.find_window(TERMS_TITLE, timeout)
        self.button = self.session.find(self.terms_frame, "push button", CONSENT_CAPTION, timeout)
        wait_until(lambda: self.session.has_state(self.button, "sensitive"), timeout, what="the consent button enabled")
        return self.terms_window

    def wait_page_drawn(self, name, timeout=20.0):
        """Waits until the web view has drawn the service's page: its notice block, pale
        yellow from the service's stylesheet, at the top; returns that screenshot, name.png."""
        origin = content_origin(self.session, self.terms_window)
        def drawn():
            shot = self.session.screenshot(name)
            return shot if near_colour(pixels(shot, (origin[0] + 300, origin[1] + 5, 1, 1))[0][0], NOTICE_COLOUR) \
                else None
        return wait_until(drawn, timeout, interval=0.2, what="the terms page drawn")

    def consent(self, timeout=30.0):
        """Clicks the middle of the consent button with the mouse; waits for the progress window."""
        left, top, width, height = CONSENT_FRAME
        self.session.click_content(self.terms_window, left + width // 2, top + height // 2)
        self.progress_window = self.session.x_window(PROGRESS_TITLE, timeout)
        return self.progress_window

    def find_progress_labels(self, timeout=20.0):
        """The title and the progress label of the progress window, told apart by their frames."""
        self.progress_frame = self.session.find_window(PROGRESS_TITLE, timeout)
        def look():
            found = {}
            for label in self.session.descendants(self.progress_frame, "label"):
                found[content_frame(self.session, self.progress_window, label)] = label
            if TITLE_LABEL_FRAME in found and PROGRESS_LABEL_FRAME in found:
                return found[TITLE_LABEL_FRAME], found[PROGRESS_LABEL_FRAME]
            return None
        self.title_label, self.progress_label = wait_until(look, timeout, what="the progress window's labels")
        return self.title_label, self.progress_label

    def progress_labels(self):
        """The texts of the title and the progress label, read afresh through AT-SPI."""
        texts = []
        for label in (self.title_label, self.progress_label):
            label.clear_cache()
            texts.append(label.name)
        return texts

    def wait_text(self, text, timeout=60.0):
        """Waits until a control of the program is given exactly this text."""
        self.names.wait_line("^name %s$" % re.escape(text), self.names_start, timeout)

    def texts(self):
        """Every text given to a named control so far, in order."""
        return [line[len("name "):] for line in self.names.lines_since(self.names_start) if line.startswith("name ")]

    def progress_lines(self):
        """The progress lines shown so far, as (percent, megabytes text), in order."""
        return [(int(m.group(1)), m.group(2)) for m in map(PROGRESS_LINE.match, self.texts()) if m]


class InstallerRun:
    """A sandbox for GUI runs of the installer in a test build: the sandbox's Applications/
    and tmp/ emptied, BUILD/sandbox/gui/ holding the installer's bundle beside dev.txt, a copy
    of the demo service with a rules file, the update service on the development port,
    Xvfb with its accessibility bus, and the name-event listener (both left out with
    accessibility False, for a toolkit that has no AT-SPI)."""

    def __init__(self, build, artifacts, rules, port=None, accessibility=True):
        import shutil
        # The test build's development port (set by CTest), so that builds side by side do not meet.
        port = port or int(os.environ.get("TALVEN_DEV_PORT", "18443"))
        self.port = port
        self.build = build
        self.sandbox = os.path.join(build, "sandbox")
        self.folder = os.path.join(self.sandbox, "gui")
        for part in ("Applications", "tmp", "gui"):
            shutil.rmtree(os.path.join(self.sandbox, part), ignore_errors=True)
        for part in ("Applications", "tmp", "gui"):
            os.makedirs(os.path.join(self.sandbox, part))
        self.applications = os.path.join(self.sandbox, "Applications") + "/"
        self.service_root = os.path.join(self.folder, "service")
        shutil.copytree(os.path.join(build, "demo-service"), self.service_root)
        self.rules = os.path.join(self.folder, "rules.json")
        write_rules(self.rules, rules)
        self.program = lay_out_installer(os.path.join(build, "TalvenInstaller.app", "Contents", "MacOS",
                                                      "TalvenInstaller"), self.folder)
        # An "open" first on PATH that only writes down its arguments (one a line, then "--"),
        # so that no system program of that name is started.
        self.opened = os.path.join(self.folder, "open-arguments")
        os.makedirs(os.path.join(self.folder, "bin"))
        with open(os.path.join(self.folder, "bin", "open"), "w") as fake:
            fake.write("#!/bin/sh\nfor a in \"$@\"; do printf '%%s\\n' \"$a\" >> '%s'; done\necho -- >> '%s'\n"
                       % (self.opened, self.opened))
        os.chmod(os.path.join(self.folder, "bin", "open"), 0o755)
        self.start_server()
        self.session = None
        self.names = None
        try:
            self.session = GuiSession(artifacts, accessibility=accessibility)
            if accessibility:
                self.names = self.session.start(["/usr/bin/python3", NAME_EVENTS])
                self.names.wait_line(r"^ready$")
        except Exception:
            self.stop()
            raise

    def start_server(self):
        """Starts the update service (again, after a stop) on the development port."""
        self.server = DevServer(os.path.join(self.build, "tools", "devserver", "talven-devserver"), self.service_root,
                                self.port, os.path.join(self.build, "devcert"),
                                os.path.join(self.folder, "requests.log"), self.rules)

    def environment(self, extra_env=None):
        """What a run's environment sets beyond the session's: its PATH and a HOME in the
        sandbox (made here), so that the run log goes into the sandbox, never into the real
        user's folders; then extra_env."""
        home = os.path.join(self.folder, "home")
        os.makedirs(home, exist_ok=True)
        env = {"PATH": os.path.join(self.folder, "bin") + ":" + os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home}
        env.update(extra_env or {})
        return env

    def start(self, arguments=(), extra_env=None):
        """Starts the installer with launch parameters; returns its InstallerScreens."""
        program = self.session.start([self.program] + list(arguments), self.environment(extra_env))
        return InstallerScreens(self.session, program, self.names)

    def run_log_path(self, extra_env=None):
        """Where a run started with extra_env writes its run log (user_places)."""
        return user_places(self.build, self.session_environment(self.environment(extra_env)))["run-log"]

    def session_environment(self, env):
        """The whole environment a program started on the session with env gets."""
        whole = dict(os.environ)
        whole.update(env)
        return whole

    def opened_arguments(self, timeout=5.0):
        """The runs of the fake open so far, each the list of its arguments; waits up to
        timeout for a first complete run (open is started detached, just before the end)."""
        def runs():
            if not os.path.exists(self.opened):
                return None
            with open(self.opened, encoding="utf-8") as recorded:
                text = recorded.read()
            return text if text.endswith("--\n") else None
        text = wait_until(runs, timeout, what="the fake open to run")
        return [run.split("\n")[:-1] for run in text.split("--\n")[:-1]]

    def stop(self):
        """Stops the programs, Xvfb and the update service."""
        if self.session is not None:
            self.session.stop()
        self.server.stop()


def browser_environment(home, opened):
    """The environment of a home of its own, made in home, whose default handler of web,
    mail, custom-scheme and file addresses only writes what it is given to opened."""
    applications = os.path.join(home, ".local", "share", "applications")
    config = os.path.join(home, ".config")
    os.makedirs(applications)
    os.makedirs(config)
    types = ["x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto",
             "x-scheme-handler/talven-test", "x-scheme-handler/file", "text/plain", "application/octet-stream"]
    with open(os.path.join(applications, "talven-test-browser.desktop"), "w") as desktop:
        # A literal percent sign is written %% in a desktop file's Exec line.
        desktop.write("[Desktop Entry]\nType=Application\nName=Test browser\n"
                      "Exec=/bin/sh -c 'printf \"%%s\\\\n\" \"$1\" >> " + opened + "' browser %u\n"
                      "MimeType=" + ";".join(types) + ";\n")
    with open(os.path.join(config, "mimeapps.list"), "w") as mimeapps:
        mimeapps.write("[Default Applications]\n" + "".join("%s=talven-test-browser.desktop\n" % kind
                                                            for kind in types))
    return {"HOME": home, "XDG_CONFIG_HOME": config, "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache")}


def run_cases(test, names, failure_prefix, describe_failure):
    """Runs test's methods of those names in order, each building on the one before, and
    stops at the first failure: then prints what describe_failure() tells and keeps a
    screenshot named failure_prefix + the case. Returns the process status."""
    for name in names:
        started = time.monotonic()
        try:
            getattr(test, name)()
        except Exception:
            print("FAIL %s" % name)
            traceback.print_exc()
            describe_failure()
            test.session.screenshot(failure_prefix + name)
            return 1
        print("PASS %s (%.1f s)" % (name, time.monotonic() - started))
    return 0


class InstallerTest:
    """A GUI test of the real installer against the local update service: its cases run
    in the order of CASES, and a failure tells what the program and the service saw."""

    FAILURE_PREFIX = "failure-"
    CASES = []

    def __init__(self, build, artifacts, rules):
        self.run_ = InstallerRun(build, artifacts, rules)
        self.session = self.run_.session
        self.screens = None

    def describe_failure(self):
        if self.screens is not None:
            print("program stderr tail: %s" % self.screens.program.errors[-15:])
            print("texts shown: %s" % self.screens.texts()[-10:])
        print("requests: %s" % self.run_.server.requests())

    def run(self):
        """Runs the cases; stops at the first failure. Returns the process status."""
        try:
            return run_cases(self, self.CASES, self.FAILURE_PREFIX, self.describe_failure)
        finally:
            self.run_.stop()


def test_main(make_test, path_option):
    """The command line of a GUI test script: --PATH_OPTION and --artifacts, both made
    absolute and handed to make_test; runs the test inside its own D-Bus session."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--" + path_option, required=True)
    parser.add_argument("--artifacts", required=True)
    arguments = parser.parse_args()
    enter_session()
    path = os.path.abspath(getattr(arguments, path_option))
    sys.exit(make_test(path, os.path.abspath(arguments.artifacts)).run())
