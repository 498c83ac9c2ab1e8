#!/usr/bin/env python3
"""The check of what the macOS job runs (scripts/check-macos-tests.py), on small sample
repositories: a clean one passes, and each kind of fault, planted once, fails it with a
finding that names the file and the kind. Usage: check_macos_tests_test.py SCRIPT"""
import os
import subprocess
import sys
import tempfile

CLEAN_WORKFLOW = """jobs:
  build:
    strategy:
      matrix:
        include:
          - runner: macos-15
          - runner: macos-26-intel
    runs-on: ${{ matrix.runner }}
    steps:
      - name: Tests
        run: ctest --test-dir build-tests --timeout 600
      - name: Smoke
        run: |
          bash scripts/smoke.sh build-tests
"""
CLEAN_FILES = {
    ".github/workflows/macos.yml": CLEAN_WORKFLOW,
    "scripts/smoke.sh": "#!/usr/bin/env bash\ntouch -t 202001010000 stamp\nhead -c 1024 file\n",
    "scripts/unused.sh": "sed -i 's/a/b/' file\n",  # not started by the job
    "tests/unit/user_places_test.cpp": '// the table\nconst char* log = "/home/p/.local/state/talven/installer.log";\n',
    "tests/flow/run_test.cpp": 'const std::string log = RunLogPath();\n// no /proc here: ps is asked\n',
    "tests/service/memory_test.cpp":
        'if (std::filesystem::exists("/proc/self/status")) Read("/proc/self/status");\n',
    "tests/gui/probe.py": 'open("/proc/%d/stat" % pid)\n',  # display tests run on Linux only
}

# Each row: a name, the files it changes in the clean sample, and what the finding says.
CASES = [
    ("a state folder spelled in a C++ test", {"tests/flow/run_test.cpp": 'home + "/.local/state/talven/";\n'},
     "tests/flow/run_test.cpp:1: a state or log path spelled"),
    ("a macOS log spelled in a Python test",
     {"tests/gui/probe.py": 'os.path.join(home, "Library", "Logs", "TALVEN")\n'},
     "tests/gui/probe.py:1: a state or log path spelled"),
    ("the memory's file named in a test", {"tests/unit/memory_test.cpp": 'folder + "installed-versions"\n'},
     "tests/unit/memory_test.cpp:1: a state or log path spelled"),
    ("a log path in a script the job starts", {"scripts/smoke.sh": "log=$HOME/Library/Logs/TALVEN/Installer.log\n"},
     "scripts/smoke.sh:1: a state or log path spelled"),
    ("a log path in the workflow's steps",
     {".github/workflows/macos.yml": CLEAN_WORKFLOW + "      - run: cat ~/Library/Logs/TALVEN/Installer.log\n"},
     ".github/workflows/macos.yml:15: a state or log path spelled"),
    ("/proc read with no check", {"tests/install/child_test.cpp": 'ReadFile("/proc/" + pid + "/stat");\n'},
     "tests/install/child_test.cpp:1: /proc read with no check"),
    ("/proc listed in a Python helper of a C++ area", {"tests/flow/helper.py": 'os.listdir("/proc")\n'},
     "tests/flow/helper.py:1: /proc read with no check"),
    ("touch -d in a test", {"tests/install/clock_test.cpp": 'std::system("touch -d yesterday file");\n'},
     "tests/install/clock_test.cpp:1: GNU-only tool option, touch -d"),
    ("stat -c in a script the job starts", {"scripts/smoke.sh": "size=$(stat -c %s file)\n"},
     "scripts/smoke.sh:1: GNU-only tool option, stat -c"),
    ("sed -i with no suffix in the workflow",
     {".github/workflows/macos.yml": CLEAN_WORKFLOW + "      - run: sed -i 's/a/b/' file\n"},
     ".github/workflows/macos.yml:15: GNU-only tool option, sed -i"),
    ("head -c with a suffix", {"tests/flow/size_test.cpp": 'Run("head -c 1M /dev/zero > file");\n'},
     "tests/flow/size_test.cpp:1: GNU-only tool option, head -c"),
    ("timeout as a command", {"scripts/smoke.sh": "timeout 5 ./program\n"},
     "scripts/smoke.sh:1: GNU-only tool option, timeout"),
    ("the retired macos-14 image",
     {".github/workflows/macos.yml": CLEAN_WORKFLOW.replace("macos-26-intel", "macos-14")},
     ".github/workflows/macos.yml:7: a retired runner image"),
    ("a retired image in runs-on",
     {".github/workflows/macos.yml": CLEAN_WORKFLOW.replace("${{ matrix.runner }}", "macos-13-xlarge")},
     ".github/workflows/macos.yml:8: a retired runner image"),
]


def run(script, files):
    with tempfile.TemporaryDirectory(prefix="check-macos-") as root:
        for name, text in files.items():
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as out:
                out.write(text)
        done = subprocess.run([sys.executable, script, "--root", root], capture_output=True, text=True)
        return done.returncode, done.stdout


def main():
    script = sys.argv[1]
    failures = []
    status, output = run(script, CLEAN_FILES)
    if status != 0 or output:
        failures.append("the clean sample: status %d, findings:\n%s" % (status, output))
    for name, changes, expected in CASES:
        status, output = run(script, dict(CLEAN_FILES, **changes))
        if status != 1 or expected not in output:
            failures.append("%s: status %d, expected %r among:\n%s" % (name, status, expected, output))
    for failure in failures:
        print("FAILED " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
