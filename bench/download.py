#!/usr/bin/env python3
"""The download against curl on a production-grade server: nginx, started here with the update
service's configuration as publishers deploy it (the build's nginx/loopback.conf around
tools/nginx/update-service.conf), over TLS on loopback (the development port and
certificate), the same file to both.

Each run fetches one archive of MIB random bytes with the scripted program and, as the peer,
with `curl -o FILE` followed by `openssl dgst -sha256 FILE`: the program hashes what it
writes (the build log is signed and names the archive's SHA-256), and OpenSSL's hash, with
the processor's SHA instructions, is the one the program uses. coreutils' `sha256sum` of the
same file is measured beside it but is not the peer: it hashes without those instructions
here, two and a half times slower. The program's and the peer's order alternates. The archive
is a stored zip whose one entry is encrypted: the program's run is a whole first
installation whose listing of the archive's directory refuses it at once, so the run ends
right after the download. Compared per run:
  wall time      the program: the download's milliseconds in its run log (from the
                 request's start to the file flushed to the disk); the peer: curl's whole
                 run plus openssl's whole run
  processor time user + system of the whole process (the program's, start-up, its two other
                 requests and the listing included; curl's plus openssl's), from the
                 kernel's accounting at its end
Ratios are program / peer, per run; the median and the spread are reported.

--profile also runs each once under `perf record` (processor time by library) and under
`strace -c -f` (system calls by kind): where the time beyond the peer's goes.

--reuse also measures the check before an archive already there is reused: an archive of
MIB (a stored zip holding a launcher bundle, so that each run installs it and keeps it) is
downloaded and recorded once; then each run is a first installation that reuses it, and
the time from the run log's "build log:" line to its "decision:" line (the record read,
the archive opened and hashed afresh) is compared with `sha256sum` of the same file,
one after the other, their order alternating.

When the build has the development key pair (BUILD/devkeys), the build log is signed with
its secret key by talven-sign-build, as a publisher would sign it.

--callgrind MIB also counts, under valgrind (callgrind), the instructions of a program run
and of a curl run on an archive of MIB and on one of 1 MiB: their difference per MiB is
what the transfer itself costs each, a figure that the machine's load does not move.

Usage: bench/download.py --root REPO --build BUILD [--runs 9] [--mib 512] [--profile] [--reuse] [--callgrind 32]
BUILD is a test build (scripts/configure-test-build.sh) with TalvenInstallerScripted built.
"""

import argparse
import os
import plistlib
import re
import shutil
import statistics
import subprocess
import sys
import time

CONSENT_SCRIPT = "wait window\nwait control\nwait window\nwait window\n"


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", required=True, help="the repository")
    parser.add_argument("--build", required=True, help="the test build")
    parser.add_argument("--port", type=int, default=int(os.environ.get("TALVEN_DEV_PORT", "18443")),
                        help="the build's development port (default: $TALVEN_DEV_PORT or 18443)")
    parser.add_argument("--runs", type=int, default=9, help="runs of each, alternating")
    parser.add_argument("--mib", type=int, default=512, help="size of the archive")
    parser.add_argument("--callgrind", type=int, metavar="MIB", help="also count instructions on an archive of MIB")
    parser.add_argument("--profile", action="store_true",
                        help="also where the processor time goes: perf's samples by library, strace's calls")
    parser.add_argument("--reuse", action="store_true",
                        help="also the reuse check's hashing against sha256sum on the same file")
    return parser.parse_args()


ARGS = parse_arguments()
BUILD = os.path.abspath(ARGS.build)
DATA = os.path.join(BUILD, "bench-download")
SERVICE = os.path.join(DATA, "service")
CERTS = os.path.join(BUILD, "devcert")
SANDBOX = os.path.join(BUILD, "sandbox")
PROGRAM = os.path.join(BUILD, "TalvenInstallerScripted.app", "Contents", "MacOS", "TalvenInstallerScripted")
HOST = "https://localhost:%d" % ARGS.port


# --- the service ---------------------------------------------------------------------------

