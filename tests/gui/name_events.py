"""Prints every accessible name change on the test's accessibility bus, one line each:
"name NEW NAME". It asks the programs nothing: the names come with the events they send,
so that watching a program never takes a turn of its event loop.
Prints "ready" once it listens.
"""

import sys

import pyatspi


def on_name_change(event):
    name = event.any_data if isinstance(event.any_data, str) else ""
    print("name " + name.replace("\n", " "), flush=True)


def main():
    pyatspi.Registry.registerEventListener(on_name_change, "object:property-change:accessible-name")
    print("ready", flush=True)
    pyatspi.Registry.start()
    return 0


if __name__ == "__main__":
    sys.exit(main())
