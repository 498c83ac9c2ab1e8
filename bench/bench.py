#!/usr/bin/env python3
"""Benchmarks of the installer against its peers, side by side in one run.

Every figure comes from the same local update service (talven-devserver on
localhost:18443, TLS on loopback) serving the same files to the program and to its peer
(curl for the download, unzip for the unpacking). The scripted program (no display, same
flow, service and installation code) serves the download, unpacking and memory figures;
the GTK program under Xvfb serves the idle and start-up figures. Writes bench/results.md.
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import threading
import time

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
BIG_MIB = 500
SMALL_FILES = 5000
SAMPLE_PERIOD = 0.005  # seconds between two looks at a running process
CONSENT_SCRIPT = "wait window\nwait control\nwait window\nwait window\n"
DOWNLOAD_START = '"다운로드 시작"'
INSTALLING = ' 설치 중.."'
INSTALLED = ' 설치 완료"'


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--root", required=True, help="the repository")
    parser.add_argument("--build", required=True, help="the Release test build")
    parser.add_argument("--runs", type=int, default=5, help="runs per figure")
    parser.add_argument("--big-runs", type=int, default=5, help="runs of the 500 MiB download")
    parser.add_argument("--port", type=int, default=int(os.environ.get("TALVEN_DEV_PORT", "18443")),
                        help="the development port the build was configured with (default: $TALVEN_DEV_PORT or 18443)")
    parser.add_argument("--no-run-log", action="store_true",
                        help="the scripted program's HOME a folder that does not exist, so it keeps no run log")
    parser.add_argument("--only", choices=["download", "unpack", "gui"], action="append",
                        help="run only these parts (repeatable); results.md is written only for a full run")
    return parser.parse_args()


ARGS = parse_arguments()
PORT = ARGS.port
HOST = "https://localhost:%d" % PORT
sys.path.insert(0, os.path.join(ARGS.root, "tests", "gui"))
import guitest  # noqa: E402  (its path is known only now)

guitest.enter_session()  # the GTK part reads the screen through this session's AT-SPI bus

BUILD = os.path.abspath(ARGS.build)  # its files are also named from other folders
DATA = os.path.join(BUILD, "bench-data")
CERT = os.path.join(BUILD, "devcert", "cert.pem")
SANDBOX = os.path.join(BUILD, "sandbox")
ARCHIVE_PATH = os.path.join(SANDBOX, "tmp", "TALVEN.zip")
SERVICE = os.path.join(DATA, "service")
RUN = os.path.join(DATA, "run")


# --- processes ---------------------------------------------------------------------------

def process_times(pid):
    """(own user+system, waited children's user+system) in seconds, from /proc/PID/stat."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS, (int(fields[13]) + int(fields[14])) / CLOCK_TICKS


def scheduled_seconds(pid):
    """Time on a processor of the process's present threads, in seconds (nanosecond counts)."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as stat:
                total += int(stat.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass  # the thread ended meanwhile
    return total / 1e9


def memory_kib(pid):
    """(VmRSS, VmHWM) in KiB."""
    values = {}
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(("VmRSS:", "VmHWM:")):
                values[line.split(":")[0]] = int(line.split()[1])
    return values["VmRSS"], values["VmHWM"]


def sample(pid):
    """One look at a running process; None when it has gone."""
    try:
        own, children = process_times(pid)
        rss, hwm = memory_kib(pid)
        return {"t": time.monotonic(), "cpu": own, "children": children, "sched": scheduled_seconds(pid),
                "rss": rss, "hwm": hwm}
    except (FileNotFoundError, ProcessLookupError, KeyError, IndexError):
        return None


def reap(process, on_sample=None, timeout=180.0):
    """Waits for a started process, looking at it every SAMPLE_PERIOD (on_sample gets each
    look); returns (wall seconds since start, resource usage of it and its waited children)."""
    deadline = time.monotonic() + timeout
    while True:
        pid, status, usage = os.wait4(process.pid, os.WNOHANG)
        if pid == process.pid:
            process.returncode = os.waitstatus_to_exitcode(status)
            return time.monotonic(), usage
        if time.monotonic() > deadline:
            process.kill()
        if on_sample is not None:
            look = sample(process.pid)
            if look is not None:
                on_sample(look)
        time.sleep(SAMPLE_PERIOD)


def median(values):
    return statistics.median(values) if values else float("nan")


def run_quiet(argv, **kwargs):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, **kwargs)


# --- the files served --------------------------------------------------------------------

def make_big_archive(path):
    """A stored zip (no compression) of a bundle with one 500 MiB data file; made once."""
    if os.path.exists(path):
        return
    stage = os.path.join(DATA, "stage-big")
    resources = guitest.stage_launcher_bundle(stage)
    run_quiet(["sh", "-c", "head -c %dM /dev/urandom > '%s'" % (BIG_MIB, os.path.join(resources, "client.pak"))])
    run_quiet(["zip", "-0", "-qr", "-X", path + ".part", "TalvenLauncher.app"], cwd=stage)
    os.rename(path + ".part", path)
    shutil.rmtree(stage)


def make_small_archive(path):
    """A deflated zip of a bundle with 5,000 small text files in 50 folders; made once."""
    if os.path.exists(path):
        return
    stage = os.path.join(DATA, "stage-small")
    resources = guitest.stage_launcher_bundle(stage)
    words = ["talven", "client", "data", "page", "index", "asset", "string", "value", "table", "font"]
    generator = random.Random(8)
    for number in range(SMALL_FILES):
        folder = os.path.join(resources, "d%02d" % (number % 50))
        os.makedirs(folder, exist_ok=True)
        text = " ".join(generator.choice(words) + str(generator.randrange(1000))
                        for _ in range(generator.randrange(20, 400)))
        with open(os.path.join(folder, "f%04d.txt" % number), "w") as out:
            out.write(text + "\n")
    run_quiet(["zip", "-qr", "-X", path + ".part", "TalvenLauncher.app"], cwd=stage)
    os.rename(path + ".part", path)
    shutil.rmtree(stage)


def lay_out_service():
    """The service folder: the demo's terms page and stylesheet and the two archives."""
    os.makedirs(os.path.join(SERVICE, "clients", "mac"), exist_ok=True)
    os.makedirs(os.path.join(SERVICE, "buildlogs", "mac"), exist_ok=True)
    demo = os.path.join(ARGS.root, "tools", "demo", "service")
    shutil.copy(os.path.join(demo, "terms.html"), SERVICE)
    shutil.copytree(os.path.join(demo, "css"), os.path.join(SERVICE, "css"), dirs_exist_ok=True)
    make_big_archive(os.path.join(SERVICE, "clients", "mac", "Big.zip"))
    make_small_archive(os.path.join(SERVICE, "clients", "mac", "Small.zip"))


def announce(name):
    """Makes the build log announce clients/mac/NAME with its exact size; returns its path."""
    path = os.path.join(SERVICE, "clients", "mac", name)
    with open(os.path.join(SERVICE, "buildlogs", "mac", "latest.json"), "w") as log:
        log.write('{"id": 1, "version": "9.0", "url": "%s", "bytes": %d}\n' % (name, os.path.getsize(path)))
    return path


def download_url(name):
    return HOST + "/api/clients/download?file_path=mac%2F" + name


# --- the scripted program ----------------------------------------------------------------

def lay_out_scripted_program():
    """The scripted program in its bundle beside dev.txt, and an "open" that does nothing."""
    folder = os.path.join(DATA, "Installer")
    macos = os.path.join(folder, "TalvenInstallerScripted.app", "Contents", "MacOS")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(macos)
    program = os.path.join(macos, "TalvenInstallerScripted")
    shutil.copy2(os.path.join(BUILD, "TalvenInstallerScripted.app", "Contents", "MacOS", "TalvenInstallerScripted"),
                 program)
    open(os.path.join(folder, "dev.txt"), "w").close()
    bin_folder = os.path.join(DATA, "bin")
    os.makedirs(bin_folder, exist_ok=True)
    with open(os.path.join(bin_folder, "open"), "w") as fake:
        fake.write("#!/bin/sh\nexit 0\n")
    os.chmod(os.path.join(bin_folder, "open"), 0o755)
    return program


def clear_install():
    guitest.clear_install(SANDBOX)


def run_scripted(program):
    """Runs a first installation with the scripted toolkit, looking at the process while it
    runs. Returns the looks taken when the transcript first showed the download start, the
    installing line and the installed line, the transcript's stamps of those lines (ms), the
    highest resident size seen between the first two, and the exit status."""
    os.makedirs(RUN, exist_ok=True)
    script = os.path.join(RUN, "script")
    transcript = os.path.join(RUN, "transcript")
    with open(script, "w") as out:
        out.write(CONSENT_SCRIPT)
    if os.path.exists(transcript):
        os.remove(transcript)
    # The transcript's stamps time the spans: on the system's clock, not the scripted one.
    env = {"PATH": os.path.join(DATA, "bin") + ":/usr/bin:/bin", "TALVEN_SCRIPT": script,
           "TALVEN_TRANSCRIPT": transcript, "TALVEN_SYSTEM_CLOCK": "1",
           "HOME": os.path.join(RUN, "no-home") if ARGS.no_run_log else RUN}
    found = {"looks": {}, "stamps": {}, "peak_rss": 0}
    reader = {"offset": 0, "rest": ""}

    def on_sample(look):
        try:
            with open(transcript, encoding="utf-8") as text:
                text.seek(reader["offset"])
                fresh = text.read()
                reader["offset"] = text.tell()
        except FileNotFoundError:
            return
        lines = (reader["rest"] + fresh).split("\n")
        reader["rest"] = lines.pop()
        for line in lines:
            for name, marker in (("start", DOWNLOAD_START), ("installing", INSTALLING), ("installed", INSTALLED)):
                if name not in found["stamps"] and line.endswith(marker):
                    found["stamps"][name] = float(line.split(" ", 1)[0])
                    found["looks"][name] = look
        if "start" in found["looks"] and "installing" not in found["looks"]:
            found["peak_rss"] = max(found["peak_rss"], look["rss"])

    process = subprocess.Popen([program], env=env, cwd="/", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    reap(process, on_sample)
    on_sample(None)  # lines written after the last look; their looks are missing
    found["status"] = process.returncode
    with open(transcript, encoding="utf-8") as text:
        for line in text:
            for name, marker in (("start", DOWNLOAD_START), ("installing", INSTALLING), ("installed", INSTALLED)):
                if line.rstrip("\n").endswith(marker):
                    found["stamps"].setdefault(name, float(line.split(" ", 1)[0]))
    return found


def run_peer(argv):
    """Runs a peer command; returns (wall seconds, processor seconds, peak resident KiB)."""
    started = time.monotonic()
    process = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ended, usage = reap(process, lambda look: None)
    if process.returncode != 0:
        raise RuntimeError("%s failed with status %d" % (argv[0], process.returncode))
    return ended - started, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


# --- 1, 2, 5: the download ---------------------------------------------------------------

def bench_download(program, runs):
    archive = announce("Big.zip")
    url = download_url("Big.zip")
    peer_file = os.path.join(SANDBOX, "tmp", "curl.zip")
    os.makedirs(os.path.dirname(peer_file), exist_ok=True)  # a fresh build has no sandbox yet
    run_peer(["curl", "--cacert", CERT, "-s", "-o", peer_file, url])  # warms the service's file cache
    rows = []
    for number in range(runs):
        row = {}
        for who in (("program", "peer") if number % 2 == 0 else ("peer", "program")):
            clear_install()
            if os.path.exists(peer_file):
                os.remove(peer_file)
            os.sync()  # the last run's written data is not flushed during this one
            if who == "peer":
                row["peer"] = run_peer(["curl", "--cacert", CERT, "-s", "-o", peer_file, url])
                if os.path.getsize(peer_file) != os.path.getsize(archive):
                    raise RuntimeError("curl fetched a file of the wrong size")
            else:
                found = run_scripted(program)
                looks, stamps = found["looks"], found["stamps"]
                if not {"start", "installing"} <= looks.keys() or "installed" not in stamps:
                    raise RuntimeError("the program's run did not download and install: %r" % stamps)
                row["wall"] = (stamps["installing"] - stamps["start"]) / 1000
                row["cpu"] = looks["installing"]["cpu"] - looks["start"]["cpu"]
                row["rss_before"] = looks["start"]["rss"]
                row["hwm"] = looks["installing"]["hwm"]
                row["peak_rss"] = found["peak_rss"]
        print("download run %d: program %.3f s, %.2f s cpu; curl %.3f s, %.2f s cpu; rss %d -> peak %d (HWM %d) KiB"
              % (number + 1, row["wall"], row["cpu"], row["peer"][0], row["peer"][1], row["rss_before"],
                 row["peak_rss"], row["hwm"]), flush=True)
        rows.append(row)
    clear_install()
    if os.path.exists(peer_file):
        os.remove(peer_file)
    return rows


# --- 3: the unpacking --------------------------------------------------------------------

def bench_unpack(program, runs):
    archive = announce("Small.zip")
    peer_folder = os.path.join(SANDBOX, "unzip-peer")
    rows = []
    for number in range(runs):
        row = {}
        for who in (("program", "peer", "piped") if number % 2 == 0 else ("piped", "peer", "program")):
            clear_install()
            shutil.rmtree(peer_folder, ignore_errors=True)
            os.makedirs(peer_folder)
            os.sync()
            if who == "peer":
                row["peer"] = run_peer(["unzip", archive, "-d", peer_folder])
            elif who == "piped":  # its report read through a pipe, as the installer reads it
                row["piped"] = run_peer(["sh", "-c", 'unzip "$0" -d "$1" | cat', archive, peer_folder])
            else:
                # The archive is downloaded first (a few MiB): an archive merely put in place
                # is not reused without the record of a download.
                found = run_scripted(program)
                looks, stamps = found["looks"], found["stamps"]
                if not {"installing", "installed"} <= looks.keys():
                    raise RuntimeError("the program's run did not install: %r" % stamps)
                row["wall"] = (stamps["installed"] - stamps["installing"]) / 1000
                row["own"] = looks["installed"]["sched"] - looks["installing"]["sched"]
                row["own_ticks"] = looks["installed"]["cpu"] - looks["installing"]["cpu"]
                row["child"] = looks["installed"]["children"] - looks["installing"]["children"]
        print("unpack run %d: program %.3f s (own %.3f s cpu, unzip child %.2f s cpu); unzip alone %.3f s, %.2f s cpu; "
              "unzip | cat %.3f s" % (number + 1, row["wall"], row["own"], row["child"], row["peer"][0], row["peer"][1],
                                      row["piped"][0]), flush=True)
        rows.append(row)
    clear_install()
    shutil.rmtree(peer_folder, ignore_errors=True)
    return rows


# --- 4, 6: the GTK program ---------------------------------------------------------------

def descendants(pid):
    """Every process below pid, with its name."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as stat:
                    text = stat.read()
                parents[int(entry)] = (int(text.rsplit(")", 1)[1].split()[1]), text[text.index("(") + 1:text.rindex(")")])
            except (FileNotFoundError, ProcessLookupError):
                pass
    found, frontier = [], [pid]
    while frontier:
        parent = frontier.pop()
        for child, (ppid, name) in parents.items():
            if ppid == parent:
                found.append((child, name))
                frontier.append(child)
    return found


def processor_use(pid):
    """(tick-counted seconds, nanosecond-counted seconds of present threads) of a process."""
    return process_times(pid)[0], scheduled_seconds(pid)


def watch_log(log, started, seen, stop):
    """Notes when the request log first shows the terms request and a stylesheet request."""
    while not stop.is_set():
        if os.path.exists(log):
            with open(log, encoding="utf-8") as lines:
                for line in lines:
                    for name, prefix in (("terms", "GET /terms "), ("css", "GET /css/")):
                        if name not in seen and line.startswith(prefix):
                            seen[name] = time.monotonic() - started
        time.sleep(0.002)


def wait_terms_shown(session, timeout=60.0):
    """Waits for the terms window with its page handed over: the consent button enabled."""
    session.x_window(guitest.TERMS_TITLE, timeout)
    frame = session.find_window(guitest.TERMS_TITLE, timeout)
    button = session.find(frame, "push button", guitest.CONSENT_CAPTION, timeout)
    guitest.wait_until(lambda: session.has_state(button, "sensitive"), timeout, interval=0.01,
                       what="the consent button enabled")


def family_ticks(pid):
    """Tick-counted processor seconds of the process and every process below it."""
    total = 0.0
    for member in [pid] + [child for child, _ in descendants(pid)]:
        try:
            total += process_times(member)[0]
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total


def wait_settled(pid, quiet=2.0, window=0.25, timeout=40.0):
    """Waits until the program and its helpers have used no processor tick for quiet
    seconds (the page drawn and its scroll bars faded); returns when that stretch began
    and the tick-counted seconds they used before it."""
    first = family_ticks(pid)
    deadline = time.monotonic() + timeout
    stretch_begun, stretch_ticks = None, None
    while time.monotonic() < deadline:
        begun = time.monotonic()
        before = family_ticks(pid)
        time.sleep(window)
        if family_ticks(pid) != before:
            stretch_begun = None
            continue
        if stretch_begun is None:
            stretch_begun, stretch_ticks = begun, before
        if time.monotonic() - stretch_begun >= quiet:
            return stretch_begun, stretch_ticks - first
    return None, None


def measure_idle(pid, seconds=10.0):
    """Processor seconds of the program and of each helper over a span: per process
    (ticks, nanosecond-counted time of its present threads); and the span itself."""
    members = [pid] + [child for child, _ in descendants(pid)]
    before = {member: processor_use(member) for member in members}
    first = time.monotonic()
    time.sleep(seconds)
    after = {member: processor_use(member) for member in members}
    span = time.monotonic() - first
    return span, {member: (after[member][0] - before[member][0], after[member][1] - before[member][1])
                  for member in members}


def bench_gui(service_log, runs, idle_runs):
    """Starts the GTK program runs times: the time to the terms page shown and to the page
    settled; on the first idle_runs runs, then, the processor use over 10 s of waiting."""
    session = guitest.GuiSession(os.path.join(DATA, "gui-artifacts"))
    program = guitest.lay_out_installer(
        os.path.join(BUILD, "TalvenInstaller.app", "Contents", "MacOS", "TalvenInstaller"), os.path.join(DATA, "gui"))
    rows = []
    try:
        for number in range(runs):
            open(service_log, "w").close()
            seen, stop = {}, threading.Event()
            started = time.monotonic()
            watcher = threading.Thread(target=watch_log, args=(service_log, started, seen, stop), daemon=True)
            watcher.start()
            running = session.start([program], {"HOME": os.path.join(DATA, "gui")})  # its run log stays here
            wait_terms_shown(session)
            row = {"ready": time.monotonic() - started}
            pid = running.process.pid
            settled, row["burst"] = wait_settled(pid)
            row["settled"] = settled - started if settled is not None else float("nan")
            stop.set()
            watcher.join()
            row.update(seen)
            if number < idle_runs:
                row["span"], row["idle"] = measure_idle(pid)
                row["names"] = dict(descendants(pid))
                row["names"][pid] = "TalvenInstaller"
                row["pid"] = pid
            running.stop()
            session.programs.remove(running)
            print("start-up run %d: terms shown %.3f s (terms request %.3f s, stylesheet %.3f s, settled %.3f s after "
                  "%.2f s of processor time)%s"
                  % (number + 1, row["ready"], row.get("terms", float("nan")), row.get("css", float("nan")),
                     row["settled"], row["burst"] if row["burst"] is not None else float("nan"), "; idle over %.1f s %s" % (row["span"], {
                         row["names"][p]: "%.3f s" % v[0] for p, v in row["idle"].items()}) if "idle" in row else ""),
                  flush=True)
            rows.append(row)
    finally:
        session.stop()
    return rows


def bench_bare_terms(runs):
    return [run_peer(["curl", "--cacert", CERT, "-s", "-o", "/dev/null", HOST + "/terms"])[0] for _ in range(runs)]


# --- the report --------------------------------------------------------------------------

def ratios(rows, mine, theirs):
    return [mine(row) / theirs(row) for row in rows if theirs(row) > 0]


def verdict(value, limit, below=True):
    met = value <= limit if below else value < limit
    return "met" if met else "**missed**"


def report(download, unpack, gui, terms, runs, big_runs):
    """The results table and the methods, as Markdown."""
    lines = ["## The last full run of bench/run.sh", "",
             "Produced by `bash bench/run.sh` on %s; machine: %d processors, %s. All figures are medians; a ratio is "
             "the median of the per-run ratios (program and peer measured one after the other in each run, their "
             "order alternating)." % (time.strftime("%Y-%m-%d"), os.cpu_count(), platform_text()), "",
             "| # | figure | program | peer | result | target | |", "|---|---|---|---|---|---|---|"]
    if download:
        wall = ratios(download, lambda r: r["wall"], lambda r: r["peer"][0])
        cpu = ratios(download, lambda r: r["cpu"], lambda r: r["peer"][1])
        growth = [(r["hwm"] - r["rss_before"]) / 1024 for r in download]
        sampled = [(r["peak_rss"] - r["rss_before"]) / 1024 for r in download]
        lines += [
            "| 1 | download of %d MiB, wall time (%d runs) | %.3f s | curl %.3f s | ratio %.3f | ≤ 1.05 | %s |"
            % (BIG_MIB, len(download), median([r["wall"] for r in download]),
               median([r["peer"][0] for r in download]), median(wall), verdict(median(wall), 1.05)),
            "| 2 | processor time while downloading | %.2f s | curl %.2f s | ratio %.3f | ≤ 1.3 | %s |"
            % (median([r["cpu"] for r in download]), median([r["peer"][1] for r in download]), median(cpu),
               verdict(median(cpu), 1.3)),
            "| 5 | resident memory while downloading: peak (VmHWM) − resident before | %.1f MiB → HWM %.1f MiB "
            "(sampled peak %.1f MiB) | curl peak %.1f MiB | +%.2f MiB (sampled: +%.2f MiB) | ≤ 10 MB | %s |"
            % (median([r["rss_before"] for r in download]) / 1024, median([r["hwm"] for r in download]) / 1024,
               median([r["peak_rss"] for r in download]) / 1024, median([r["peer"][2] for r in download]) / 1024,
               median(growth), median(sampled), verdict(median(growth), 10e6 / 2**20))]
    if unpack:
        share = ratios(unpack, lambda r: r["own"], lambda r: r["child"])
        wall = ratios(unpack, lambda r: r["wall"], lambda r: r["peer"][0])
        piped = ratios(unpack, lambda r: r["wall"], lambda r: r["piped"][0])
        lines += [
            "| 3a | unpacking %d small files: installer's own processor time vs its unzip child's (%d runs) "
            "| %.3f s | unzip child %.2f s | %.1f %% | ≤ 5 %% | %s |"
            % (SMALL_FILES, len(unpack), median([r["own"] for r in unpack]), median([r["child"] for r in unpack]),
               100 * median(share), verdict(median(share), 0.05)),
            "| 3b | unpacking wall time (installing → installed line) vs `unzip` alone | %.3f s | unzip %.3f s "
            "(`unzip … \\| cat`: %.3f s) | ratio %.3f (vs `unzip … \\| cat`: %.3f) | report: the flushes count "
            "here; bench/durability.py judges them against `unzip` + `sync -f` | |"
            % (median([r["wall"] for r in unpack]), median([r["peer"][0] for r in unpack]),
               median([r["piped"][0] for r in unpack]), median(wall), median(piped))]
    if gui:
        idle = [r for r in gui if "idle" in r]
        if idle:
            own = [100 * installer_idle(r) / r["span"] for r in idle]
            own_ticks = [100 * r["idle"][r["pid"]][0] / r["span"] for r in idle]
            helpers = {}
            for r in idle:
                for pid, (seconds, _) in r["idle"].items():
                    if pid != r["pid"]:
                        helpers.setdefault(r["names"][pid], []).append(100 * seconds / r["span"])
            helper_text = ", ".join("%s %.3f %%" % (name, median(values)) for name, values in sorted(helpers.items()))
            lines.append(
                "| 4 | GTK program idle on the terms page once quiet, processor share over 10 s (%d runs) | %.4f %% "
                "(tick count %.2f %%); before going quiet: %.2f s with helpers | helpers: %s | %.4f %% | < 0.1 %% | %s |"
                % (len(idle), median(own), median(own_ticks), median([r["burst"] for r in gui if r["burst"] is not None]),
                   helper_text or "none", median(own),
                   verdict(median(own), 0.1, below=False)))
        lines.append(
            "| 6 | GTK program start-up: launch → terms page shown (consent button enabled) (%d runs) | %.3f s "
            "(terms request logged at %.3f s, stylesheet at %.3f s; program and helpers quiet for 2 s from %.3f s "
            "on) | bare `curl` of /terms %.3f s | %.1f × | report | |"
            % (len(gui), median([r["ready"] for r in gui]), median([r.get("terms", float("nan")) for r in gui]),
               median([r.get("css", float("nan")) for r in gui]), median([r["settled"] for r in gui]), median(terms),
               median([r["ready"] for r in gui]) / median(terms)))
    lines += ["", "Runs: %d per figure, %d for the 500 MiB download." % (runs, big_runs), ""]
    with open(os.path.join(ARGS.root, "bench", "methods.md"), encoding="utf-8") as methods:
        lines.append(methods.read().rstrip("\n"))
    with open(os.path.join(ARGS.root, "bench", "findings.md"), encoding="utf-8") as findings:
        lines += ["", findings.read().rstrip("\n")]
    return "\n".join(lines) + "\n"


BEGIN, END = "<!-- bench.py: written by bench/bench.py -->", "<!-- end of bench.py -->"


def with_section(text, section):
    """results.md with this benchmark's section, between its own marker lines, replaced by
    section (or added after the current figures); the other series and benchmarks' sections
    stay as they are."""
    block = BEGIN + "\n" + section.rstrip("\n") + "\n" + END
    if BEGIN in text and END in text:
        before, rest = text.split(BEGIN, 1)
        return before + block + rest.split(END, 1)[1]
    return text.rstrip("\n") + "\n\n" + block + "\n"


def installer_idle(row):
    """The program's own processor seconds in an idle span: nanosecond-counted, unless a
    thread ended within the span (then its time is only in the tick count)."""
    ticks, precise = row["idle"][row["pid"]]
    return precise if precise >= 0 and precise + 0.01 >= ticks else ticks


def platform_text():
    with open("/proc/meminfo") as info:
        memory = int(info.readline().split()[1]) / 2**20
    return "%.0f GiB memory, Linux %s" % (memory, os.uname().release)


def main():
    parts = ARGS.only or ["download", "unpack", "gui"]
    os.makedirs(RUN, exist_ok=True)
    lay_out_service()
    program = lay_out_scripted_program()
    log = os.path.join(RUN, "requests.log")
    # Waits while another run on this machine holds the development port.
    service = guitest.DevServer(os.path.join(BUILD, "tools", "devserver", "talven-devserver"), SERVICE, PORT,
                                os.path.join(BUILD, "devcert"), log, port_wait=900.0)
    download = unpack = gui = terms = None
    try:
        if "download" in parts:
            download = bench_download(program, ARGS.big_runs)
        if "unpack" in parts:
            unpack = bench_unpack(program, ARGS.runs)
        if "gui" in parts:
            gui = bench_gui(log, ARGS.runs, min(ARGS.runs, 3))
            terms = bench_bare_terms(ARGS.runs)
    finally:
        service.stop()
    text = report(download, unpack, gui, terms, ARGS.runs, ARGS.big_runs)
    if ARGS.only is None:
        results = os.path.join(ARGS.root, "bench", "results.md")
        with open(results, encoding="utf-8") as old:
            updated = with_section(old.read(), text)
        with open(results, "w", encoding="utf-8") as out:
            out.write(updated)
    print(text)


main()
