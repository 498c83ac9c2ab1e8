#!/usr/bin/env bash
# Builds the benchmark build (Release, test settings) and runs every benchmark side by
# side with its peer; writes bench/results.md and prints it. Never fails on a missed
# target: the figures are reported, not judged.
# Usage: bash bench/run.sh [--runs N] [--big-runs N]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
if [ ! -f "$build/build.ninja" ]; then
  bash "$root/scripts/configure-test-build.sh" "$build" -DCMAKE_BUILD_TYPE=Release
fi
ninja -C "$build" TalvenInstaller TalvenInstallerScripted talven-devserver
exec /usr/bin/python3 "$root/bench/bench.py" --root "$root" --build "$build" "$@"
