"""What the benchmarks of the GTK program share: their common arguments, the GUI test
helpers (tests/gui/guitest.py) and a private D-Bus session to run in."""

import argparse
import os
import sys


def parse_gui_arguments(description, add_own):
    """The arguments --root, --build, --program and --port, then those add_own(parser) adds.
    Re-executes the script inside a private D-Bus session (once); returns (arguments,
    the guitest module, the build folder, the program)."""
    parser = argparse.ArgumentParser(description=description, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", required=True, help="the repository")
    parser.add_argument("--build", required=True, help="a test build with TalvenInstaller and talven-devserver")
    parser.add_argument("--program", help="the GTK program to measure (default: the build's)")
    parser.add_argument("--port", type=int, default=int(os.environ.get("TALVEN_DEV_PORT", "18443")),
                        help="the build's development port")
    add_own(parser)
    arguments = parser.parse_args()
    sys.path.insert(0, os.path.join(arguments.root, "tests", "gui"))
    import guitest  # its path is known only now
    guitest.enter_session()
    build = os.path.abspath(arguments.build)
    program = os.path.abspath(arguments.program or os.path.join(build, "TalvenInstaller.app", "Contents", "MacOS",
                                                                "TalvenInstaller"))
    return arguments, guitest, build, program