def lay_out_service(mib):
    """The demo's terms page and stylesheet, an archive of mib random bytes in one encrypted
    entry, and a build log announcing it; returns the archive's name."""
    os.makedirs(os.path.join(SERVICE, "clients", "mac"), exist_ok=True)
    os.makedirs(os.path.join(SERVICE, "buildlogs", "mac"), exist_ok=True)
    demo = os.path.join(ARGS.root, "tools", "demo", "service")
    shutil.copy(os.path.join(demo, "terms.html"), SERVICE)
    shutil.copytree(os.path.join(demo, "css"), os.path.join(SERVICE, "css"), dirs_exist_ok=True)
    name = "Encrypted%d.zip" % mib
    path = os.path.join(SERVICE, "clients", "mac", name)
    if not os.path.exists(path):
        subprocess.run(["sh", "-c", 'head -c %dM /dev/urandom > "$1.data" && zip -q -0 -j -P bench "$1.part" "$1.data" '
                        '&& rm "$1.data" && mv "$1.part" "$1"' % mib, "sh", path], check=True)
    announce(name)
    return name


def announce(name):
    """Writes the build log of the archive name: signed when the build has a key pair."""
    path = os.path.join(SERVICE, "clients", "mac", name)
    secret = os.path.join(BUILD, "devkeys", "update-secret.key")
    if os.path.exists(secret):
        text = subprocess.run([os.path.join(BUILD, "tools", "sign", "talven-sign-build"), "--archive", path,
                               "--platform", "mac", "--id", "1", "--version", "9.0", "--url", name, "--key", secret],
                              check=True, capture_output=True, text=True).stdout
    else:
        text = '{"id": 1, "version": "9.0", "url": "%s", "bytes": %d}\n' % (name, os.path.getsize(path))
    with open(os.path.join(SERVICE, "buildlogs", "mac", "latest.json"), "w") as log:
        log.write(text)


def lay_out_launcher_archive(mib):
    """A stored zip whose top level holds a launcher bundle with a data file of about mib
    random bytes; announced; returns its name."""
    name = "Launcher%d.zip" % mib
    path = os.path.join(SERVICE, "clients", "mac", name)
    if not os.path.exists(path):
        stage = os.path.join(DATA, "launcher-stage")
        contents = os.path.join(stage, "TalvenLauncher.app", "Contents")
        os.makedirs(os.path.join(contents, "MacOS"), exist_ok=True)
        os.makedirs(os.path.join(contents, "Resources"), exist_ok=True)
        with open(os.path.join(contents, "Info.plist"), "wb") as plist:
            plistlib.dump({"CFBundleExecutable": "TalvenLauncher", "CFBundleShortVersionString": "9.0"}, plist)
        with open(os.path.join(contents, "MacOS", "TalvenLauncher"), "w") as launcher:
            launcher.write("#!/bin/sh\nexit 0\n")
        os.chmod(os.path.join(contents, "MacOS", "TalvenLauncher"), 0o755)
        subprocess.run(["sh", "-c", 'head -c %dM /dev/urandom > "$1"' % mib, "sh",
                        os.path.join(contents, "Resources", "client.pak")], check=True)
        subprocess.run(["zip", "-q", "-0", "-r", "-X", path + ".part", "TalvenLauncher.app"], cwd=stage, check=True)
        os.rename(path + ".part", path)
        shutil.rmtree(stage)
    announce(name)
    return name


class Nginx:
    """nginx in the foreground on the development port, serving the service folder with the
    update service's configuration as publishers deploy it (the build's nginx/loopback.conf,
    which includes tools/nginx/update-service.conf as it stands)."""

    def __init__(self):
        config = os.path.join(BUILD, "nginx", "loopback.conf")
        if not os.path.exists(config):
            raise RuntimeError("%s is missing: BUILD must be a test build configured on Linux" % config)
        os.makedirs(os.path.join(DATA, "run"), exist_ok=True)
        self.process = subprocess.Popen(["nginx", "-p", DATA, "-c", config], stderr=subprocess.PIPE)
        deadline = time.monotonic() + 20
        while subprocess.run(["curl", "-sf", "-o", "/dev/null", "--cacert", os.path.join(CERTS, "cert.pem"),
                              HOST + "/terms"]).returncode != 0:
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("nginx did not start: %s" % self.process.stderr.read().decode(errors="replace"))
            time.sleep(0.1)

    def stop(self):
        self.process.terminate()
        self.process.wait(20)


# --- the runs ------------------------------------------------------------------------------

def reap(process):
    """Waits for the process; (its end on the monotonic clock, its own processor seconds)."""
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    return time.monotonic(), usage.ru_utime + usage.ru_stime


