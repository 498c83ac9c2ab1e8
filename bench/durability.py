#!/usr/bin/env python3
"""What durability costs the installation.

The installation alone (the test build's install_runner, with the scripted toolkit) unpacks
an archive into a fresh install folder, flushes the staged bundle, swaps it in, flushes the
folders and removes the staging folder. Its span is the transcript's installing line to its
installed line. Side by side, in alternating order, with the same work made durable by
`unzip` followed by `sync -f` on the same folder, and with bare `unzip`.

Usage: python3 bench/durability.py --build BUILD [--runs N] [--work FOLDER]
Prints a Markdown table for bench/results.md.
"""
import argparse
import os
import plistlib
import shutil
import statistics
import subprocess
import time

INSTALLING = ' 설치 중.."'
INSTALLED = ' 설치 완료"'


def make_bundle(content):
    """A launcher bundle with its Info.plist and program in content; its Contents folder."""
    contents = os.path.join(content, "TalvenLauncher.app", "Contents")
    os.makedirs(os.path.join(contents, "MacOS"), exist_ok=True)
    with open(os.path.join(contents, "Info.plist"), "wb") as plist:
        plistlib.dump({"CFBundleExecutable": "TalvenLauncher", "CFBundleShortVersionString": "2"}, plist)
    launcher = os.path.join(contents, "MacOS", "TalvenLauncher")
    with open(launcher, "w") as program:
        program.write("#!/bin/sh\n")
    os.chmod(launcher, 0o755)
    return contents


def make_archives(work):
    """The 5,000-file archive and the archive of one 500 MiB file, made once."""
    archives = {}
    many = os.path.join(work, "many.zip")
    if not os.path.exists(many):
        content = os.path.join(work, "many")
        contents = make_bundle(content)
        for index in range(5000):
            folder = os.path.join(contents, "Resources", str(index % 50))
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "%d.txt" % index), "w") as resource:
                resource.write(("resource %d\n" % index) * 40)
        subprocess.run(["zip", "-qr", many, "TalvenLauncher.app"], cwd=content, check=True)
    archives["5,000 files"] = many
    big = os.path.join(work, "big.zip")
    if not os.path.exists(big):
        content = os.path.join(work, "big")
        contents = make_bundle(content)
        with open(os.path.join(contents, "Resources.bin"), "wb") as data:
            for _ in range(500):
                data.write(os.urandom(1 << 20))
        # Stored, not deflated: random bytes do not compress, and unzip then writes at disk speed.
        subprocess.run(["zip", "-qr0", big, "TalvenLauncher.app"], cwd=content, check=True)
    archives["one 500 MiB file"] = big
    return archives


def run_installer(runner, archive, work):
    """Seconds from the installing line to the installed line."""
    folder = os.path.join(work, "install")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    private = os.path.join(work, "TALVEN.zip")
    shutil.copyfile(archive, private)
    os.chmod(private, 0o600)
    transcript = os.path.join(work, "transcript")
    if os.path.exists(transcript):
        os.remove(transcript)
    tools = os.path.join(work, "tools")
    os.makedirs(tools, exist_ok=True)
    with open(os.path.join(tools, "open"), "w") as opener:
        opener.write("#!/bin/sh\n")
    os.chmod(os.path.join(tools, "open"), 0o755)
    for name in ("unzip",):
        target = shutil.which(name)
        link = os.path.join(tools, name)
        if not os.path.exists(link):
            os.symlink(target, link)
    home = os.path.join(work, "home")
    os.makedirs(home, exist_ok=True)
    # The transcript's stamps time the span: on the system's clock, not the scripted one.
    environment = {"PATH": tools, "HOME": home, "TALVEN_TRANSCRIPT": transcript, "TALVEN_SYSTEM_CLOCK": "1"}
    subprocess.run([runner, folder, "2", private], env=environment, stdout=subprocess.DEVNULL, check=True)
    stamps = {}
    with open(transcript, encoding="utf-8") as lines:
        for line in lines:
            stamp, _, operation = line.partition(" ")
            if operation.rstrip("\n").endswith(INSTALLING):
                stamps["installing"] = float(stamp)
            if operation.rstrip("\n").endswith(INSTALLED):
                stamps["installed"] = float(stamp)
    return (stamps["installed"] - stamps["installing"]) / 1000


def run_peer(archive, work, durable):
    """Seconds for unzip (and sync -f on the folder) into a fresh folder."""
    folder = os.path.join(work, "peer")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    start = time.monotonic()
    subprocess.run(["unzip", "-n", archive, "-d", folder], stdout=subprocess.DEVNULL, check=True)
    if durable:
        subprocess.run(["sync", "-f", folder], check=True)
    return time.monotonic() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--work", default="/var/tmp/talven-durability-bench")
    arguments = parser.parse_args()
    runner = os.path.join(arguments.build, "tests", "install", "install_runner")
    os.makedirs(arguments.work, exist_ok=True)
    archives = make_archives(arguments.work)
    print("| archive | installation (with its flushes) | `unzip` + `sync -f` | ratio | bare `unzip` | ratio |")
    print("|---|---|---|---|---|---|")
    for name, archive in archives.items():
        ours, durable, bare, durable_ratios, bare_ratios = [], [], [], [], []
        for index in range(arguments.runs):
            order = [0, 1, 2] if index % 2 == 0 else [2, 1, 0]
            figures = {}
            for which in order:
                subprocess.run(["sync"], check=True)  # every contender starts with a clean page cache's dirty list
                if which == 0:
                    figures[0] = run_installer(runner, archive, arguments.work)
                else:
                    figures[which] = run_peer(archive, arguments.work, which == 1)
            ours.append(figures[0])
            durable.append(figures[1])
            bare.append(figures[2])
            durable_ratios.append(figures[0] / figures[1])
            bare_ratios.append(figures[0] / figures[2])
        print("| %s (%d runs) | %.3f s | %.3f s | %.3f | %.3f s | %.3f |" % (
            name, arguments.runs, statistics.median(ours), statistics.median(durable),
            statistics.median(durable_ratios), statistics.median(bare), statistics.median(bare_ratios)))
    shutil.rmtree(os.path.join(arguments.work, "install"), ignore_errors=True)
    shutil.rmtree(os.path.join(arguments.work, "peer"), ignore_errors=True)


if __name__ == "__main__":
    main()
