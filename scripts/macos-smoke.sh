#!/usr/bin/env bash
# A whole update on a Mac, started as a player starts the program: through LaunchServices
# (`open`), on the slice the Mac chooses. BUILD is a test build (scripts/configure-test-build.sh):
# its program's development host is the local update service on localhost:$TALVEN_DEV_PORT,
# its install and temporary folders lie in BUILD/sandbox. `open` hands the program neither
# the caller's environment nor its HOME: the file test-environment.txt beside the bundle
# gives it the sandbox's HOME and the consent a test build can give by itself.
# Passes when the run log shows the terms loaded, the swap and the new launcher opened, the
# service's log the stylesheet fetched by the web view and the archive downloaded, and the
# installed bundle is the new one. Leaves in ARTIFACTS screenshots (best effort), the
# service's log and the run log (run-log.txt).
# Usage: macos-smoke.sh BUILD ARTIFACTS
set -euo pipefail
build=$(cd "${1:?usage: macos-smoke.sh BUILD ARTIFACTS}" && pwd)
mkdir -p "${2:?}"
artifacts=$(cd "$2" && pwd)
port=${TALVEN_DEV_PORT:-18443}

bundle=$build/TalvenInstaller.app
sandbox=$build/sandbox
folder=$sandbox/Applications/
rm -rf "$sandbox"
mkdir -p "$folder" "$sandbox/tmp" "$sandbox/home"
# Where the program writes its run log for that HOME, asked of the build's own routine.
run_log=$(HOME=$sandbox/home "$build/tests/common/user_places" | sed -n 's/^run-log //p')
[ -n "$run_log" ] || { echo "no run log path for the sandbox's home"; exit 1; }

# The launcher in place before the update: one the new one must replace by the swap.
old=$folder/TalvenLauncher.app/Contents
mkdir -p "$old/MacOS" "$old/Resources"
printf '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>
<key>CFBundleExecutable</key><string>TalvenLauncher</string>
<key>CFBundleIdentifier</key><string>net.talven.launcher</string>
<key>CFBundlePackageType</key><string>APPL</string>
<key>CFBundleShortVersionString</key><string>1.0</string></dict></plist>\n' >"$old/Info.plist"
printf '#!/bin/sh\nexit 0\n' >"$old/MacOS/TalvenLauncher"
chmod 755 "$old/MacOS/TalvenLauncher"
echo old >"$old/Resources/old.txt"

touch "$build/dev.txt"
printf 'HOME=%s\nTALVEN_FAULT_CONSENT=6000\n' "$sandbox/home" >"$build/test-environment.txt"

server_pid=
finish() {
  # The program ends by itself after opening the launcher; a failed run may still wait.
  pkill -TERM -f "$bundle/Contents/MacOS/" 2>/dev/null || true
  [ -n "$server_pid" ] && kill -TERM "$server_pid" 2>/dev/null || true
  rm -f "$build/test-environment.txt" "$build/dev.txt"
  cp "$sandbox/requests.log" "$artifacts/requests.log" 2>/dev/null || true
  cp "$run_log" "$artifacts/run-log.txt" 2>/dev/null || true
}
trap finish EXIT

"$build/tools/devserver/talven-devserver" --root "$build/demo-service" --port "$port" \
  --cert "$build/devcert/cert.pem" --key "$build/devcert/key.pem" \
  --log "$sandbox/requests.log" </dev/null >"$sandbox/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 100); do
  grep -q '^listening on ' "$sandbox/server.out" 2>/dev/null && break
  sleep 0.1
done
grep -q '^listening on ' "$sandbox/server.out" || { cat "$sandbox/server.out" >&2; exit 1; }

# A new instance, with the launch parameters the launcher would pass.
open -n "$bundle" --args 1.0 "$folder"

shot() { screencapture -x "$artifacts/$1.png" 2>/dev/null || echo "no screenshot of $1" >&2; }
terms_shot=no
progress_shot=no
for _ in $(seq 360); do
  if [ "$terms_shot" = no ] && grep -q '^GET /css/terms.css 200$' "$sandbox/requests.log" 2>/dev/null; then
    sleep 1
    shot terms-window
    terms_shot=yes
  fi
  if [ "$progress_shot" = no ] && grep -q '^GET /api/clients/download' "$sandbox/requests.log" 2>/dev/null; then
    shot progress-window
    progress_shot=yes
  fi
  grep -q ' end: ' "$run_log" 2>/dev/null && break
  sleep 0.5
done

echo "service log:"
sed 's/^/  /' "$sandbox/requests.log" 2>/dev/null || true
echo "run log:"
sed 's/^/  /' "$run_log" 2>/dev/null || true

failed=()
grep -q ' terms: status 200,' "$run_log" 2>/dev/null || failed+=("the terms were not loaded")
grep -q '^GET /css/terms.css 200$' "$sandbox/requests.log" || failed+=("the web view fetched no stylesheet")
grep -q '^GET /api/clients/download' "$sandbox/requests.log" || failed+=("no download")
grep -q ' installation: swapped in' "$run_log" 2>/dev/null || failed+=("no swap")
grep -q ' installation: launcher opened' "$run_log" 2>/dev/null || failed+=("the new launcher not opened")
new=$folder/TalvenLauncher.app/Contents
cmp -s "$new/Info.plist" "$build/tools/demo/stage/TalvenLauncher.app/Contents/Info.plist" ||
  failed+=("the installed bundle is not the new one")
[ ! -e "$new/Resources/old.txt" ] || failed+=("the old bundle's files remain")

if [ ${#failed[@]} -gt 0 ]; then
  printf 'smoke run failed (%s): %s\n' "$(uname -m)" "${failed[*]}" >&2
  exit 1
fi
echo "smoke run passed ($(uname -m)): terms, consent, download, swap, the new launcher opened"
