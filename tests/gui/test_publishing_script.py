"""Runs the README's "Publishing an update" script as a publisher would, with loopback
values: the tools and a release installer built from the source, keys made, a self-signed
host's certificate, nginx serving what talven-publish laid out, the installer driven under
Xvfb through a first installation, an update, and the older build served again (refused).
The README must show the script as it stands.

Usage: test_publishing_script.py --source SOURCE --build BUILD --work FOLDER --port PORT
(BUILD: the test build, whose helper says where the installer keeps its run log)
"""

import argparse
import os
import shutil
import subprocess
import sys

import guitest

SCRIPT = "tools/publish/publish-update.sh"


def readme_shows_script(source):
    """True when the README's section holds the script, whole, as a bash block."""
    with open(os.path.join(source, "README.md"), encoding="utf-8") as readme:
        text = readme.read()
    with open(os.path.join(source, SCRIPT), encoding="utf-8") as script:
        whole = script.read()
    return ("```bash\n" + whole + "```\n") in text


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--port", required=True)
    arguments = parser.parse_args()
    if not readme_shows_script(arguments.source):
        print("FAIL the README does not show %s as it stands" % SCRIPT)
        return 1
    work = os.path.abspath(arguments.work)
    shutil.rmtree(work, ignore_errors=True)
    home = os.path.join(work, "home")
    os.makedirs(home)
    env = dict(os.environ)
    # Everything of the run inside its folder: the installer's log, memory and locks too.
    env.update({"HOST": "localhost", "PORT": arguments.port, "LISTEN": "127.0.0.1:" + arguments.port,
                "SELF_SIGNED": "yes", "CERT": os.path.join(work, "cert.pem"), "CERT_KEY": os.path.join(work, "key.pem"),
                "WORK": os.path.join(work, "release"), "TEMP_FOLDER": os.path.join(work, "tmp") + "/",
                "HOME": home, "CI": "true"})
    env.pop("XDG_STATE_HOME", None)
    env.pop("DISPLAY", None)
    nginx_conf = os.path.join(work, "release", "nginx", "nginx.conf")
    try:
        status = subprocess.run(["bash", SCRIPT], cwd=arguments.source, env=env, stdin=subprocess.DEVNULL).returncode
    finally:
        if os.path.exists(os.path.join(work, "release", "nginx", "nginx.pid")):
            subprocess.run(["nginx", "-c", nginx_conf, "-s", "stop"], check=False)
    if status != 0:
        print("FAIL the script ended with status %d" % status)
        return 1
    with open(guitest.user_places(arguments.build, env)["run-log"], encoding="utf-8") as log:
        lines = log.read().splitlines()
    refused = [line for line in lines if "decision:" in line and "older than installed before" in line]
    if len(refused) != 1:
        print("FAIL the replayed build log was not refused as older than installed before: %s" % lines[-8:])
        return 1
    with open(os.path.join(work, "release", "nginx", "access.log"), encoding="utf-8") as access:
        downloads = [line for line in access if "/api/clients/download?file_path=mac%2FTalvenClient-" in line]
    if len(downloads) != 2 or not all(" 200 " in line for line in downloads):
        print("FAIL nginx did not serve the two archives once each: %s" % downloads)
        return 1
    print("PASS the publishing script: 2.1 installed, 2.2 taken as an update, 2.1 served again refused")
    return 0


if __name__ == "__main__":
    sys.exit(main())
