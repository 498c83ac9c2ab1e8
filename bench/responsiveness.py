#!/usr/bin/env python3
"""How quickly the GTK program answers a screen reader in every phase, and how soon the
styled terms page is on screen.

An AT-SPI client (as a screen reader uses it) reads the program's window in a loop while
the program goes through its phases against the local update service. A whole read is
what a screen reader does on a look at the window: the window's name and state, every
label's text, the progress bar's value and the consent button's state; each of those
calls is a single request, timed on its own. The phases: start-up (no window of ours yet),
the terms request (the service answers after DELAY s), the terms page shown while the
program waits for the consent (the reference: the program idles in its event loop), the
build-log query (the service answers after DELAY s), the download of a 512 MiB archive at
full speed, the unpacking (of that archive, and in a second run of one 1 GiB file of
zeros: a megabyte packed, seconds of unzip with one output line), the pauses after the
installed line, the exit (no window of ours any more) and, in a third run, the error box
(the service refuses the terms). A read that the program does not answer within the
client's time-out counts with the time it took, and as timed out. A read that finds no
window of ours asks the accessibility registry for every application; the slowest
application it waited for is noted with its process name.

Targets: a single request's p99 at most 20 ms; a whole read's p95 in every phase at most
1.5 times that of the terms page shown, in the same run. Maxima are reported, not judged.

A second part starts the program RUNS times against a service without delays and notes
launch → terms request, launch → stylesheet requested and launch → page drawn (the
notice block's colour seen on the screen).

--label NAME stores the figures under NAME (for example "before" or "after") in
bench/responsiveness.json and rewrites the responsiveness section of bench/results.md from
every label stored there.
"""

import json
import math
import os
import statistics
import shutil
import subprocess
import threading
import time

import gui_bench


def own_arguments(parser):
    parser.add_argument("--runs", type=int, default=2, help="runs through the phases")
    parser.add_argument("--startup-runs", type=int, default=5, help="runs of the start-up part")
    parser.add_argument("--delay", type=int, default=3, help="seconds the service takes to answer a query")
    parser.add_argument("--timeout", type=int, default=2000, help="the AT-SPI client's time-out, ms")
    parser.add_argument("--label", help="store the figures under this label in bench/responsiveness.json")
    parser.add_argument("--baseline", metavar="LABEL=EXE",
                        help="also start EXE in the start-up part, in turns with the program; stored under LABEL")
    parser.add_argument("--only", choices=["phases", "startup", "report"],
                        help="run only one part; report: only rewrite the section of results.md from what is stored")


ARGS, guitest, BUILD, PROGRAM = gui_bench.parse_gui_arguments(__doc__, own_arguments)
DATA = os.path.join(BUILD, "bench-responsiveness")
SERVICE = os.path.join(DATA, "service")
SANDBOX = os.path.join(BUILD, "sandbox")
DOWNLOAD_MIB = 512
UNPACK_GIB = 1
READ_PAUSE = 0.01  # seconds between two reads of the client
PAGE_SHOWN_SECONDS = 3.0
ERROR_BOX_SECONDS = 3.0
REFERENCE = "terms shown"
PHASES = ["start-up", "terms request", REFERENCE, "build-log query", "download", "unpacking", "pauses", "exit",
          "error box"]
