#!/usr/bin/env bash
# A smoke run of the program on a Mac: the test-configured bundle in PROGRAM_BUILD (its
# development host localhost:$TALVEN_DEV_PORT, its certificate in PROGRAM_BUILD/devcert)
# against the local update service of SERVICE_BUILD, with the development marker beside
# the bundle and the architecture ARCH of a universal program (arm64 or x86_64).
# Passes when the service's log shows the stylesheet fetched by the web view and the run
# log shows the terms loaded. Leaves in ARTIFACTS a screenshot of the screen, the service's
# log and the run log. The program is ended at the end: it waits for the player's consent.
# Usage: macos-smoke.sh PROGRAM_BUILD SERVICE_BUILD ARCH ARTIFACTS
set -euo pipefail
program_build=$(cd "${1:?usage: macos-smoke.sh PROGRAM_BUILD SERVICE_BUILD ARCH ARTIFACTS}" && pwd)
service_build=$(cd "${2:?}" && pwd)
arch=${3:?}
mkdir -p "${4:?}"
artifacts=$(cd "$4" && pwd)
port=${TALVEN_DEV_PORT:-18443}

sandbox=$program_build/sandbox
rm -rf "$sandbox"
mkdir -p "$sandbox/Applications" "$sandbox/tmp" "$sandbox/home"
touch "$program_build/dev.txt"
run_log=$sandbox/home/Library/Logs/TALVEN/Installer.log

server_pid=
program_pid=
finish() {
  [ -n "$program_pid" ] && kill -TERM "$program_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill -TERM "$server_pid" 2>/dev/null || true
  cp "$sandbox/requests.log" "$artifacts/requests.log" 2>/dev/null || true
  cp "$run_log" "$artifacts/Installer.log" 2>/dev/null || true
}
trap finish EXIT

"$service_build/tools/devserver/talven-devserver" --root "$service_build/demo-service" --port "$port" \
  --cert "$program_build/devcert/cert.pem" --key "$program_build/devcert/key.pem" \
  --log "$sandbox/requests.log" </dev/null >"$sandbox/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 100); do
  grep -q '^listening on ' "$sandbox/server.out" 2>/dev/null && break
  sleep 0.1
done
grep -q '^listening on ' "$sandbox/server.out" || { cat "$sandbox/server.out" >&2; exit 1; }

# HOME in the sandbox: the run log is written there, never to the runner's own.
HOME=$sandbox/home arch "-$arch" "$program_build/TalvenInstaller.app/Contents/MacOS/TalvenInstaller" \
  </dev/null >"$artifacts/program.out" 2>&1 &
program_pid=$!

stylesheet=no
terms=no
for _ in $(seq 120); do
  grep -q '^GET /css/terms.css 200$' "$sandbox/requests.log" 2>/dev/null && stylesheet=yes
  grep -q ' terms: status 200,' "$run_log" 2>/dev/null && terms=yes
  [ "$stylesheet" = yes ] && [ "$terms" = yes ] && break
  kill -0 "$program_pid" 2>/dev/null || break
  sleep 0.5
done
sleep 1  # the page drawn with its stylesheet
screencapture -x "$artifacts/terms-window.png" || echo "no screenshot" >&2

echo "service log:"
sed 's/^/  /' "$sandbox/requests.log" 2>/dev/null || true
echo "run log:"
sed 's/^/  /' "$run_log" 2>/dev/null || true
if [ "$stylesheet" != yes ] || [ "$terms" != yes ]; then
  echo "smoke run failed: stylesheet fetched by the web view: $stylesheet; terms loaded: $terms" >&2
  exit 1
fi
echo "smoke run passed ($arch): the terms loaded and the web view fetched their stylesheet"
