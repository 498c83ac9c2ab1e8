#!/usr/bin/env bash
# Makes the development key pair in FOLDER, unless one is already there:
# update-secret.key (mode 0600, the Ed25519 seed as base64) and update-public.key (the
# public key as base64), the files talven-make-keys writes. Builds that talk to the local
# update service compile in the public key (TALVEN_UPDATE_PUBLIC_KEY), and the service's
# build logs are signed with the secret one. Made here with openssl, so that a
# configuration can use it before anything is built; it belongs to the build folder and
# is never committed.
set -euo pipefail
folder=${1:?usage: make-dev-keys.sh FOLDER}
mkdir -p "$folder"
if [ -s "$folder/update-secret.key" ] && [ -s "$folder/update-public.key" ]; then exit 0; fi
umask 077
pem=$(mktemp "$folder/key.XXXXXX")
trap 'rm -f "$pem"' EXIT
openssl genpkey -algorithm ed25519 -out "$pem" 2>/dev/null
# The DER forms end with the 32-byte seed and the 32-byte public key.
openssl pkey -in "$pem" -outform DER | tail -c 32 | base64 > "$folder/update-secret.key.new"
openssl pkey -in "$pem" -pubout -outform DER | tail -c 32 | base64 > "$folder/update-public.key.new"
chmod 644 "$folder/update-public.key.new"
mv "$folder/update-secret.key.new" "$folder/update-secret.key"
mv "$folder/update-public.key.new" "$folder/update-public.key"
