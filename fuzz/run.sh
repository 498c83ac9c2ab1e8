#!/usr/bin/env bash
# Builds every fuzz target with clang into BUILD (default: build-fuzz beside the source)
# and runs each for SECONDS (default 60) on its corpus, fuzz/corpus/TARGET/. New inputs
# go to BUILD/corpus/TARGET; a crash input is written to BUILD/crashes/ and ends the run
# with a failure. Usage: fuzz/run.sh [SECONDS] [BUILD]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${2:-$root/build-fuzz}
cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build"
mkdir -p "$build/crashes"
for source in "$root"/fuzz/*.cpp; do
  target=$(basename "$source" .cpp)
  if [ ! -x "$build/$target" ]; then
    echo "== $target: no target built; add it to fuzz/CMakeLists.txt" >&2
    continue
  fi
  seeds="$root/fuzz/corpus/$target"
  found="$build/corpus/$target"
  mkdir -p "$found" "$seeds"
  echo "== $target: $seconds s"
  "$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build/crashes/$target-" -print_final_stats=1 "$found" "$seeds"
done
