#!/usr/bin/env bash
# build-heif.sh PREFIX: the HEIF and AVIF decoders of the picture codec, from Debian's source
# packages (with Debian's patches, through debian-source.sh), cross-built for 64-bit Windows with
# MinGW-w64 into PREFIX as DLLs (LGPL: linked dynamically, shipped beside the program):
#   libde265 (HEVC) with CMake, dav1d (AV1) with meson and a MinGW cross file, libheif with CMake
#   and the project's cmake/mingw-w64.cmake, its two decoders built in (no plugin loading, no
#   encoder, no example programs).
# PREFIX gets bin/ (libde265.dll, libdav1d.dll, libheif.dll), lib/ (their import libraries),
# include/, and share/licenses/<library>/ with each library's licence text. The sources and the
# builds lie in PREFIX-build/: under the repository, as build.sh has it, ccache finds them again
# in any clone. PREFIX appears whole or not at all. Prints the time each library took.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
dest="$1"
work="$dest-build"
stage="$dest.partial"
jobs="$(nproc)"
mingw=x86_64-w64-mingw32

. "$root/scripts/compiler-cache.sh"

rm -rf "$work" "$stage"
mkdir -p "$work" "$stage/share/licenses"
toolchain=(-G Ninja -DCMAKE_BUILD_TYPE=Release -Wno-dev -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake"
           -DTABROVA_WIN64_EXTRA="$stage" "${compiler_cache[@]}")
licence() { mkdir -p "$stage/share/licenses/$1" && cp "$2" "$stage/share/licenses/$1/"; }

# 1. libde265: the decoder library alone (no SDL, no sample programs, no encoder).
SECONDS=0
src="$("$root/scripts/windows/debian-source.sh" libde265 "$work")"
cmake -S "$src" -B "$work/libde265" "${toolchain[@]}" -DCMAKE_INSTALL_PREFIX="$stage" \
  -DBUILD_SHARED_LIBS=ON -DENABLE_SDL=OFF -DENABLE_DECODER=OFF -DENABLE_ENCODER=OFF >/dev/null
nice cmake --build "$work/libde265" --parallel "$jobs" >/dev/null
cmake --install "$work/libde265" --strip >/dev/null
licence libde265 "$src/COPYING"
echo "libde265: ${SECONDS}s"

# 2. dav1d: the library alone, 8 and 16 bits (10 and 12 bit pictures), with its assembly (nasm).
SECONDS=0
src="$("$root/scripts/windows/debian-source.sh" dav1d "$work")"
launcher=""
command -v ccache >/dev/null && launcher="'ccache', "
cat >"$work/mingw-w64.meson" <<CROSS
[binaries]
c = [${launcher}'$mingw-gcc-posix']
cpp = [${launcher}'$mingw-g++-posix']
ar = '$mingw-ar'
strip = '$mingw-strip'
windres = '$mingw-windres'
nasm = 'nasm'
pkg-config = 'false'

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
CROSS
meson setup "$work/dav1d" "$src" --cross-file "$work/mingw-w64.meson" --prefix="$stage" --libdir=lib \
  --buildtype=release --default-library=shared -Denable_tools=false -Denable_examples=false \
  -Denable_tests=false -Denable_docs=false >/dev/null
nice meson compile -C "$work/dav1d" -j "$jobs" >/dev/null
meson install -C "$work/dav1d" --strip >/dev/null
licence dav1d "$src/COPYING"
echo "dav1d: ${SECONDS}s"

# 3. libheif with both decoders built in; its find modules are handed the two libraries.
SECONDS=0
src="$("$root/scripts/windows/debian-source.sh" libheif "$work")"
cmake -S "$src" -B "$work/libheif" "${toolchain[@]}" -DCMAKE_INSTALL_PREFIX="$stage" \
  -DBUILD_SHARED_LIBS=ON -DENABLE_PLUGIN_LOADING=OFF -DWITH_EXAMPLES=OFF -DBUILD_TESTING=OFF \
  -DWITH_LIBDE265=ON -DWITH_LIBDE265_PLUGIN=OFF -DWITH_DAV1D=ON -DWITH_DAV1D_PLUGIN=OFF \
  -DWITH_X265=OFF -DWITH_AOM_ENCODER=OFF -DWITH_AOM_DECODER=OFF -DWITH_SvtEnc=OFF -DWITH_RAV1E=OFF \
  -DWITH_GDK_PIXBUF=OFF \
  -DLIBDE265_INCLUDE_DIR="$stage/include" -DLIBDE265_LIBRARY="$stage/lib/libde265.dll.a" \
  -DDAV1D_INCLUDE_DIR="$stage/include" -DDAV1D_LIBRARY="$stage/lib/libdav1d.dll.a" >"$work/libheif.configure.log" 2>&1
grep -q 'libde265 (HEIC decoder): found (built-in)' "$work/libheif.configure.log" &&
  grep -q 'Dav1d (AVIF decoder): found (built-in)' "$work/libheif.configure.log" ||
  { cat "$work/libheif.configure.log" >&2; echo "libheif: a decoder was not found" >&2; exit 1; }
nice cmake --build "$work/libheif" --parallel "$jobs" >/dev/null
cmake --install "$work/libheif" --strip >/dev/null
licence libheif "$src/COPYING"
echo "libheif: ${SECONDS}s"

for dll in libde265.dll libdav1d.dll libheif.dll; do
  [ -f "$stage/bin/$dll" ] || { echo "build-heif.sh: $dll was not made" >&2; exit 1; }
done
rm -rf "$dest"
mv "$stage" "$dest"