def run_program(prefix=()):
    """One first installation by the scripted program; (download seconds, processor seconds)."""
    guitest.clear_install(SANDBOX)
    run = os.path.join(DATA, "run")
    os.makedirs(run, exist_ok=True)
    script, transcript = os.path.join(run, "script"), os.path.join(run, "transcript")
    log = guitest.user_places(BUILD, {"HOME": run})["run-log"]
    with open(script, "w") as out:
        out.write(CONSENT_SCRIPT)
    for old in (transcript, log):
        if os.path.exists(old):
            os.remove(old)
    folder = os.path.join(DATA, "Installer")
    program = guitest.lay_out_installer(PROGRAM, folder)
    env = {"PATH": os.path.join(DATA, "bin") + ":/usr/bin:/bin", "TALVEN_SCRIPT": script,
           "TALVEN_TRANSCRIPT": transcript, "HOME": run}
    process = subprocess.Popen(list(prefix) + [program], env=env, cwd="/", stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    _, cpu = reap(process)
    milliseconds = None
    with open(log, encoding="utf-8") as lines:
        for line in lines:
            found = re.search(r" download: success, \d+ bytes, (\d+) ms,", line)
            if found:
                milliseconds = int(found.group(1))
    if process.returncode != 0 or milliseconds is None:
        raise RuntimeError("the program's run did not download: status %s" % process.returncode)
    return milliseconds / 1000, cpu


def run_curl(name, prefix=()):
    """One `curl -o` of the archive; (wall seconds, processor seconds)."""
    target = os.path.join(DATA, "curl.zip")
    if os.path.exists(target):
        os.remove(target)
    started = time.monotonic()
    process = subprocess.Popen(list(prefix) + ["curl", "-sf", "--cacert", os.path.join(CERTS, "cert.pem"), "-o", target,
                                               HOST + "/api/clients/download?file_path=mac%2F" + name])
    ended, cpu = reap(process)
    if process.returncode != 0:
        raise RuntimeError("curl failed with status %d" % process.returncode)
    return ended - started, cpu


def run_hash(command, path):
    """command (a list) on the file at path; wall and processor seconds."""
    started = time.monotonic()
    process = subprocess.Popen(command + [path], stdout=subprocess.DEVNULL)
    ended, cpu = reap(process)
    if process.returncode != 0:
        raise RuntimeError("%s failed with status %d" % (command[0], process.returncode))
    return ended - started, cpu


# The peer's hash: OpenSSL's, with the processor's SHA instructions, as the program's own.
# coreutils' sha256sum is reported beside it: on this machine it hashes without them.
OPENSSL_DGST = ["openssl", "dgst", "-sha256"]
SHA256SUM = ["sha256sum"]


def spread(values):
    return "%.3f (%.3f–%.3f)" % (statistics.median(values), min(values), max(values))


def bench(name):
    """The program's download against curl followed by `openssl dgst -sha256` of the file
    curl wrote, and `sha256sum` of it beside, in RUNS runs whose order alternates."""
    run_curl(name)  # the file into the page cache
    fetched = os.path.join(DATA, "curl.zip")
    rows = []
    for number in range(ARGS.runs):
        row = {}
        for who in ("program", "peer") if number % 2 == 0 else ("peer", "program"):
            os.sync()  # the last run's written data is not flushed during this one
            if who == "program":
                row["program"] = run_program()
            else:
                row["curl"] = run_curl(name)
                row["openssl"] = run_hash(OPENSSL_DGST, fetched)
                row["sha256sum"] = run_hash(SHA256SUM, fetched)
        for peer, hashing in (("peer", "openssl"), ("coreutils", "sha256sum")):
            row[peer] = (row["curl"][0] + row[hashing][0], row["curl"][1] + row[hashing][1])
            row[peer + "_wall_ratio"] = row["program"][0] / row[peer][0]
            row[peer + "_cpu_ratio"] = row["program"][1] / row[peer][1]
        print("run %d: program %.3f s, %.3f s cpu; curl %.3f s, %.3f s cpu; openssl dgst %.3f s, %.3f s cpu; "
              "sha256sum %.3f s, %.3f s cpu; ratios to curl + openssl: wall %.3f, cpu %.3f"
              % (number + 1, *row["program"], *row["curl"], *row["openssl"], *row["sha256sum"],
                 row["peer_wall_ratio"], row["peer_cpu_ratio"]), flush=True)
        rows.append(row)
    print("%d MiB, %d runs; ratios: median (spread)" % (ARGS.mib, len(rows)))
    for peer, label in (("peer", "curl + openssl dgst -sha256"), ("coreutils", "curl + sha256sum (not the peer)")):
        print("  against %s: wall %s, processor %s" % (label, spread([row[peer + "_wall_ratio"] for row in rows]),
                                                       spread([row[peer + "_cpu_ratio"] for row in rows])))
    print("medians (wall s, cpu s): " + "; ".join(
        "%s %.3f, %.3f" % (who, statistics.median(row[who][0] for row in rows),
                           statistics.median(row[who][1] for row in rows))
        for who in ("program", "curl", "openssl", "sha256sum", "peer")))


def perf_milliseconds(path):
    """Milliseconds of processor time by library in a `perf record` file (PERF_HZ samples a second)."""
    report = subprocess.run(["perf", "report", "-i", path, "--sort", "comm,dso", "--stdio", "-n"],
                            capture_output=True, text=True, check=True).stdout
    spent = {}
    for line in report.splitlines():
        parts = line.split()
        if line.startswith("#") or len(parts) < 4 or not parts[0].endswith("%"):
            continue
        library = parts[3] if parts[2] != "unzip" else "unzip (the listing)"
        spent[library] = spent.get(library, 0) + int(parts[1]) * 1000 / PERF_HZ
    return spent


def system_calls(path):
    """Calls by system call in an `strace -c` file."""
    calls = {}
    for line in open(path):
        parts = line.split()
        if len(parts) >= 5 and parts[3].isdigit() and parts[-1].isidentifier():
            calls[parts[-1]] = int(parts[3])
    return calls


PERF_HZ = 4000


def run_each(name, prefix_of):
    """The program, curl and `openssl dgst` of curl's file, once each, each run under the
    command prefix_of(who) gives (who: "program", "curl", "openssl")."""
    for who in ("program", "curl", "openssl"):
        prefix = prefix_of(who)
        os.sync()
        if who == "program":
            run_program(prefix)
        elif who == "curl":
            run_curl(name, prefix)
        else:
            run_hash(prefix + OPENSSL_DGST, os.path.join(DATA, "curl.zip"))


def profile(name):
    """One run of each (the program; curl, then openssl dgst) under `perf record`, their
    processor time by library; then under `strace -c -f`, their system calls."""
    run_each(name, lambda who: ["perf", "record", "-q", "-F", str(PERF_HZ), "-o", os.path.join(DATA, "perf." + who),
                                "--"])
    perf = {who: perf_milliseconds(os.path.join(DATA, "perf." + who)) for who in ("program", "curl", "openssl")}
    libraries = sorted(set().union(*perf.values()), key=lambda lib: -max(perf[who].get(lib, 0) for who in perf))
    print("processor time by library, ms (perf, %d samples a second): program | curl | openssl dgst" % PERF_HZ)
    for library in libraries:
        print("  %-28s %7.0f | %7.0f | %7.0f" % (library, *(perf[who].get(library, 0) for who in perf)))
    print("  %-28s %7.0f | %7.0f | %7.0f" % ("all", *(sum(perf[who].values()) for who in perf)))
    run_each(name, lambda who: ["strace", "-f", "-c", "-o", os.path.join(DATA, "strace." + who)])
    calls = {who: system_calls(os.path.join(DATA, "strace." + who)) for who in ("program", "curl", "openssl")}
    print("system calls (strace -c -f): program | curl | openssl dgst")
    for call in ("recvfrom", "poll", "write", "read", "fsync"):
        print("  %-28s %7d | %7d | %7d" % (call, *(calls[who].get(call, 0) for who in calls)))


def log_seconds(line):
    """The seconds of a run-log line's local time stamp (2026-12-15T13:05:09.042+09:00 …)."""
    stamp = line.split(" ", 1)[0]
    clock = stamp[11:23]
    hours, minutes, seconds = clock.split(":")
    return int(hours) * 3600 + int(minutes) * 60 + float(seconds)


def reuse_check_seconds():
    """One first installation that reuses the recorded archive; the seconds from its run
    log's build-log line to its decision line."""
    log = guitest.user_places(BUILD, {"HOME": os.path.join(DATA, "run")})["run-log"]
    if os.path.exists(log):
        os.remove(log)
    shutil.rmtree(os.path.join(SANDBOX, "Applications", "TalvenLauncher.app"), ignore_errors=True)
    run_program_to_end()
    stamps = {}
    with open(log, encoding="utf-8") as lines:
        for line in lines:
            for name in ("build log:", "decision:"):
                if line.split(" ", 1)[1].startswith(name):
                    stamps[name] = log_seconds(line)
                    if name == "decision:" and "archive reused" not in line:
                        raise RuntimeError("the archive was not reused: " + line.strip())
    return stamps["decision:"] - stamps["build log:"]


def run_program_to_end():
    """The scripted program's first installation, to its end."""
    run = os.path.join(DATA, "run")
    os.makedirs(run, exist_ok=True)
    script = os.path.join(run, "script")
    with open(script, "w") as out:
        out.write(CONSENT_SCRIPT)
    program = guitest.lay_out_installer(PROGRAM, os.path.join(DATA, "Installer"))
    env = {"PATH": os.path.join(DATA, "bin") + ":/usr/bin:/bin", "TALVEN_SCRIPT": script,
           "TALVEN_TRANSCRIPT": os.path.join(run, "transcript"), "HOME": run}
    subprocess.run([program], env=env, cwd="/", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)


def bench_reuse():
    """The reuse check's hashing against sha256sum on the same file."""
    guitest.clear_install(SANDBOX)
    lay_out_launcher_archive(ARGS.mib)
    run_program_to_end()  # downloads the archive and records it
    archive = os.path.join(SANDBOX, "tmp", "TALVEN.zip")
    if not os.path.exists(archive + ".build"):
        raise RuntimeError("the first run recorded no archive")
    rows = []
    for number in range(ARGS.runs):
        row = {}
        for who in ("program", "sha256sum") if number % 2 == 0 else ("sha256sum", "program"):
            if who == "program":
                row[who] = reuse_check_seconds()
            else:
                started = time.monotonic()
                subprocess.run(["sha256sum", archive], stdout=subprocess.DEVNULL, check=True)
                row[who] = time.monotonic() - started
        row["ratio"] = row["program"] / row["sha256sum"]
        print("reuse run %d: check %.3f s, sha256sum %.3f s, ratio %.3f" % (
            number + 1, row["program"], row["sha256sum"], row["ratio"]), flush=True)
        rows.append(row)
    print("reuse check against sha256sum, %d MiB, median over %d runs (spread): ratio %s; check %.3f s, sha256sum %.3f s"
          % (ARGS.mib, len(rows), spread([row["ratio"] for row in rows]),
             statistics.median(row["program"] for row in rows), statistics.median(row["sha256sum"] for row in rows)))


def instructions(prefix_file, run):
    """Instructions callgrind counted in one run (every thread of the process)."""
    output = os.path.join(DATA, prefix_file)
    run(("valgrind", "--tool=callgrind", "--callgrind-out-file=" + output))
    total = 0
    with open(output) as counts:
        for line in counts:
            if line.startswith("summary:") or line.startswith("totals:"):
                total = max(total, int(line.split()[1]))
    return total


def main():
    os.makedirs(os.path.join(DATA, "bin"), exist_ok=True)
    with open(os.path.join(DATA, "bin", "open"), "w") as fake:
        fake.write("#!/bin/sh\nexit 0\n")
    os.chmod(os.path.join(DATA, "bin", "open"), 0o755)
    server = None
    try:
        name = lay_out_service(ARGS.mib)
        server = Nginx()
        bench(name)
        if ARGS.profile:
            profile(name)
        if ARGS.reuse:
            bench_reuse()
        if ARGS.callgrind:
            # The instructions a MiB of download costs: a run of MIB less a run of 1 MiB, so
            # that what each run costs besides the transfer (start-up, the program's other
            # requests) drops out.
            counts = {}
            for mib in (1, ARGS.callgrind):
                name = lay_out_service(mib)
                counts[mib] = (instructions("callgrind.program.%d" % mib, lambda prefix: run_program(prefix)),
                               instructions("callgrind.curl.%d" % mib, lambda prefix, n=name: run_curl(n, prefix)))
                print("instructions, %d MiB under callgrind: program %d, curl %d" % (mib, *counts[mib]), flush=True)
            mine = (counts[ARGS.callgrind][0] - counts[1][0]) / (ARGS.callgrind - 1)
            theirs = (counts[ARGS.callgrind][1] - counts[1][1]) / (ARGS.callgrind - 1)
            print("instructions per MiB downloaded: program %.0f, curl %.0f, ratio %.3f" % (mine, theirs, mine / theirs))
    finally:
        if server is not None:
            server.stop()
        guitest.clear_install(SANDBOX)


sys.path.insert(0, os.path.join(ARGS.root, "tests", "gui"))
import guitest  # noqa: E402  (its path is known only now)

main()
