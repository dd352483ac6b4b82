#!/usr/bin/env bash
# build-libjpeg-turbo.sh PREFIX: libjpeg-turbo from Debian's source package (with Debian's patches,
# through debian-source.sh), cross-built for 64-bit Windows with MinGW-w64 into PREFIX: the static
# library lib/libjpeg.a with the libjpeg 6b interface of Debian's libjpeg62-turbo (arithmetic
# coding, the SIMD extensions assembled with nasm) and its headers in include/ (jpeglib.h,
# jconfig.h, jmorecfg.h, jerror.h), so that the programs need no further DLL. No shared library,
# no TurboJPEG library (this version still makes its command-line tools, in bin/, unused). The
# source and the build lie in PREFIX-build/: under the repository, as build.sh has it, ccache finds
# them again in any clone. PREFIX appears whole or not at all.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
dest="$1"
work="$dest-build"
jobs="$(nproc)"

. "$root/scripts/compiler-cache.sh"

rm -rf "$work" "$dest.partial"
mkdir -p "$work"
src="$("$root/scripts/windows/debian-source.sh" libjpeg-turbo "$work")"
cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -Wno-dev \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_INSTALL_PREFIX="$dest" \
  -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=ON -DREQUIRE_SIMD=ON \
  "${compiler_cache[@]}" >/dev/null
nice cmake --build "$work/build" --parallel "$jobs" >/dev/null
cmake --install "$work/build" --prefix "$dest.partial" >/dev/null
rm -rf "$dest"
mv "$dest.partial" "$dest"