ERROR_TITLE = "오류"
INSTALLED_SUFFIX = " 설치 완료"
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
    """The demo's terms page and stylesheet; a 512 MiB archive of random bytes (stored as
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

def process_name(pid):
    try:
        with open("/proc/%d/comm" % pid) as comm:
            return comm.read().strip()
    except OSError:
        return "pid %d (gone)" % pid


class Reader:
    """Reads the program's window over AT-SPI: the window's name and state, its labels'
    texts, the progress bar's value and the consent button's state, each call timed."""

    def __init__(self, session, pid):
        self.session = session
        self.atspi = session.atspi
        self.pid = pid
        self.application = None
        self.window = None
        self.labels = []
        self.bars = []
        self.button = None
        self.singles = []  # seconds of each call of the last read
        self.slowest_other = None  # (seconds, process name) of the slowest application asked

    def _timed(self, call):
        started = time.monotonic()
        try:
            return call()
        finally:
            self.singles.append(time.monotonic() - started)

    def _find_application(self):
        """Ours among the registry's applications; notes the slowest one asked."""
        desktop = self.atspi.Registry.getDesktop(0)
        count = self._timed(lambda: desktop.childCount)
        found = None
        for index in range(count):
            application = self._timed(lambda: desktop.getChildAtIndex(index))
            if application is None:
                continue
            started = time.monotonic()
            pid = self._timed(application.get_process_id)
            took = time.monotonic() - started
            if pid == self.pid:
                found = application
            if self.slowest_other is None or took > self.slowest_other[0]:
                self.slowest_other = (took, process_name(pid) + (" (ours)" if pid == self.pid else ""))
        return found

    def _find_window(self, title):
        """The window named title (the alert, for the error box) with its labels, progress
        bars and push button (six levels down at most: the web view's page is not walked);
        False when there is none."""
        self.application.clear_cache()
        for window in self._timed(lambda: list(self.application)):
            # The error box has no name of its own: it is the application's alert.
            if window is not None and (self._timed(lambda: window.name) == title or
                                       title == ERROR_TITLE and self._timed(window.getRoleName) == "alert"):
                labels, bars, buttons, stack = [], [], [], [(window, 0)]
                while stack:
                    node, depth = stack.pop()
                    for child in self._timed(lambda: list(node)):
                        if child is None:
                            continue
                        role = self._timed(child.getRoleName)
                        if role == "label":
                            labels.append(child)
                        elif role == "progress bar":
                            bars.append(child)
                        elif role == "push button" and child.name in (guitest.CONSENT_CAPTION, "OK", "_OK"):
                            buttons.append(child)
                        elif depth < 6 and role in ("frame", "dialog", "alert", "panel", "filler", "layered pane",
                                                    "box"):
                            stack.append((child, depth + 1))
                self.window, self.labels, self.bars = window, labels, bars
                self.button = buttons[0] if buttons else None
                return True
        return False

    def read(self, title):
        """One whole read: (seconds, texts or None); texts None when no window of that title
        (or no application of ours) answered. The calls' own times are in singles."""
        self.singles = []
        self.slowest_other = None
        started = time.monotonic()
        try:
            if self.application is None:
                self.application = self._find_application()
                if self.application is None:
                    return time.monotonic() - started, None
            if self.window is None or (self.window.name != title and title != ERROR_TITLE):
                self.window = None
                if not self._find_window(title):
                    return time.monotonic() - started, None
            texts = []
            self.window.clear_cache()
            texts.append(self._timed(lambda: self.window.name))
            states = self._timed(self.window.getState)
            texts.append(states.contains(self.atspi.STATE_ACTIVE))
            for label in self.labels:
                label.clear_cache()
                texts.append(self._timed(lambda: label.name))
            for bar in self.bars:
                bar.clear_cache()
                texts.append(self._timed(lambda: bar.queryValue().currentValue))
            if self.button is not None:
                self.button.clear_cache()
                texts.append(self._timed(self.button.getState).contains(self.atspi.STATE_SENSITIVE))
            return time.monotonic() - started, texts
        except Exception:  # a time-out, or an accessible that went away
            self.window = None
            self.application = None
            return time.monotonic() - started, None

    def consent_enabled(self, texts):
        return texts is not None and self.button is not None and texts[-1] is True


# --- the phases ----------------------------------------------------------------------------

