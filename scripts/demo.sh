#!/usr/bin/env bash
# The demo: builds the installer in build-demo with its folders in build-demo/sandbox, the
# development host at localhost:8443 and the development key pair's public key compiled
# in, serves the demo client there from the local update service (its build log signed
# with the development secret key, the download throttled so that it can be watched),
# and runs the installer as a first installation. With a display, you click "동의 및 설치"
# and watch; without one (or with CI=true) the run is driven under Xvfb and three
# screenshots are kept.
# Needs no input; safe to run again (the sandbox starts empty each time).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-demo
sandbox=$build/sandbox
screenshots=$build/demo-screenshots
port=8443
throttle=3000000  # bytes per second: the ~24 MB archive takes about 8 s

bash "$root/scripts/install-deps.sh"
bash "$root/scripts/make-dev-cert.sh" "$build/devcert"
bash "$root/scripts/make-dev-keys.sh" "$build/devkeys"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTALVEN_BUILD_TOOLS=ON -DTALVEN_BUILD_TESTS=OFF \
  -DTALVEN_DEV_CA_FILE="$build/devcert/cert.pem" \
  -DTALVEN_DEFAULT_INSTALL_FOLDER="$sandbox/Applications/" \
  -DTALVEN_TEMP_FOLDER="$sandbox/tmp/" \
  -DTALVEN_UPDATE_PUBLIC_KEY="$(cat "$build/devkeys/update-public.key")" \
  -DTALVEN_DEMO_SECRET_KEY_FILE="$build/devkeys/update-secret.key" >/dev/null
cmake --build "$build" --target TalvenInstaller talven-devserver demo_service

rm -rf "$sandbox"
mkdir -p "$sandbox/Applications" "$sandbox/tmp"
touch "$build/dev.txt"  # beside TalvenInstaller.app: the installer talks to localhost:8443
printf '{"/api/clients/download": {"throttle": %d}}\n' "$throttle" > "$sandbox/rules.json"

server_pid=
stop_server() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid"
    wait "$server_pid" || echo "the update service ended with status $?" >&2
  fi
  server_pid=
}
trap stop_server EXIT

"$build/tools/devserver/talven-devserver" --root "$build/demo-service" --port "$port" \
  --cert "$build/devcert/cert.pem" --key "$build/devcert/key.pem" \
  --log "$sandbox/requests.log" --rules "$sandbox/rules.json" \
  </dev/null >"$sandbox/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 100); do
  grep -q '^listening on ' "$sandbox/server.out" 2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q '^listening on ' "$sandbox/server.out" 2>/dev/null; then
  echo "The local update service did not start on port $port:" >&2
  cat "$sandbox/server.out" >&2
  exit 1
fi
echo "Local update service: https://localhost:$port serving $build/demo-service"

# The installer looks "open" up along PATH: the one for Linux comes first.
export PATH="$root/tools/open:$PATH"
export TALVEN_LAUNCHER_LOG="$sandbox/launcher.log"
# The run's log, memory and locks go to the sandbox's own home, never the real state folder.
export HOME="$sandbox/home"
export XDG_STATE_HOME="$sandbox/home/.local/state"
mkdir -p "$XDG_STATE_HOME"
state=$XDG_STATE_HOME/talven
installer=$build/TalvenInstaller.app/Contents/MacOS/TalvenInstaller

if [ -n "${DISPLAY:-}" ] && [ "${CI:-}" != "true" ]; then
  echo "Click \"동의 및 설치\" in the installer's window and watch the download."
  "$installer" </dev/null
  headless=
else
  echo "No display: the installer runs under Xvfb and is driven by tools/demo/drive_demo.py."
  /usr/bin/python3 "$root/tools/demo/drive_demo.py" --program "$installer" --screenshots "$screenshots" </dev/null
  headless=1
fi

# The launcher is opened detached just before the installer ends: give it a moment.
for _ in $(seq 50); do
  [ -s "$TALVEN_LAUNCHER_LOG" ] && break
  sleep 0.1
done
stop_server

echo
echo "Requests the update service answered:"
sed 's/^/  /' "$sandbox/requests.log"
launcher=$sandbox/Applications/TalvenLauncher.app
if [ -d "$launcher" ]; then
  echo "The new TalvenLauncher.app is in: $launcher"
else
  echo "No TalvenLauncher.app was installed in $sandbox/Applications/" >&2
fi
if [ -s "$TALVEN_LAUNCHER_LOG" ]; then
  echo "Its executable started (from $TALVEN_LAUNCHER_LOG):"
  sed 's/^/  /' "$TALVEN_LAUNCHER_LOG"
else
  echo "The launcher did not start (no $TALVEN_LAUNCHER_LOG)." >&2
  exit 1
fi
if [ -n "$headless" ]; then
  echo "Screenshots: $screenshots (1-terms.png, 2-downloading.png, 3-installed.png)"
fi
echo "The installer's run log: $state/installer.log"
echo "Its memory of installed versions and its lock: $state/ (installed-versions, installer.lock)"
[ -d "$launcher" ]
