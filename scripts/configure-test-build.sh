#!/usr/bin/env bash
# Configures BUILD as a test build: the production host is a loopback port where nothing
# listens, the development host is the local update service on
# localhost:$TALVEN_DEV_PORT (default 18443) with its own certificate, the build log's
# signature is checked with the development key pair's public key (the service's build
# logs are signed with its secret key; both in BUILD/devkeys), and the folders lie in
# BUILD/sandbox; unzip and open are looked up along PATH, where tests put their own.
# Builds side by side each take a port of their own.
# Further arguments go to cmake (for example -DTALVEN_SANITIZE=address,undefined).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: configure-test-build.sh BUILD [cmake arguments]}
shift
mkdir -p "$build"
build=$(cd "$build" && pwd)
bash "$root/scripts/make-dev-cert.sh" "$build/devcert"
bash "$root/scripts/make-dev-keys.sh" "$build/devkeys"
# On a Mac the tests link Homebrew's libraries, which hold this machine's architecture
# alone: the test build is not universal (a later -DCMAKE_OSX_ARCHITECTURES overrides it).
# Its launchers are signed ad hoc, so it names no team: a team's certificate would refuse them.
platform_args=()
if [ "$(uname -s)" = Darwin ]; then
  platform_args+=(-DCMAKE_OSX_ARCHITECTURES="$(uname -m)" -DTALVEN_ALLOW_NO_TEAM_ID=ON)
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTALVEN_BUILD_TESTS=ON \
  -DTALVEN_SERVER_HOST=localhost:1 \
  -DTALVEN_DEV_SERVER_HOST=localhost:${TALVEN_DEV_PORT:-18443} \
  -DTALVEN_DEV_CA_FILE="$build/devcert/cert.pem" \
  -DTALVEN_DEFAULT_INSTALL_FOLDER="$build/sandbox/Applications/" \
  -DTALVEN_TEMP_FOLDER="$build/sandbox/tmp/" \
  -DTALVEN_UPDATE_PUBLIC_KEY="$(cat "$build/devkeys/update-public.key")" \
  -DTALVEN_DEMO_SECRET_KEY_FILE="$build/devkeys/update-secret.key" \
  -DTALVEN_PROGRAM_FOLDER= \
  ${platform_args[@]+"${platform_args[@]}"} "$@"
