#!/usr/bin/env python3
"""How quickly the GTK program answers a screen reader in every phase, and how soon the
styled terms page is on screen.

An AT-SPI client (as a screen reader uses it) reads the texts of the program's window in a
loop while the program goes through its phases against the local update service:
the terms request (the service answers after DELAY s), the page shown, the build-log query
(the service answers after DELAY s), the download of a 500 MiB archive throttled to last
about 10 s, and the unpacking of an archive that holds one 1 GiB file. Each read's answer
time is noted under the phase it began in; a read that the program does not answer
within the client's time-out counts with the time it took, and as timed out.

A second part starts the program RUNS times against a service without delays and notes
launch → terms request, launch → stylesheet requested and launch → page drawn (the
notice block's colour seen on the screen).

--label NAME stores the figures under NAME (for example "before" or "after") in
bench/responsiveness.json and rewrites the responsiveness section of bench/results.md from
every label stored there.
"""

import argparse
import ctypes
import json
import math
import os
import shutil
import subprocess
import sys
import threading
import time


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", required=True, help="the repository")
    parser.add_argument("--build", required=True, help="a test build with TalvenInstaller and talven-devserver")
    parser.add_argument("--program", help="the GTK program to measure (default: the build's)")
    parser.add_argument("--port", type=int, default=int(os.environ.get("TALVEN_DEV_PORT", "18443")),
                        help="the build's development port")
    parser.add_argument("--runs", type=int, default=2, help="runs through the phases")
    parser.add_argument("--startup-runs", type=int, default=5, help="runs of the start-up part")
    parser.add_argument("--delay", type=int, default=3, help="seconds the service takes to answer a query")
    parser.add_argument("--timeout", type=int, default=2000, help="the AT-SPI client's time-out, ms")
    parser.add_argument("--label", help="store the figures under this label in bench/responsiveness.json")
    parser.add_argument("--baseline", metavar="LABEL=EXE",
                        help="also start EXE in the start-up part, in turns with the program; stored under LABEL")
    parser.add_argument("--only", choices=["phases", "startup", "report"],
                        help="run only one part; report: only rewrite the section of results.md from what is stored")
    return parser.parse_args()


ARGS = parse_arguments()
sys.path.insert(0, os.path.join(ARGS.root, "tests", "gui"))
import guitest  # noqa: E402  (its path is known only now)

guitest.enter_session()

BUILD = os.path.abspath(ARGS.build)
PROGRAM = os.path.abspath(ARGS.program or os.path.join(BUILD, "TalvenInstaller.app", "Contents", "MacOS",
                                                       "TalvenInstaller"))
DATA = os.path.join(BUILD, "bench-responsiveness")
SERVICE = os.path.join(DATA, "service")
SANDBOX = os.path.join(BUILD, "sandbox")
DOWNLOAD_MIB = 500
DOWNLOAD_SECONDS = 10
UNPACK_GIB = 1
READ_PAUSE = 0.01  # seconds between two reads of the client
PAGE_SHOWN_SECONDS = 3.0
PHASES = ["terms request", "page shown", "build-log query", "download", "unpacking"]
# The start-up part's two services: the terms answered at once, and after a second.
STARTUP_KINDS = [("startup", 0), ("startup_slow_terms", 1)]
STORE = os.path.join(ARGS.root, "bench", "responsiveness.json")
RESULTS = os.path.join(ARGS.root, "bench", "results.md")
SECTION_BEGIN = "<!-- responsiveness: written by bench/responsiveness.py -->"
SECTION_END = "<!-- end of responsiveness -->"


# --- the service -------------------------------------------------------------------------

def make_archive(name, payload_command):
    """A zip of a launcher bundle whose data file is made by payload_command (a shell
    command writing to $1); made once. Returns its path."""
    path = os.path.join(SERVICE, "clients", "mac", name)
    if os.path.exists(path):
        return path
    stage = os.path.join(DATA, "stage")
    resources = guitest.stage_launcher_bundle(stage)
    subprocess.run(["sh", "-c", payload_command, "sh", os.path.join(resources, "client.pak")], check=True)
    subprocess.run(["zip", "-qr", "-X", path + ".part", "TalvenLauncher.app"], cwd=stage, check=True)
    os.rename(path + ".part", path)
    shutil.rmtree(stage)
    return path


