#!/usr/bin/env bash
# Makes the Windows release: build-win64/tabrova-<version>-win64.zip with tabrova.exe,
# tabrova-cli.exe, icon.ico, the licence texts of the HEIF decoders (licenses/), the DLLs they load (found by following the imports of the programs
# and plugins through the prefix and the MinGW runtime) and the Qt plugins they need: the
# platform plugin qwindows, the style qwindowsvistastyle, and the picture plugins (gif, ico, jpeg).
# Nothing else. Builds first (scripts/windows/build.sh) unless TABROVA_WIN64_NO_BUILD=1 (the
# programs are built already). Prints the zip's path.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
[ "${TABROVA_WIN64_NO_BUILD:-0}" = 1 ] || "$root/scripts/windows/build.sh" >&2
. "$root/scripts/windows/wine-env.sh"
version="$(sed -n 's/^project(tabrova VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
name="tabrova-$version-win64"
stage="$win64/package/$name"
zip="$win64/$name.zip"
rm -rf "$stage" "$zip"
mkdir -p "$stage"/{platforms,styles,imageformats}

cp "$win64/build/bin/tabrova.exe" "$win64/build/bin/tabrova-cli.exe" "$root/resources/icon.ico" "$stage/"
cp "$toolchain/qt5/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$toolchain/qt5/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
cp "$toolchain"/qt5/plugins/imageformats/{qgif,qico,qjpeg}.dll "$stage/imageformats/"

# The DLLs the programs and plugins import, and the DLLs those import, from where they lie here;
# a DLL found in none of these folders is one of Windows' own.
search=("$toolchain/qt5/bin" "$toolchain/libs/bin" "$win64/heif/bin" /usr/lib/gcc/x86_64-w64-mingw32/12-posix
        /usr/x86_64-w64-mingw32/lib)
imports() { x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p'; }
queue=("$stage"/*.exe "$stage"/*/*.dll)
while [ ${#queue[@]} -gt 0 ]; do
  file="${queue[0]}"
  queue=("${queue[@]:1}")
  while read -r dll; do
    [ -e "$stage/$dll" ] && continue
    for dir in "${search[@]}"; do
      found="$(find "$dir" -maxdepth 1 -iname "$dll" -print -quit)"
      if [ -n "$found" ]; then
        cp "$found" "$stage/$(basename "$found")"
        queue+=("$stage/$(basename "$found")")
        break
      fi
    done
  done < <(imports "$file")
done
# Debian's MinGW runtime DLLs carry debug sections; the prefix's are stripped already.
x86_64-w64-mingw32-strip --strip-unneeded "$stage"/libstdc++-6.dll "$stage"/libgcc_s_seh-1.dll \
  "$stage"/libwinpthread-1.dll
# The licence texts of the libraries linked dynamically under the LGPL and beside them (the HEIF
# and AVIF decoders, build-heif.sh): licenses/<library>.txt, in the zip and so in the installer.
mkdir -p "$stage/licenses"
for dir in "$win64"/heif/share/licenses/*/; do
  lib="$(basename "$dir")"
  cp "$dir/COPYING" "$stage/licenses/$lib.txt"
  [ -n "$(find "$stage" -maxdepth 1 -iname "lib${lib#lib}.dll")" ] || { echo "package.sh: no DLL of $lib" >&2; exit 1; }
done
(cd "$win64/package" && zip -qrX "$zip" "$name")
echo "$zip"
