#!/usr/bin/env bash
# Cross-builds Tabrova for 64-bit Windows with MinGW-w64 into build-win64/:
#   build-win64/tabrova-win64-toolchain/   the prefix (Qt 5.15, libcurl, libzip, ...), unpacked from
#                                          ../shared/toolchains/win64/tabrova-win64-toolchain.tar.xz
#   build-win64/libjpeg-turbo/             libjpeg-turbo from Debian's source package, static (libjpeg.a
#                                          and its headers; build-libjpeg-turbo.sh)
#   build-win64/heif/                      libde265, dav1d and libheif from Debian's source packages,
#                                          DLLs with their import libraries, headers and licence
#                                          texts (build-heif.sh)
#   build-win64/googletest/                GoogleTest from /usr/src/googletest, same compiler
#   build-win64/httplib/                   cpp-httplib from Debian's source package, split into
#                                          httplib.h and httplib.cc (the test servers)
#   build-win64/build/bin/                 tabrova.exe, tabrova-cli.exe and the test programs
# TABROVA_SHARED: the shared folder (default: beside the repository). TABROVA_WIN64_TESTS=0: the
# programs only. Extra arguments go to cmake.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
shared="${TABROVA_SHARED:-$root/../shared}"
out="$root/build-win64"
prefix="$out/tabrova-win64-toolchain"
tests="${TABROVA_WIN64_TESTS:-1}"
jobs="$(nproc)"
mkdir -p "$out"

. "$root/scripts/compiler-cache.sh"

# 1. The prefix, unpacked once per archive. Its text files name a placeholder build prefix: point
#    them at where it lies now (pkg-config files, WebPConfig.cmake, curl-config, .prl/.pri).
archive="$shared/toolchains/win64/tabrova-win64-toolchain.tar.xz"
stamp="$out/.toolchain-stamp"
if [ ! -f "$stamp" ] || [ "$archive" -nt "$stamp" ] || [ ! -d "$prefix" ]; then
  echo "Unpacking $archive"
  rm -rf "$prefix"
  tar -xJf "$archive" -C "$out"
  grep -rlI -e /opt/tbrv1/deps-win64 -e /opt/tbrv1/qt5-win64 "$prefix" \
      --include='*.pc' --include='*.cmake' --include='*.prl' --include='*.pri' --include=curl-config |
    xargs -r sed -i -e "s|/opt/tbrv1/deps-win64|$prefix/libs|g" -e "s|/opt/tbrv1/qt5-win64|$prefix/qt5|g"
  touch "$stamp"
fi

# 2. libjpeg (the picture codec), once: Qt's JPEG plugin holds a copy of its own, internal to it.
jpeg="$out/libjpeg-turbo"
if [ ! -f "$jpeg/lib/libjpeg.a" ]; then
  "$root/scripts/windows/build-libjpeg-turbo.sh" "$jpeg"
fi
# Its folder is searched by the programs' build always; FindJPEG is handed its static library and
# headers, so that nothing else is taken (Qt's prefix holds the plugin's copy, libqtlibjpeg.a).
extra=("$jpeg")
jpeg_args=(-DJPEG_INCLUDE_DIR="$jpeg/include" -DJPEG_LIBRARY_RELEASE="$jpeg/lib/libjpeg.a")
# 3. libheif with libde265 and dav1d (the picture codec's HEIF and AVIF), once: DLLs beside the
#    programs (build-heif.sh). Its prefix is searched by the programs' build.
heif="$out/heif"
if [ ! -f "$heif/bin/libheif.dll" ]; then
  "$root/scripts/windows/build-heif.sh" "$heif"
fi
extra+=("$heif")
httplib=()
if [ "$tests" = 1 ]; then
  # 4. GoogleTest for MinGW, once.
  if [ ! -f "$out/googletest/lib/cmake/GTest/GTestConfig.cmake" ]; then
    cmake -S /usr/src/googletest -B "$out/googletest-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DTABROVA_WIN64_PREFIX="$prefix" \
      -DCMAKE_INSTALL_PREFIX="$out/googletest" -Dgtest_disable_pthreads=OFF "${compiler_cache[@]}" >/dev/null
    nice cmake --build "$out/googletest-build" --parallel "$jobs" --target install >/dev/null
  fi
  # 5. cpp-httplib (Debian's source package; the binary package holds a Linux library only).
  if [ ! -f "$out/httplib/httplib.cc" ]; then
    "$root/scripts/windows/fetch-httplib.sh" "$out/httplib"
  fi
  extra+=("$out/googletest")
  httplib=(-DTABROVA_HTTPLIB_DIR="$out/httplib")
fi

# 6. The programs (and the test programs).
cmake -S "$root" -B "$out/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DTABROVA_WIN64_PREFIX="$prefix" \
  -DTABROVA_BUILD_TESTS="$([ "$tests" = 1 ] && echo ON || echo OFF)" -DTABROVA_BUILD_BENCH=OFF -DTABROVA_WERROR=ON \
  -DTABROVA_WIN64_EXTRA="$(IFS=';'; echo "${extra[*]}")" "${jpeg_args[@]}" "${httplib[@]}" \
  "${compiler_cache[@]}" "$@" >/dev/null
nice cmake --build "$out/build" --parallel "$jobs"