def lay_out_service():
    """The demo's terms page and stylesheet; a 500 MiB archive of random bytes (stored as
    it is: random bytes do not shrink) and an archive of one 1 GiB file of zeros (a
    megabyte packed, seconds to unpack with one output line)."""
    os.makedirs(os.path.join(SERVICE, "clients", "mac"), exist_ok=True)
    os.makedirs(os.path.join(SERVICE, "buildlogs", "mac"), exist_ok=True)
    demo = os.path.join(ARGS.root, "tools", "demo", "service")
    shutil.copy(os.path.join(demo, "terms.html"), SERVICE)
    shutil.copytree(os.path.join(demo, "css"), os.path.join(SERVICE, "css"), dirs_exist_ok=True)
    make_archive("Download.zip", 'head -c %dM /dev/urandom > "$1"' % DOWNLOAD_MIB)
    make_archive("Unpack.zip", 'head -c %dG /dev/zero > "$1"' % UNPACK_GIB)


def announce(name):
    """The build log announces clients/mac/NAME with its exact size."""
    size = os.path.getsize(os.path.join(SERVICE, "clients", "mac", name))
    with open(os.path.join(SERVICE, "buildlogs", "mac", "latest.json"), "w") as log:
        log.write('{"id": 1, "version": "9.0", "url": "%s", "bytes": %d}\n' % (name, size))
    return size


class Service:
    """The update service on the build's development port, with a rules file and a log
    that is watched for the first request of each kind."""

    def __init__(self):
        self.log = os.path.join(DATA, "requests.log")
        self.rules = os.path.join(DATA, "rules.json")
        self.set_rules({})
        open(self.log, "w").close()
        self.server = guitest.DevServer(os.path.join(BUILD, "tools", "devserver", "talven-devserver"), SERVICE,
                                        ARGS.port, os.path.join(BUILD, "devcert"), self.log, self.rules,
                                        port_wait=600.0)

    def set_rules(self, rules):
        guitest.write_rules(self.rules, rules)

    def lines(self):
        with open(self.log, encoding="utf-8") as log:
            return [line.rstrip("\n") for line in log]

    def mark(self):
        return len(self.lines())

    def requested_since(self, mark, prefix):
        return any(line.startswith("GET " + prefix) for line in self.lines()[mark:])

    def stop(self):
        self.server.stop()


# --- the AT-SPI client -------------------------------------------------------------------

class Reader:
    """Reads the texts of the program's windows over AT-SPI: the window's title and its
    labels (and the consent button's state on the terms window). Until the window's
    accessibles are known, a read asks the program for its windows instead."""

    def __init__(self, session, pid):
        self.session = session
        self.atspi = session.atspi
        self.pid = pid
        self.application = None
        self.window = None
        self.labels = []
        self.button = None

    def _find_application(self):
        for application in self.atspi.Registry.getDesktop(0):
            if application is not None and application.get_process_id() == self.pid:
                return application
        return None

    def _find_window(self, title):
        """The window named title and its labels and push button (three levels down at most:
        the web view's page is not walked); False when the program has no such window."""
        self.application.clear_cache()
        for window in self.application:
            if window is not None and window.name == title:
                labels, buttons, stack = [], [], [(window, 0)]
                while stack:
                    node, depth = stack.pop()
                    for child in node:
                        if child is None:
                            continue
                        role = child.getRoleName()
                        if role == "label":
                            labels.append(child)
                        elif role == "push button" and child.name == guitest.CONSENT_CAPTION:
                            buttons.append(child)
                        elif depth < 3 and role in ("frame", "panel", "filler", "layered pane"):
                            stack.append((child, depth + 1))
                self.window, self.labels = window, labels
                self.button = buttons[0] if buttons else None
                return True
        return False

    def read(self, title):
        """One read: (answer seconds, texts or None, consent button sensitive), or None while the program has not registered with the accessibility bus (then only
        the bus's registry was asked)."""
        if self.application is None:
            self.application = self._find_application()
            if self.application is None:
                return None
        started = time.monotonic()
        try:
            if self.window is None or self.window.name != title:
                self.window = None
                if not self._find_window(title):
                    return time.monotonic() - started, None, False
            texts = []
            for accessible in [self.window] + self.labels:
                accessible.clear_cache()
                texts.append(accessible.name)
            sensitive = False
            if self.button is not None:
                self.button.clear_cache()
                sensitive = self.button.getState().contains(self.atspi.STATE_SENSITIVE)
            return time.monotonic() - started, texts, sensitive
        except Exception:  # a time-out, or an accessible that went away
            self.window = None
            return time.monotonic() - started, None, False