def run_phases(session, service, kind):
    """One run of the program through its phases; returns {phase: {"whole": [seconds],
    "single": [seconds], "others": [(seconds, name)]}}. kind "download": the 512 MiB
    archive, with delayed queries; "unpack": the archive of one 1 GiB file; "error": the
    service refuses the terms, and the error box is read."""
    guitest.clear_install(SANDBOX)
    delay_rule = {"stall": ARGS.delay} if kind == "download" else {}
    size = announce("Download.zip" if kind == "download" else "Unpack.zip")
    del size
    terms_rule = {"status": 500} if kind == "error" else delay_rule
    service.set_rules({"/terms": terms_rule, "/api/buildlogs/mac/latest": delay_rule})
    mark = service.mark()
    program = guitest.lay_out_installer(PROGRAM, os.path.join(DATA, "gui"))
    # HOME in the benchmark's folder: the program's run log stays there.
    running = session.start([program], {"PATH": os.path.join(DATA, "bin") + ":" + os.environ.get("PATH", ""),
                                        "HOME": os.path.join(DATA, "gui")})
    reader = Reader(session, running.process.pid)
    answers = {phase: {"whole": [], "single": [], "others": []} for phase in PHASES}
    state = {"phase": "start-up", "shown_at": None, "window_seen": False, "error_seen_at": None}
    unpacker = {"seen": False, "gone": False}
    watching = threading.Event()

    def watch_unpacker():
        """Notes when the program's unzip child first runs and when it has gone, apart from
        the reads, which a frozen program can hold for longer than the whole unpacking."""
        while not watching.is_set() and not unpacker["gone"]:
            running_now = guitest.has_unpacker(running.process.pid)
            unpacker["gone"] = unpacker["seen"] and not running_now
            unpacker["seen"] = unpacker["seen"] or running_now
            time.sleep(0.01)

    watcher = threading.Thread(target=watch_unpacker, daemon=True)
    watcher.start()

    def advance():
        """The phase changes seen without asking the program (the service's log, the
        unpacker's process); returns the phases entered, in order."""
        entered = []
        while True:
            phase = state["phase"]
            if phase == "start-up" and service.requested_since(mark, "/terms"):
                state["phase"] = "terms request"
            elif phase == REFERENCE and service.requested_since(mark, "/api/buildlogs/"):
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
            if state["phase"] == REFERENCE and not consented and \
                    time.monotonic() - state["shown_at"] > PAGE_SHOWN_SECONDS:
                x_window = session.x_window(guitest.TERMS_TITLE, 5)
                left, top, width, height = guitest.CONSENT_FRAME
                session.click_content(x_window, left + width // 2, top + height // 2)
                consented = True
            if kind == "error" and state["phase"] == "terms request":
                title = ERROR_TITLE
            else:
                title = guitest.PROGRESS_TITLE if consented else guitest.TERMS_TITLE
            phase_at_start = state["phase"]
            seconds, texts = reader.read(title)
            # A read that a phase began during waited for that phase: it counts under it.
            entered = advance()
            phase = entered[0] if entered else phase_at_start
            if texts is None and state["window_seen"] and phase not in ("terms request", "error box"):
                phase = "exit"  # no window of ours any more
            if texts is not None:
                state["window_seen"] = True
                if kind == "error" and title == ERROR_TITLE:
                    phase = "error box"
                    state["error_seen_at"] = state["error_seen_at"] or time.monotonic()
                elif title == guitest.PROGRESS_TITLE and any(str(t).endswith(INSTALLED_SUFFIX) for t in texts):
                    phase = "pauses"
            answers[phase]["whole"].append(seconds)
            answers[phase]["single"] += reader.singles
            if texts is None and reader.slowest_other is not None:
                answers[phase]["others"].append(reader.slowest_other)
            if state["phase"] == "terms request" and reader.consent_enabled(texts):
                state["phase"], state["shown_at"] = REFERENCE, time.monotonic()
            if state["error_seen_at"] and time.monotonic() - state["error_seen_at"] > ERROR_BOX_SECONDS:
                break
            time.sleep(READ_PAUSE)
        if kind != "error":
            running.process.wait(30)
    finally:
        watching.set()
        watcher.join()
        running.stop()
        session.programs.remove(running)
    return answers


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, max(0, math.ceil(share * len(ordered)) - 1))]


def summarise(runs):
    """Per phase: reads, single requests' p99, whole reads' median, p95 and slowest (ms),
    the p95's ratio to the reference phase's, timed-out reads, and the slowest other
    application a read without our window waited for."""
    figures = {}
    reference = [value for run in runs for value in run[REFERENCE]["whole"]]
    reference_p95 = percentile(reference, 0.95) if reference else float("nan")
    for phase in PHASES:
        whole = [value for run in runs for value in run[phase]["whole"]]
        single = [value for run in runs for value in run[phase]["single"]]
        others = [value for run in runs for value in run[phase]["others"]]
        if not whole:
            continue
        # pyatspi gives an empty text for a call that timed out: the time tells.
        timed_out = [value for value in single if value * 1000 >= ARGS.timeout * 0.99]
        figures[phase] = {"reads": len(whole), "requests": len(single),
                          "single_p99_ms": 1000 * percentile(single, 0.99) if single else float("nan"),
                          "single_max_ms": 1000 * max(single) if single else float("nan"),
                          "median_ms": 1000 * statistics.median(whole), "p95_ms": 1000 * percentile(whole, 0.95),
                          "max_ms": 1000 * max(whole), "ratio": percentile(whole, 0.95) / reference_p95,
                          "timed_out": len(timed_out)}
        if others:
            slowest = max(others)
            figures[phase]["slowest_other"] = "%.0f ms (%s)" % (1000 * slowest[0], slowest[1])
    return figures


