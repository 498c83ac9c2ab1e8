#!/usr/bin/env bash
# Builds the program on the AppKit backend against GNUstep, in a test build of its own on a
# port of its own (TALVEN_APPKIT_PORT; by default 100 above the main test build's), and runs its GUI tests under Xvfb. Expects scripts/install-deps.sh to
# have run. Only what those tests need is built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TALVEN_APPKIT_BUILD:-$root/build-appkit}

port=${TALVEN_APPKIT_PORT:-$((${TALVEN_DEV_PORT:-18443} + 100))}
TALVEN_DEV_PORT=$port bash "$root/scripts/configure-test-build.sh" "$build" \
  -DTALVEN_TOOLKIT=appkit "$@"
cmake --build "$build" --target TalvenInstaller talven-devserver demo_service user_places
ctest --test-dir "$build" --output-on-failure --timeout 600 -R '^gui_appkit_'
