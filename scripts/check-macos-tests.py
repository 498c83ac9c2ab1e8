#!/usr/bin/env python3
"""Reads what the macOS job runs and fails on what a Mac would trip over that no Linux run
shows: a state or log path of the program spelled in a test (tests ask the program's own
routines, system/user_places.h, through their fixtures or tests/common/user_places), a read
of /proc in a file that never checks that /proc exists, a tool option only GNU's tools
have, and a runner image the CI service has retired.

What the job runs: the workflow's run steps, the scripts they start, and the tests the
test build registers on macOS (tests/, but for the display tests and the power-cut volume,
which are registered on Linux only). The spelled paths are looked for in every test, the
display tests included.

Usage: scripts/check-macos-tests.py [--root REPO]
Prints one line per finding, "FILE:LINE: what: the line", and ends with status 1 when there
is one, 0 when there is none."""
import argparse
import os
import re
import sys

WORKFLOW = ".github/workflows/macos.yml"
# This check and its test name what it looks for, as patterns and as planted samples: not read.
CHECKER = ("scripts/check-macos-tests.py", "tests/build/check_macos_tests_test.py")

# The one test that spells the places, for both systems: the table of the routines.
PATH_TABLE = "tests/unit/user_places_test.cpp"

# Folders of tests/ that the macOS test build does not register (tests/CMakeLists.txt,
# tests/gui/CMakeLists.txt): read for spelled paths only.
LINUX_ONLY_TESTS = ("tests/gui/", "tests/powercut/")

TEST_SUFFIXES = (".cpp", ".h", ".py", ".sh", ".cmake", ".txt", ".cnf")

# A state or log path of the program, spelled: its folders on either system, or one of the
# files it keeps there.
SPELLED_PLACES = [
    re.compile(r"\.local/state"),
    re.compile(r"""["']\.local["']\s*,\s*["']state["']"""),
    re.compile(r"Library/(Logs|Application Support)"),
    re.compile(r"""["']Library["']\s*,\s*["'](Logs|Application Support)["']"""),
    re.compile(r"state/talven"),
    re.compile(r"installer\.log", re.IGNORECASE),
    re.compile(r"installer\.lock"),
    re.compile(r"installed-versions"),
]

PROC_READ = re.compile(r"/proc\b")
# A look at whether /proc is there, in any of the languages the tests are written in.
PROC_CHECK = re.compile(r"""(exists|isdir|is_directory|access|stat)\s*\(\s*["']/proc|(-d|-e)\s+["']?/proc\b""")

# Options that GNU's tools have and the BSD tools of macOS do not (or read otherwise).
GNU_ONLY = [
    (re.compile(r"\btouch\b[^\n;|&]*\s-d\s"), "touch -d (POSIX: touch -t)"),
    (re.compile(r"\bdate\b[^\n;|&]*\s(-d\s|--date)"), "date -d"),
    (re.compile(r"\bstat\b[^\n;|&]*\s(-c\s|--format|--printf)"), "stat -c (BSD: stat -f)"),
    (re.compile(r"\bsed\b[^\n;|&]*\s-i\s+(?!'')"), "sed -i without a suffix argument"),
    (re.compile(r"\bsed\b[^\n;|&]*\s(-r\s|--regexp-extended)"), "sed -r (POSIX: sed -E)"),
    (re.compile(r"\bgrep\b[^\n;|&]*\s-\w*P"), "grep -P"),
    (re.compile(r"\bxargs\b[^\n;|&]*\s(-r\s|--no-run-if-empty)"), "xargs -r"),
    (re.compile(r"\bfind\b[^\n;|&]*\s-printf\b"), "find -printf"),
    (re.compile(r"\bhead\s+-c\s*(-|\d+[kKmMgGbB])"), "head -c with a suffix or a negative count"),
    (re.compile(r"\bdu\b[^\n;|&]*\s-b\b"), "du -b"),
    (re.compile(r"\bbase64\b[^\n;|&]*\s-w\s"), "base64 -w"),
    (re.compile(r"\bmktemp\s+--"), "mktemp with a long option"),
    (re.compile(r"\bcp\b[^\n;|&]*\s--(reflink|parents|no-clobber)"), "cp with a GNU long option"),
]
# Commands that macOS does not have at all, in shell text.
GNU_ONLY_SHELL = [
    (re.compile(r"(^|[;&|(]|\bthen|\bdo)\s*timeout\s+\d"), "timeout (not on macOS)"),
    (re.compile(r"(^|[;&|(`]|\$\()\s*nproc\b"), "nproc (macOS: sysctl -n hw.ncpu)"),
]

