#!/usr/bin/env bash
# From a fresh clone to an installer that takes a signed update served by nginx. Run it in
# the clone's top folder, as root on Debian 12 (its first step installs the packages).
set -euo pipefail
HOST=${HOST:-update.example.com}  # the update service's host, as players' installers reach it
PORT=${PORT:-443}                 # its HTTPS port
CERT=${CERT:-/etc/ssl/talven/fullchain.pem}  # its certificate chain (PEM), and the key:
CERT_KEY=${CERT_KEY:-/etc/ssl/talven/privkey.pem}
SELF_SIGNED=${SELF_SIGNED:-no}    # yes: a test host whose certificate no platform trusts
WORK=${WORK:-$PWD/release}        # keys, builds, the service's folder, nginx's files, a try-out
TEMP_FOLDER=${TEMP_FOLDER:-/tmp/} # where the installer downloads TALVEN.zip (players: /tmp/)
LISTEN=${LISTEN:-$PORT}           # nginx's listen address (a test: 127.0.0.1:PORT)

# 1. The tools, in a Debug build: it configures before any key exists (every other build
#    type needs the public key). They land in $WORK/tools/tools/sign/.
bash scripts/install-deps.sh
cmake -S . -B "$WORK/tools" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTALVEN_BUILD_TOOLS=ON -DTALVEN_TOOLKIT=none
cmake --build "$WORK/tools" --target talven-make-keys talven-publish TalvenLauncher
tools=$WORK/tools/tools/sign

# 2. The key pair, once. Keep update-secret.key offline, on this machine alone: whoever
#    holds it can make every installer take any archive. A secret seed and a public key
#    look alike (44 characters of base64): the build reads the public one from its file.
[ -f "$WORK/keys/update-public.key" ] || "$tools/talven-make-keys" "$WORK/keys"

# 3. A self-signed test host's certificate (a real host has one from an authority).
if [ "$SELF_SIGNED" = yes ] && [ ! -s "$CERT" ]; then
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 825 -keyout "$CERT_KEY" -out "$CERT" \
    -subj "/CN=$HOST" -addext "subjectAltName=DNS:$HOST" 2>/dev/null
fi

# 4. The installer for this host, in a release build, with the public key compiled in.
#    A self-signed host is also the development host, with its certificate compiled in:
#    libcurl and the web view trust that certificate for that host alone, and only in a
#    run that talks to it. dev.txt beside the bundle points a run at the development
#    host; with both hosts the same, a run without dev.txt trusts it too.
#    On macOS add -DTALVEN_LAUNCHER_TEAM_ID=<your team>.
host_settings=(-DTALVEN_SERVER_HOST="$HOST:$PORT")
if [ "$SELF_SIGNED" = yes ]; then
  host_settings+=(-DTALVEN_DEV_SERVER_HOST="$HOST:$PORT" -DTALVEN_DEV_CA_FILE="$CERT")
fi
cmake -S . -B "$WORK/installer" -G Ninja -DCMAKE_BUILD_TYPE=Release "${host_settings[@]}" \
  -DTALVEN_UPDATE_PUBLIC_KEY="$(cat "$WORK/keys/update-public.key")" -DTALVEN_TEMP_FOLDER="$TEMP_FOLDER"
cmake --build "$WORK/installer" --target TalvenInstaller
installer=$WORK/installer/TalvenInstaller.app/Contents/MacOS/TalvenInstaller

# 5. The service's folder: your terms page and stylesheets (here the demo's), then each
#    release published with talven-publish: it checks the archive as the installer will
#    and writes clients/mac/NAME, then buildlogs/mac/latest.json. The client here is the
#    demo's launcher; yours is your TalvenLauncher.app, zipped at the archive's top.
mkdir -p "$WORK/service" "$WORK/client"
cp -R tools/demo/service/. "$WORK/service/"
cp -R "$WORK/tools/tools/demo/stage/TalvenLauncher.app" "$WORK/client/"
publish() {  # VERSION ID
  echo "$1" > "$WORK/client/TalvenLauncher.app/Contents/Resources/release.txt"
  (cd "$WORK/client" && rm -f "../TalvenClient-$1.zip" && zip -qr -X "../TalvenClient-$1.zip" TalvenLauncher.app)
  "$tools/talven-publish" --keys "$WORK/keys" --archive "$WORK/TalvenClient-$1.zip" --version "$1" --id "$2" \
    --service "$WORK/service"
}
mkdir -p "$WORK/client/TalvenLauncher.app/Contents/Resources"
publish 2.1 21

# 6. nginx: tools/nginx/update-service.conf is the whole of the service, included in the
#    server block of the host. This starts a server of its own; on a server's own nginx,
#    put the server block in /etc/nginx/sites-enabled/ and reload.
mkdir -p "$WORK/nginx"
cat > "$WORK/nginx/nginx.conf" <<NGINX
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events {}
http {
    include /etc/nginx/mime.types;
    access_log $WORK/nginx/access.log;
    client_body_temp_path $WORK/nginx/body;
    server {
        listen $LISTEN ssl;
        server_name $HOST;
        ssl_certificate     $CERT;
        ssl_certificate_key $CERT_KEY;
        root $WORK/service;
        include $PWD/tools/nginx/update-service.conf;
    }
}
NGINX
nginx -c "$WORK/nginx/nginx.conf"

# 7. The installer as the client's launcher starts it, with two launch parameters: the
#    installed version, then the install folder (here a try-out folder, as if 1.0 were in
#    it). With none, or version 0, it makes a first installation into /Applications/
#    (TALVEN_DEFAULT_INSTALL_FOLDER). On Linux the hand-off needs an "open"
#    first on PATH: tools/open/ stands in for macOS's. With a display you click
#    "동의 및 설치"; without one tools/demo/drive_demo.py clicks it under Xvfb.
export PATH="$PWD/tools/open:$PATH"
mkdir -p "$WORK/Applications" "$TEMP_FOLDER"
run_installer() {  # INSTALLED_VERSION
  if [ -n "${DISPLAY:-}" ] && [ "${CI:-}" != true ]; then
    "$installer" "$1" "$WORK/Applications/"
  else
    /usr/bin/python3 tools/demo/drive_demo.py --program "$installer" --screenshots "$WORK/screenshots" \
      -- "$1" "$WORK/Applications/"
  fi
}
run_installer 1.0
grep -qx 2.1 "$WORK/Applications/TalvenLauncher.app/Contents/Resources/release.txt"

# 8. A bad release is replaced by a higher version, never by an older one: installers
#    never go back, and talven-publish refuses to.
cp "$WORK/service/buildlogs/mac/latest.json" "$WORK/latest-2.1.json"
publish 2.2 22
run_installer 2.1
grep -qx 2.2 "$WORK/Applications/TalvenLauncher.app/Contents/Resources/release.txt"
if publish 2.1 23; then exit 1; fi
# Served again all the same (a replayed build log, validly signed), 2.1 is refused even
# with launch parameters that claim 2.1 is installed: "이미 최신 버전입니다."
cp "$WORK/latest-2.1.json" "$WORK/service/buildlogs/mac/latest.json"
run_installer 2.1
grep -qx 2.2 "$WORK/Applications/TalvenLauncher.app/Contents/Resources/release.txt"
echo "Published 2.1 and 2.2 at https://$HOST:$PORT; 2.2 installed, the older build refused."
echo "nginx runs on: stop it with nginx -c $WORK/nginx/nginx.conf -s stop"
