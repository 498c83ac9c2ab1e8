#!/usr/bin/env bash
# macOS only: builds libsodium as a static library for both architectures (x86_64 and
# arm64) into PREFIX (lib/libsodium.a, include/, lib/pkgconfig/libsodium.pc), for the
# macOS the program targets (MACOSX_DEPLOYMENT_TARGET, default 10.14). Its source is
# Homebrew's: `brew fetch --build-from-source` downloads the formula's release tarball
# and checks it against the formula's SHA-256. With PKG_CONFIG_PATH=PREFIX/lib/pkgconfig
# the build finds it and links it statically (no libsodium.dylib is made), so that the
# program needs nothing beyond the system's libraries. Usage: build-libsodium-macos.sh PREFIX
set -euo pipefail
prefix=${1:?usage: build-libsodium-macos.sh PREFIX}
target=${MACOSX_DEPLOYMENT_TARGET:-10.14}
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

brew fetch --build-from-source libsodium >/dev/null
tarball=$(brew --cache --build-from-source libsodium)

for arch in x86_64 arm64; do
  host=$([ "$arch" = arm64 ] && echo aarch64-apple-darwin || echo x86_64-apple-darwin)
  mkdir -p "$work/$arch"
  tar -xzf "$tarball" -C "$work/$arch" --strip-components 1
  (cd "$work/$arch" &&
    ./configure --host="$host" --prefix="$work/$arch-out" --disable-shared --enable-static \
      --disable-dependency-tracking CFLAGS="-arch $arch -mmacosx-version-min=$target -O2" \
      LDFLAGS="-arch $arch -mmacosx-version-min=$target" >/dev/null &&
    make -j"$(sysctl -n hw.ncpu)" >/dev/null && make install >/dev/null)
done

rm -rf "$prefix/include/sodium" "$prefix/include/sodium.h"
mkdir -p "$prefix/lib/pkgconfig" "$prefix/include"
cp -R "$work/x86_64-out/include/." "$prefix/include/"
lipo -create "$work/x86_64-out/lib/libsodium.a" "$work/arm64-out/lib/libsodium.a" -output "$prefix/lib/libsodium.a"
version=$(sed -n 's/^Version: *//p' "$work/x86_64-out/lib/pkgconfig/libsodium.pc")
cat > "$prefix/lib/pkgconfig/libsodium.pc" <<PC
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: libsodium
Description: libsodium, static, x86_64 and arm64, macOS $target and later
Version: $version
Libs: -L\${libdir} -lsodium
Cflags: -I\${includedir}
PC
lipo -info "$prefix/lib/libsodium.a"
