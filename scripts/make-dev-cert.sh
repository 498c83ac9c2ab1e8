#!/usr/bin/env bash
# Makes a self-signed certificate for localhost and 127.0.0.1 in FOLDER (cert.pem,
# key.pem), unless one is already there. The local update service serves it, and builds
# that talk to that service trust it through TALVEN_DEV_CA_FILE.
set -euo pipefail
folder=${1:?usage: make-dev-cert.sh FOLDER}
mkdir -p "$folder"
# 825 days at most: Apple's TLS accepts no server certificate valid for longer. One that
# lasts longer (an older build folder's) or ends within a day is made again.
days=825
if [ -s "$folder/cert.pem" ] && [ -s "$folder/key.pem" ] &&
  openssl x509 -in "$folder/cert.pem" -noout -checkend 86400 >/dev/null &&
  ! openssl x509 -in "$folder/cert.pem" -noout -checkend $(((days + 1) * 86400)) >/dev/null; then
  exit 0
fi
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days "$days" \
  -keyout "$folder/key.pem" -out "$folder/cert.pem" \
  -subj "/CN=localhost" \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
  -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,digitalSignature,keyEncipherment,keyCertSign" \
  -addext "extendedKeyUsage=serverAuth" 2>/dev/null
chmod 600 "$folder/key.pem"
