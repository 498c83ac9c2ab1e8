#!/usr/bin/env bash
# Sets up this machine, builds the test configuration and runs every test; then the
# program on the AppKit backend (GNUstep) in a build of its own, with its GUI tests.
# The test build points the install and temporary folders at a sandbox inside the build
# folder and the development host at the local update service on loopback.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TALVEN_TEST_BUILD:-$root/build-tests}

bash "$root/scripts/install-deps.sh"
# First, cheaply: what the macOS job runs holds no assumption of Linux.
python3 "$root/scripts/check-macos-tests.py"
bash "$root/scripts/configure-test-build.sh" "$build" "$@"
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure --timeout 600
bash "$root/scripts/test-appkit.sh"
