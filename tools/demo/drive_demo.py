"""Plays the user in the demo when there is no display: starts Xvfb, runs the installer on
it, waits for the terms page, clicks "동의 및 설치" itself and keeps three screenshots (the
terms page, the download under way, the installed line) in the folder it prints at the end.

Usage: drive_demo.py --program INSTALLER --screenshots FOLDER [-- LAUNCH PARAMETERS]
The installer's environment (PATH with an open first, TALVEN_LAUNCHER_LOG) is passed on.
When the installer answers with its message box instead ("이미 최신 버전입니다.", say), the
box's text is printed and its OK pressed.
"""

import argparse
import os
import sys
import time
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "gui"))
import guitest  # noqa: E402
from guitest import wait_until  # noqa: E402


def keep_window(session, full_shot, window, path):
    """Cuts the window out of a screenshot into path, and drops the whole-screen shot."""
    session.crop(full_shot, os.path.splitext(os.path.basename(path))[0], session.x_geometry(window))
    os.remove(full_shot)
    return path


def message_box(session):
    """The installer's message box, once it shows; None before."""
    return next((w for w in session.windows() if w.getRoleName() == "alert" and session.has_state(w, "showing")),
                None)


def drive(session, names, program_path, folder, parameters):
    """The demo's three stages; returns the installer's exit status."""
    screens = guitest.InstallerScreens(session, session.start([program_path] + parameters), names)
    screens.wait_terms_shown(60)
    print("terms page: shown", flush=True)
    shot = screens.wait_page_drawn("terms-screen")
    keep_window(session, shot, screens.terms_window, os.path.join(folder, "1-terms.png"))

    time.sleep(1.0)  # a moment to read, as a person would
    screens.consent()
    print("clicked %s" % guitest.CONSENT_CAPTION, flush=True)
    # A percentage on the progress window, or the message box that ends the run.
    screens.find_progress_labels()

    def progress_or_box():
        box = message_box(session)
        if box is not None:
            return "box", box
        labels = screens.progress_labels()
        return ("progress", labels) if guitest.PROGRESS_LINE.match(labels[1]) else None
    kind, found = wait_until(progress_or_box, 60, what="a percentage on the progress window or a message box")
    if kind == "box":
        print("message box: %s" % " ".join(session.label_texts(found)), flush=True)
        session.click_center(session.find(found, "push button", "OK"))
        return screens.program.process.wait(30)
    title, progress = found
    keep_window(session, session.screenshot("downloading-screen"), screens.progress_window,
                os.path.join(folder, "2-downloading.png"))
    print("downloading: %s  %s" % (title, progress), flush=True)

    # "TALVEN 2.1 다운로드" (or "… 설치 중..") becomes "TALVEN 2.1 설치 완료" once it is unpacked.
    installed = " ".join(title.split(" ")[:2]) + " 설치 완료"
    screens.wait_text(installed, 120)
    time.sleep(0.4)  # the line is drawn when the installer next serves its window
    keep_window(session, session.screenshot("installed-screen"), screens.progress_window,
                os.path.join(folder, "3-installed.png"))
    print("installed: %s" % installed, flush=True)
    return screens.program.process.wait(30)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--screenshots", required=True)
    parser.add_argument("parameters", nargs="*", help="the launch parameters, after --")
    arguments = parser.parse_args()
    guitest.enter_session()
    folder = os.path.abspath(arguments.screenshots)
    os.makedirs(folder, exist_ok=True)
    for old in os.listdir(folder):
        if old.endswith(".png"):
            os.remove(os.path.join(folder, old))
    session = guitest.GuiSession(folder)
    try:
        names = session.start(["/usr/bin/python3", guitest.NAME_EVENTS])
        names.wait_line(r"^ready$")
        status = drive(session, names, os.path.abspath(arguments.program), folder, arguments.parameters)
    except Exception:
        traceback.print_exc()
        session.screenshot("failure")
        print("the demo run failed; a screenshot of the moment is in %s/failure.png" % folder)
        return 1
    finally:
        session.stop()
    print("installer exit status: %d" % status)
    print("screenshots: %s" % folder)
    return 0 if status == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