# Images the CI service has retired: macOS 10.15 to 14, in every size and architecture.
RETIRED_IMAGE = re.compile(r"\bmacos-(10\.\d+|11|12|13|14)(-[a-z0-9]+)*\b")
RUNNER_LINE = re.compile(r"^\s*(-\s*)?(runner|runs-on)\s*:\s*(.*)$")


def workflow_run_text(lines):
    """The line numbers and texts of the workflow's run steps (one-line and block forms)."""
    found = []
    block_indent = None
    for number, line in enumerate(lines, 1):
        stripped = line.lstrip()
        indent = len(line) - len(stripped)
        if block_indent is not None:
            if stripped == "" or indent > block_indent:
                found.append((number, line))
                continue
            block_indent = None
        match = re.match(r"(-\s*)?run\s*:\s*(.*)$", stripped)
        if match:
            rest = match.group(2)
            if rest.startswith("|") or rest.startswith(">") or rest == "":
                block_indent = indent
            else:
                found.append((number, rest))
    return found


def scripts_started(run_lines, root):
    """The repository's scripts that the run steps start, and those they start in turn."""
    pending = []
    for _, text in run_lines:
        pending += re.findall(r"\bscripts/[\w.-]+\.(?:sh|py)\b", text)
    started = []
    while pending:
        name = pending.pop()
        path = os.path.join(root, name)
        if name in started or name in CHECKER or not os.path.isfile(path):
            continue
        started.append(name)
        with open(path, encoding="utf-8", errors="replace") as script:
            text = script.read()
        pending += re.findall(r"\bscripts/[\w.-]+\.(?:sh|py)\b", text)
    return started


def test_files(root):
    """The test files, relative to root, sorted."""
    files = []
    for folder, _, names in os.walk(os.path.join(root, "tests")):
        for name in names:
            relative = os.path.relpath(os.path.join(folder, name), root)
            if name.endswith(TEST_SUFFIXES) and relative not in CHECKER:
                files.append(relative)
    return sorted(files)


def read_lines(root, name):
    with open(os.path.join(root, name), encoding="utf-8", errors="replace") as source:
        return source.read().splitlines()


def check_spelled_places(name, numbered, findings):
    if name == PATH_TABLE:
        return
    for number, line in numbered:
        if any(pattern.search(line) for pattern in SPELLED_PLACES):
            findings.append("%s:%d: a state or log path spelled (ask the program's routine): %s"
                            % (name, number, line.strip()))


def code_of(name, line):
    """The line without its comment: what runs (a rough cut, which may take a little more)."""
    stripped = line.lstrip()
    if name.endswith((".cpp", ".h")):
        if stripped.startswith(("/*", "*")):
            return ""
        return line.split("//", 1)[0]
    return line.split("#", 1)[0]


def check_proc(name, numbered, findings):
    if any(PROC_CHECK.search(line) for _, line in numbered):
        return
    for number, line in numbered:
        if PROC_READ.search(code_of(name, line)):
            findings.append("%s:%d: /proc read with no check that /proc exists: %s" % (name, number, line.strip()))


def check_gnu_options(name, numbered, shell, findings):
    rules = GNU_ONLY + (GNU_ONLY_SHELL if shell else [])
    for number, line in numbered:
        code = code_of(name, line)
        for pattern, what in rules:
            if pattern.search(code):
                findings.append("%s:%d: GNU-only tool option, %s: %s" % (name, number, what, line.strip()))


def check_images(name, lines, findings):
    for number, line in enumerate(lines, 1):
        match = RUNNER_LINE.match(line.split("#", 1)[0])
        if match and RETIRED_IMAGE.search(match.group(3)):
            findings.append("%s:%d: a retired runner image: %s" % (name, number, line.strip()))


def findings_in(root):
    findings = []
    workflow = read_lines(root, WORKFLOW)
    run_lines = workflow_run_text(workflow)
    check_images(WORKFLOW, workflow, findings)
    check_spelled_places(WORKFLOW, run_lines, findings)
    check_proc(WORKFLOW, run_lines, findings)
    check_gnu_options(WORKFLOW, run_lines, True, findings)
    for name in scripts_started(run_lines, root):
        numbered = list(enumerate(read_lines(root, name), 1))
        check_spelled_places(name, numbered, findings)
        check_proc(name, numbered, findings)
        check_gnu_options(name, numbered, name.endswith(".sh"), findings)
    for name in test_files(root):
        numbered = list(enumerate(read_lines(root, name), 1))
        check_spelled_places(name, numbered, findings)
        if name.startswith(LINUX_ONLY_TESTS):
            continue
        check_proc(name, numbered, findings)
        check_gnu_options(name, numbered, name.endswith(".sh"), findings)
    return findings


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    root = os.path.abspath(parser.parse_args().root)
    findings = findings_in(root)
    for finding in findings:
        print(finding)
    if findings:
        print("%d finding(s) in what the macOS job runs" % len(findings), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
