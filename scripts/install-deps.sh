#!/usr/bin/env bash
# Installs every Debian package the build, the program, the tests, the demo and the
# benchmarks need, so that a fresh machine needs nothing else. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev llvm
  libgtk-3-dev libwebkit2gtk-4.1-dev libatk-bridge2.0-dev
  gobjc++ libgnustep-gui-dev gnustep-back0.29-cairo libx11-dev
  libcurl4-openssl-dev libssl-dev openssl libsodium-dev libplist-dev
  nlohmann-json3-dev libcpp-httplib-dev
  googletest libgtest-dev
  zip unzip curl
  xvfb xauth xdotool imagemagick x11-utils
  dbus dbus-x11 at-spi2-core python3 python3-pyatspi python3-gi gir1.2-atspi-2.0
  fonts-nanum fonts-dejavu-core locales
  hyperfine time procps strace
  tinyproxy nginx-light
  orca openbox
  fuse3 libfuse3-dev
  passwd util-linux e2fsprogs mount
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# A decimal-comma locale, so that tests can show numbers keep their "." in any locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
