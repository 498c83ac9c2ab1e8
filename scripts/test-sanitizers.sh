#!/usr/bin/env bash
# The test suite under AddressSanitizer with UndefinedBehaviorSanitizer, then the transfer
# and child-process tests under ThreadSanitizer, on the older libcurl's paths. Each has a
# build folder of its own.
# Expects scripts/install-deps.sh to have run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

asan=${TALVEN_ASAN_BUILD:-$root/build-asan}
bash "$root/scripts/configure-test-build.sh" "$asan" -DTALVEN_SANITIZE=address,undefined
cmake --build "$asan"
# The tables labelled main_only (the power cuts) are slow and exercise no code of their own
# beyond what the rest covers: they run in the main test build only.
ASAN_OPTIONS=detect_stack_use_after_return=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$asan" --output-on-failure --timeout 900 -LE main_only

# This build also takes the paths of an older system libcurl (TALVEN_OLD_LIBCURL), so that
# the transfer tests run through them as well as through the newer ones above.
tsan=${TALVEN_TSAN_BUILD:-$root/build-tsan}
bash "$root/scripts/configure-test-build.sh" "$tsan" -DTALVEN_SANITIZE=thread -DTALVEN_TOOLKIT=none \
  -DTALVEN_OLD_LIBCURL=ON
cmake --build "$tsan" --target service_transfer_tests install_layer_tests install_package_tests installation_steps_tests \
  install_runner install_fake_program TalvenInstallerScripted
ctest --test-dir "$tsan" --output-on-failure --timeout 900 -L threads
