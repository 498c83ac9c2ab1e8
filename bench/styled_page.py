#!/usr/bin/env python3
"""Launch → the terms page drawn with its stylesheet, the GTK program against the least
program that does the same job (bench/least_terms_page.c, built here: libcurl fetches the
page, the four rewriting steps, a 740 × 480 GTK window whose WebKitGTK view is handed the
page as text, the stylesheet host's certificate allowed).

Each run starts one program on the same Xvfb against the local update service and reads
one screen pixel of its window every few milliseconds until it shows the notice block's
colour, which only the served stylesheet gives. The service answers the terms page at once
and after DELAY ms (a distant service); the two programs take turns, RUNS runs each per
delay. Prints the medians and the median of the per-run ratios; --write adds them to
bench/results.md (its table of current figures and a dated section).
"""

import os
import statistics
import subprocess
import time

import gui_bench


def own_arguments(parser):
    parser.add_argument("--runs", type=int, default=7, help="runs of each program per delay")
    parser.add_argument("--delays", default="0,300", help="the service's delays before it answers, ms")
    parser.add_argument("--write", action="store_true", help="add the figures to bench/results.md")


ARGS, guitest, BUILD, PROGRAM = gui_bench.parse_gui_arguments(__doc__, own_arguments)
DATA = os.path.join(BUILD, "bench-styled-page")
SERVICE = os.path.join(DATA, "service")
CERT = os.path.join(BUILD, "devcert", "cert.pem")
PEER_SOURCE = os.path.join(ARGS.root, "bench", "least_terms_page.c")
PEER = os.path.join(DATA, "least_terms_page")
RESULTS = os.path.join(ARGS.root, "bench", "results.md")
# Inside the notice block of either window: below a header bar of either height.
PROBE = (300, 80)


def build_peer():
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "gtk+-3.0", "webkit2gtk-4.1", "libcurl"],
                           check=True, capture_output=True, text=True).stdout.split()
    subprocess.run(["cc", "-O2", "-Wall", "-Werror", "-o", PEER, PEER_SOURCE] + flags, check=True)


def lay_out_service():
    import shutil
    demo = os.path.join(ARGS.root, "tools", "demo", "service")
    os.makedirs(SERVICE, exist_ok=True)
    shutil.copy(os.path.join(demo, "terms.html"), SERVICE)
    shutil.copytree(os.path.join(demo, "css"), os.path.join(SERVICE, "css"), dirs_exist_ok=True)


def time_to_styled_page(session, pixel, argv, env):
    """Seconds from the launch to the first sample showing the stylesheet's colour."""
    started = time.monotonic()
    running = session.start(argv, env)
    try:
        window = session.x_window(guitest.TERMS_TITLE, 60)
        left, top, _, _ = session.x_geometry(window)
        guitest.wait_until(lambda: guitest.near_colour(pixel.colour(left + PROBE[0], top + PROBE[1]),
                                                       guitest.NOTICE_COLOUR, slack=0),
                           60, interval=0.002, what="the styled terms page drawn")
        return time.monotonic() - started
    finally:
        running.stop()
        session.programs.remove(running)


def measure(session, service_rules, delay):
    guitest.write_rules(service_rules, {"/terms": {"delay": delay}} if delay else {})
    home = os.path.join(DATA, "home")
    os.makedirs(home, exist_ok=True)
    installed = guitest.lay_out_installer(PROGRAM, os.path.join(DATA, "gui"))
    contenders = {"installer": ([installed], {"HOME": home}),
                  "least program": ([PEER, "localhost:%d" % ARGS.port, CERT], {"HOME": home})}
    times = {name: [] for name in contenders}
    pixel = guitest.ScreenPixel(session.display)
    try:
        for number in range(ARGS.runs):
            order = list(contenders) if number % 2 == 0 else list(reversed(contenders))
            for name in order:
                times[name].append(time_to_styled_page(session, pixel, *contenders[name]))
            print("delay %d ms, run %d: installer %.3f s, least program %.3f s"
                  % (delay, number + 1, times["installer"][-1], times["least program"][-1]), flush=True)
    finally:
        pixel.close()
    ratios = [mine / theirs for mine, theirs in zip(times["installer"], times["least program"])]
    return {"installer": statistics.median(times["installer"]), "peer": statistics.median(times["least program"]),
            "ratio": statistics.median(ratios), "ratios": ratios}


def load_average():
    with open("/proc/loadavg") as source:
        return float(source.read().split()[0])


def write_results(figures, loads):
    today = time.strftime("%Y-%m-%d")
    with open(RESULTS, encoding="utf-8") as source:
        text = source.read()
    targets = {0: ("≤ 1.05", 1.05), 300: ("≤ 0.80", 0.80)}
    rows = []
    for delay, found in figures.items():
        label, bound = targets.get(delay, ("report", None))
        verdict = "" if bound is None else (": met" if found["ratio"] <= bound else ": **missed**")
        answer = "at once" if delay == 0 else "after %.1f s" % (delay / 1000)
        rows.append("| GTK program, launch → terms page drawn with its stylesheet, terms answered %s "
                    "(`bench/styled_page.py`, %d runs) | %.3f s | least program (`bench/least_terms_page.c`) %.3f s "
                    "| %.3f | %s%s | %s |" % (answer, ARGS.runs, found["installer"], found["peer"], found["ratio"],
                                              label, verdict, today))
    # The table's rows of this figure are replaced; the others stay.
    lines = [line for line in text.split("\n") if "`bench/styled_page.py`" not in line or not line.startswith("| ")]
    end = next(i for i in range(lines.index("## Current figures") + 3, len(lines)) if not lines[i].startswith("|"))
    lines[end:end] = rows
    section = ["## Styled terms page: launch → first frame with the stylesheet (%s)" % today, "",
               "`TALVEN_DEV_PORT=%d python3 bench/styled_page.py --root . --build %s --runs %d --write` (the test "
               "build), the two programs in turns on one Xvfb against the devserver, the terms answered at once and "
               "after the `delay` rule's wait; load average %s during the runs. Per-run ratios:"
               % (ARGS.port, os.path.relpath(BUILD, ARGS.root), ARGS.runs, " / ".join("%.1f" % l for l in loads)), ""]
    for delay, found in figures.items():
        section.append("- %d ms: %s" % (delay, ", ".join("%.2f" % r for r in found["ratios"])))
    first = next(i for i, line in enumerate(lines) if line.startswith("## ") and i > end)
    lines[first:first] = section + [""]
    with open(RESULTS, "w", encoding="utf-8") as out:
        out.write("\n".join(lines))


def main():
    os.makedirs(DATA, exist_ok=True)
    build_peer()
    lay_out_service()
    rules = os.path.join(DATA, "rules.json")
    guitest.write_rules(rules, {})
    service = guitest.DevServer(os.path.join(BUILD, "tools", "devserver", "talven-devserver"), SERVICE, ARGS.port,
                                os.path.join(BUILD, "devcert"), os.path.join(DATA, "requests.log"), rules,
                                port_wait=600.0)
    try:
        session = guitest.GuiSession(os.path.join(DATA, "artifacts"))
    except BaseException:
        service.stop()
        raise
    figures, loads = {}, [load_average()]
    try:
        for delay in (int(d) for d in ARGS.delays.split(",")):
            figures[delay] = measure(session, rules, delay)
            loads.append(load_average())
    finally:
        session.stop()
        service.stop()
    for delay, found in figures.items():
        print("delay %d ms: installer %.3f s, least program %.3f s, ratio %.3f"
              % (delay, found["installer"], found["peer"], found["ratio"]))
    if ARGS.write:
        write_results(figures, loads)


main()