def bench_phases(session, service):
    runs = []
    for number in range(ARGS.runs):
        for kind in ("download", "unpack", "error"):
            found = run_phases(session, service, kind)
            print("run %d (%s): %s" % (number + 1, kind, {
                phase: "%d reads, slowest %s ms" % (len(values["whole"]),
                                                    [round(1000 * v) for v in sorted(values["whole"])[-3:]])
                for phase, values in found.items() if values["whole"]}), flush=True)
            runs.append(found)
    guitest.clear_install(SANDBOX)
    figures = summarise(runs)
    print(json.dumps(figures, indent=1, ensure_ascii=False))
    return figures


# --- start-up --------------------------------------------------------------------------------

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
    pixel = guitest.ScreenPixel(session.display)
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

OLD_PHASES = ["terms request", "page shown", "build-log query", "download", "unpacking"]


def whole_read_labels(store):
    """The labels measured with whole reads and single requests; the others are earlier
    measurements of the window's texts alone."""
    return [label for label in store if not label.startswith("_")
            and any("p95_ms" in figure for figure in store[label].get("phases", {}).values())]


def section(store):
    """The Markdown section of results.md, from every label stored ("_findings": lines of
    what the figures showed, kept by hand)."""
    labels = whole_read_labels(store)
    earlier = [label for label in store if not label.startswith("_") and label not in labels and
               store[label].get("phases")]
    lines = [SECTION_BEGIN, "## The window answers in every phase (AT-SPI)", "",
             "Produced by `bench/responsiveness.py` (methods: bench/methods.md). A whole read is a screen "
             "reader's look at the window: its name and state, every label, the progress bar's value, the "
             "consent button's state; each of those calls is a single request. A read the program did not "
             "answer within the client's time-out counts with the time it took. Targets: single requests' p99 "
             "≤ 20 ms; a whole read's p95 in every phase ≤ 1.5 × that of the terms page shown (the program "
             "idle in its event loop, waiting for the consent), measured in the same runs. Maxima are the "
             "scheduler's on a shared machine: reported, not judged.", ""]
    for label in labels:
        lines += ["| %s: phase | reads | single p99 | whole median | whole p95 | p95 ÷ terms shown | whole max | "
                  "timed out | slowest application asked (no window of ours) |" % label,
                  "|---|---|---|---|---|---|---|---|---|"]
        for phase in PHASES:
            figure = store[label]["phases"].get(phase)
            if not figure:
                continue
            lines.append("| %s | %d | %.1f ms | %.1f ms | %.1f ms | %.2f | %.1f ms | %d | %s |" % (
                phase, figure["reads"], figure["single_p99_ms"], figure["median_ms"], figure["p95_ms"],
                figure["ratio"], figure["max_ms"], figure["timed_out"], figure.get("slowest_other", "")))
        lines.append("")
    if earlier:
        lines += ["Earlier measurements (texts of the window only; p99 and slowest answer):", "",
                  "| phase | " + " | ".join(earlier) + " |", "|---|" + "---|" * len(earlier)]
        for phase in OLD_PHASES:
            cells = []
            for label in earlier:
                figure = store[label].get("phases", {}).get(phase)
                cells.append("%d, %.1f ms, **%.1f ms**, %d" % (figure["reads"], figure["p99_ms"], figure["max_ms"],
                                                               figure["timed_out"]) if figure else "–")
            lines.append("| %s | %s |" % (phase, " | ".join(cells)))
        lines.append("")
    startup_labels = [label for label in store if not label.startswith("_") and store[label].get("startup")]
    for key, delay in STARTUP_KINDS:
        lines += ["| start-up, terms answered %s, median | " % ("at once" if not delay else "after %d s" % delay)
                  + " | ".join(startup_labels) + " |", "|---|" + "---|" * len(startup_labels)]
        for name, text in (("terms", "launch → terms request"), ("css", "launch → stylesheet requested"),
                           ("drawn", "launch → styled page drawn")):
            cells = []
            for label in startup_labels:
                startup = store[label].get(key)
                cells.append("%.3f s (%d runs)" % (startup[name], startup["runs"]) if startup else "–")
            lines.append("| %s | %s |" % (text, " | ".join(cells)))
        lines.append("")
    measured = [label for label in store if not label.startswith("_")]
    lines += ["Measured: " + ", ".join("%s on %s" % (label, store[label]["date"]) for label in measured) + "."]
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
    try:
        session = guitest.GuiSession(os.path.join(DATA, "artifacts"))
    except BaseException:
        service.stop()  # or it keeps the port, and the next run meets it
        raise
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
