#!/usr/bin/env bash
# installer.sh [ZIP|FOLDER [SETUP.exe]]: makes the Windows installer
# build-win64/tabrova-<version>-win64-setup.exe with NSIS (makensis) from exactly the files of the
# release zip (scripts/windows/package.sh; made first when no ZIP is given, building unless
# TABROVA_WIN64_NO_BUILD=1), or of an unpacked release FOLDER. The uninstaller gets the list of
# those files, and removes exactly them. TABROVA_INSTALLER_VERSION sets another version than the
# project's (the tests make an "earlier version" with it). Prints the setup program's path.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
. "$root/scripts/windows/wine-env.sh"
version="${TABROVA_INSTALLER_VERSION:-$(sed -n 's/^project(tabrova VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")}"
input="${1:-$("$root/scripts/windows/package.sh")}"
setup="$(realpath -m "${2:-$win64/tabrova-$version-win64-setup.exe}")"

work="$(mktemp -d -t tabrova-installer.XXXXXX)"
trap 'rm -rf "$work"' EXIT
if [ -d "$input" ]; then
  app="$(realpath "$input")"
else
  unzip -q "$input" -d "$work/unpacked"
  app="$(find "$work/unpacked" -mindepth 1 -maxdepth 1 -type d)"
fi
[ -f "$app/tabrova.exe" ] || { echo "installer.sh: no tabrova.exe in $input" >&2; exit 1; }

# The file list, folder by folder: what the installer writes and the uninstaller deletes. NSIS
# takes Windows separators in $INSTDIR paths and the build machine's paths for File.
nsh="$work/files.nsh"
{
  echo '!macro TABROVA_INSTALL_FILES'
  while read -r dir; do
    rel="${dir#.}"
    echo "  SetOutPath \"\$INSTDIR${rel//\//\\}\""
    find "$app/$dir" -mindepth 1 -maxdepth 1 -type f | LC_ALL=C sort | while read -r f; do
      echo "  File \"$f\""
    done
  done < <(cd "$app" && find . -type d | LC_ALL=C sort)
  echo '!macroend'
  echo '!macro TABROVA_UNINSTALL_FILES'
  (cd "$app" && find . -type f | LC_ALL=C sort) | while read -r f; do
    rel="${f#.}"
    echo "  Delete \"\$INSTDIR${rel//\//\\}\""
  done
  # Deepest folders first; each only when empty.
  (cd "$app" && find . -mindepth 1 -type d | LC_ALL=C sort -r) | while read -r d; do
    rel="${d#.}"
    echo "  RMDir \"\$INSTDIR${rel//\//\\}\""
  done
  echo '!macroend'
} >"$nsh"

kib="$(find "$app" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%d", (s + 1023) / 1024 }')"
mkdir -p "$(dirname "$setup")"
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DFILES_NSH="$nsh" -DESTIMATED_KB="$kib" \
  -DICON="$root/resources/icon.ico" -DOUTFILE="$setup" "$root/scripts/windows/installer.nsi" >&2
echo "$setup"