# --- the phases ----------------------------------------------------------------------------

def run_phases(session, service, download):
    """One run of the program through its phases; returns {phase: [answer seconds]}.
    download true: the 500 MiB archive, throttled, with delayed queries; false: the archive
    of one 1 GiB file, whose unpacking is the phase measured."""
    guitest.clear_install(SANDBOX)
    delay_rule = {"stall": ARGS.delay} if download else {}
    name = "Download.zip" if download else "Unpack.zip"
    size = announce(name)
    service.set_rules({"/terms": delay_rule, "/api/buildlogs/mac/latest": delay_rule,
                       "/api/clients/download": {"throttle": size // DOWNLOAD_SECONDS} if download else {}})
    mark = service.mark()
    program = guitest.lay_out_installer(PROGRAM, os.path.join(DATA, "gui"))
    # HOME in the benchmark's folder: the program's run log stays there.
    running = session.start([program], {"PATH": os.path.join(DATA, "bin") + ":" + os.environ.get("PATH", ""),
                                        "HOME": os.path.join(DATA, "gui")})
    reader = Reader(session, running.process.pid)
    answers = {phase: [] for phase in PHASES}
    state = {"phase": None, "page_shown": None, "unregistered_since": None}
    unpacker = {"seen": False, "gone": False}
    watching = threading.Event()

    def watch_unpacker():
        """Notes when the program's unzip child first runs and when it has gone, apart from
        the reads, which a frozen program can hold for longer than the whole unpacking."""
        while not watching.is_set() and not unpacker["gone"]:
            running_now = guitest.has_child(running.process.pid, "unzip")
            unpacker["gone"] = unpacker["seen"] and not running_now
            unpacker["seen"] = unpacker["seen"] or running_now
            time.sleep(0.01)

    watcher = threading.Thread(target=watch_unpacker, daemon=True)
    watcher.start()

    def advance():
        """The phase changes that are seen without asking the program (the service's log,
        the unpacker's process); returns the phases entered, in order."""
        entered = []
        while True:
            phase = state["phase"]
            if phase is None and service.requested_since(mark, "/terms"):
                state["phase"] = "terms request"
            elif phase == "page shown" and service.requested_since(mark, "/api/buildlogs/"):
                state["phase"] = "build-log query"
            elif phase == "build-log query" and service.requested_since(mark, "/api/clients/download"):
                state["phase"] = "download"
            elif phase == "download" and unpacker["seen"]:
                state["phase"] = "unpacking"
            if state["phase"] == phase:
                return entered
            entered.append(state["phase"])

    consented = False
    deadline = time.monotonic() + 240
    try:
        while running.process.poll() is None and time.monotonic() < deadline:
            advance()
            if state["phase"] == "page shown" and not consented and \
                    time.monotonic() - state["page_shown"] > PAGE_SHOWN_SECONDS:
                x_window = session.x_window(guitest.TERMS_TITLE, 5)
                left, top, width, height = guitest.CONSENT_FRAME
                session.click_content(x_window, left + width // 2, top + height // 2)
                consented = True
            title = guitest.PROGRESS_TITLE if consented else guitest.TERMS_TITLE
            phase_at_start = state["phase"]
            answer = reader.read(title)
            if answer is None:
                # A program that has not registered with the accessibility bus is not there for
                # a screen reader: the wait for it counts as the first read's answer time.
                if state["phase"] is not None and state["unregistered_since"] is None:
                    state["unregistered_since"] = time.monotonic()
                time.sleep(READ_PAUSE)
                continue
            # A read that a phase began during waited for that phase: it counts under it.
            entered = advance()
            phase = entered[0] if entered else phase_at_start
            seconds, _, sensitive = answer
            if state["unregistered_since"] is not None:
                seconds = time.monotonic() - state["unregistered_since"]
                state["unregistered_since"] = None
            if phase is not None:
                answers[phase].append(seconds)
            if state["phase"] == "terms request" and sensitive:
                state["phase"], state["page_shown"] = "page shown", time.monotonic()
            if state["phase"] == "unpacking" and unpacker["gone"]:
                break
            time.sleep(READ_PAUSE)
        running.process.wait(30)
    finally:
        watching.set()
        watcher.join()
        running.stop()
        session.programs.remove(running)
    if not download:
        return {"unpacking": answers["unpacking"]}
    answers.pop("unpacking")
    return answers


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, max(0, math.ceil(share * len(ordered)) - 1))]


def summarise(runs):
    """Per phase: reads, 99th percentile and slowest answer (ms), timed-out reads."""
    figures = {}
    for phase in PHASES:
        seconds = [answer for run in runs for answer in run.get(phase, [])]
        if not seconds:
            continue
        # pyatspi gives an empty text for a call that timed out: the time tells.
        timed_out = [value for value in seconds if value * 1000 >= ARGS.timeout * 0.99]
        figures[phase] = {"reads": len(seconds), "p99_ms": 1000 * percentile(seconds, 0.99),
                          "max_ms": 1000 * max(seconds), "timed_out": len(timed_out)}
    return figures


def bench_phases(session, service):
    runs = []
    for number in range(ARGS.runs):
        for download in (True, False):
            found = run_phases(session, service, download)
            print("run %d (%s): %s" % (number + 1, "download" if download else "unpacking", {
                phase: "%d reads, slowest %s ms" % (len(values), [round(1000 * v) for v in sorted(values)[-3:]])
                for phase, values in found.items()}), flush=True)
            runs.append(found)
    guitest.clear_install(SANDBOX)
    return summarise(runs)


# --- start-up --------------------------------------------------------------------------------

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


def watch_log(service, mark, started, seen, stop):
    """Notes when the log first shows the terms request and the stylesheet request."""
    while not stop.is_set():
        for line in service.lines()[mark:]:
            for name, prefix in (("terms", "GET /terms "), ("css", "GET /css/")):
                if name not in seen and line.startswith(prefix):
                    seen[name] = time.monotonic() - started
        time.sleep(0.002)


def startup_run(session, service, pixel, program):
    """One launch: seconds to the terms request, to the stylesheet requested, to the page drawn."""
    installed = guitest.lay_out_installer(program, os.path.join(DATA, "gui"))
    seen, stop = {}, threading.Event()
    mark = service.mark()
    started = time.monotonic()
    watcher = threading.Thread(target=watch_log, args=(service, mark, started, seen, stop), daemon=True)
    watcher.start()
    running = session.start([installed], {"HOME": os.path.join(DATA, "gui")})  # its run log stays here
    try:
        window = session.x_window(guitest.TERMS_TITLE, 60)
        origin = guitest.content_origin(session, window)
        guitest.wait_until(lambda: guitest.near_colour(pixel.colour(origin[0] + 300, origin[1] + 5),
                                                       guitest.NOTICE_COLOUR),
                           60, interval=0.005, what="the terms page drawn")
        seen["drawn"] = time.monotonic() - started
        guitest.wait_until(lambda: "css" in seen, 10, what="the stylesheet requested")
    finally:
        stop.set()
        watcher.join()
        running.stop()
        session.programs.remove(running)
    return seen


def bench_startup(session, service, programs, terms_delay):
    """Medians of launch → terms request, → stylesheet requested, → page drawn, per program
    (label, executable); the programs take turns, run after run. terms_delay: seconds the
    service takes to answer the terms request (0: at once)."""
    service.set_rules({"/terms": {"stall": terms_delay}} if terms_delay else {})
    pixel = ScreenPixel(session.display)
    rows = {label: [] for label, _ in programs}
    try:
        for number in range(ARGS.startup_runs):
            for label, program in (programs if number % 2 == 0 else list(reversed(programs))):
                seen = startup_run(session, service, pixel, program)
                print("start-up run %d, %s, terms answer after %d s: terms request %.3f s, stylesheet %.3f s, "
                      "page drawn %.3f s" % (number + 1, label, terms_delay, seen.get("terms", math.nan), seen["css"],
                                             seen["drawn"]), flush=True)
                rows[label].append(seen)
    finally:
        pixel.close()
    return {label: {name: sorted(row[name] for row in found)[len(found) // 2] for name in ("terms", "css", "drawn")}
            | {"runs": len(found)} for label, found in rows.items()}


# --- the report ------------------------------------------------------------------------------

def section(store):
    """The Markdown section of results.md, from every label stored ("_findings": lines of
    what the figures showed, kept by hand)."""
    labels = [label for label in store if not label.startswith("_")]
    lines = [SECTION_BEGIN, "## The window answers in every phase (AT-SPI)", "",
             "Produced by `bench/responsiveness.py` (methods: bench/methods.md). Answer times of an AT-SPI "
             "client reading the window's title and label texts in a loop; a read the program did not answer "
             "within the client's time-out counts with the time it took. Target: slowest answer ≤ 100 ms in "
             "every phase.", "",
             "| phase | " + " | ".join("%s: reads, p99, slowest, timed out" % label for label in labels) + " |",
             "|---|" + "---|" * len(labels)]
    for phase in PHASES:
        cells = []
        for label in labels:
            figure = store[label].get("phases", {}).get(phase)
            cells.append("%d, %.1f ms, **%.1f ms**, %d" % (figure["reads"], figure["p99_ms"], figure["max_ms"],
                                                           figure["timed_out"]) if figure else "–")
        lines.append("| %s | %s |" % (phase, " | ".join(cells)))
    for key, delay in STARTUP_KINDS:
        lines += ["", "| start-up, terms answered %s, median | " % ("at once" if not delay else "after %d s" % delay)
                  + " | ".join(labels) + " |", "|---|" + "---|" * len(labels)]
        for name, text in (("terms", "launch → terms request"), ("css", "launch → stylesheet requested"),
                           ("drawn", "launch → styled page drawn")):
            cells = []
            for label in labels:
                startup = store[label].get(key)
                cells.append("%.3f s (%d runs)" % (startup[name], startup["runs"]) if startup else "–")
            lines.append("| %s | %s |" % (text, " | ".join(cells)))
    lines += ["", "Measured: " + ", ".join("%s on %s" % (label, store[label]["date"]) for label in labels) + "."]
    lines += [""] + store["_findings"] if store.get("_findings") else []
    lines.append(SECTION_END)
    return "\n".join(lines)


def write_section(store):
    """Replaces the responsiveness section of results.md (or appends it)."""
    with open(RESULTS, encoding="utf-8") as results:
        text = results.read()
    fresh = section(store)
    if SECTION_BEGIN in text and SECTION_END in text:
        head, rest = text.split(SECTION_BEGIN, 1)
        text = head + fresh + rest.split(SECTION_END, 1)[1]
    else:
        text = text.rstrip("\n") + "\n\n" + fresh + "\n"
    with open(RESULTS, "w", encoding="utf-8") as results:
        results.write(text)


def main():
    if ARGS.only == "report":
        with open(STORE, encoding="utf-8") as stored:
            write_section(json.load(stored))
        return
    os.makedirs(os.path.join(DATA, "bin"), exist_ok=True)
    with open(os.path.join(DATA, "bin", "open"), "w") as fake:
        fake.write("#!/bin/sh\nexit 0\n")
    os.chmod(os.path.join(DATA, "bin", "open"), 0o755)
    lay_out_service()
    service = Service()
    session = guitest.GuiSession(os.path.join(DATA, "artifacts"))
    session.atspi.setTimeout(ARGS.timeout, ARGS.timeout)
    label = ARGS.label or "program"
    programs = [(label, PROGRAM)]
    if ARGS.baseline:
        programs.append(tuple(ARGS.baseline.split("=", 1)))
    figures = {name: {} for name, _ in programs}
    try:
        if ARGS.only in (None, "phases"):
            figures[label]["phases"] = bench_phases(session, service)
        if ARGS.only in (None, "startup"):
            for key, delay in STARTUP_KINDS:
                for name, found in bench_startup(session, service, programs, delay).items():
                    figures[name][key] = found
    finally:
        session.stop()
        service.stop()
    print(json.dumps(figures, indent=1))
    if ARGS.label:
        store = {}
        if os.path.exists(STORE):
            with open(STORE, encoding="utf-8") as stored:
                store = json.load(stored)
        for name, found in figures.items():
            store.setdefault(name, {}).update(found)
            store[name]["date"] = time.strftime("%Y-%m-%d %H:%M")
        with open(STORE, "w", encoding="utf-8") as out:
            json.dump(store, out, indent=1, ensure_ascii=False)
            out.write("\n")
        write_section(store)


main()
