# Sourced by the scripts of scripts/windows/: the prefix's folders, the MinGW runtime, and a Wine
# of our own (WINEPREFIX in a temporary folder, removed with wine_stop).
root="${root:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
win64="$root/build-win64"
toolchain="$win64/tabrova-win64-toolchain"
mingw_runtime=(/usr/lib/gcc/x86_64-w64-mingw32/12-posix/libstdc++-6.dll
               /usr/lib/gcc/x86_64-w64-mingw32/12-posix/libgcc_s_seh-1.dll
               /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll
               /usr/x86_64-w64-mingw32/lib/zlib1.dll)

# Every DLL and Qt plugin folder of the prefix, and the HEIF decoders' DLLs (build-heif.sh), beside
# the programs of DIR (the test programs).
deploy_all_dlls() {
  local dir="$1"
  cp -u "$toolchain"/qt5/bin/*.dll "$toolchain"/libs/bin/*.dll "$win64"/heif/bin/*.dll "${mingw_runtime[@]}" "$dir/"
  for p in platforms styles imageformats; do
    mkdir -p "$dir/$p"
    cp -u "$toolchain/qt5/plugins/$p/"*.dll "$dir/$p/"
  done
}

wine_start() {
  export WINEPREFIX
  WINEPREFIX="$(mktemp -d -t tabrova-wine.XXXXXX)"
  export WINEDEBUG=-all WINEARCH=win64
  # No Mono or Gecko installer dialogs while the prefix is made; no debugger for a program that
  # crashes (it would hold the program, and the test run with it, until killed).
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
  wine wineboot --init >/dev/null 2>&1 || true
  wineserver -w
}

# Wine's null display driver: windows (a console is one under Wine) without an X server.
wine_headless() {
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
  wineserver -w
}

# A font with the emoji of the mode icons (🔗 📥 📤 📁) in the prefix, for pictures of the window as
# Windows users see it: Windows 10 and 11 draw them from Segoe UI Emoji, one of the fallback fonts
# Qt tries on Windows, and a Wine prefix has no font with them (they show as boxes). Debian's
# Symbola (fonts-symbola, monochrome) goes into the prefix's Fonts folder and stands in for Segoe UI
# Emoji by Wine's font replacements. Takes effect for programs started after it.
wine_emoji_font() {
  local font=/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf
  [ -f "$font" ] || { echo "$font is missing (Debian package fonts-symbola)" >&2; return 1; }
  cp "$font" "$WINEPREFIX/drive_c/windows/Fonts/Symbola.ttf"
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\Fonts' /v 'Symbola (TrueType)' \
    /d Symbola.ttf /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'Segoe UI Emoji' /d Symbola /f >/dev/null 2>&1
  wineserver -w
}

wine_stop() {
  if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then
    wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
  fi
}

# A scratch folder ($work) and the pids of local test servers ($server_pid, set by the caller,
# separated by blanks), all gone, with Wine's prefix, when the script exits.
wine_scratch() {
  work="$(mktemp -d -t "$1.XXXXXX")"
  server_pid=""
  trap wine_scratch_cleanup EXIT
}
wine_scratch_cleanup() {
  # shellcheck disable=SC2086 # one word per pid
  [ -n "$server_pid" ] && kill $server_pid 2>/dev/null || true
  wine_stop
  rm -rf "$work"
}

# Prints the X id of the window of tabrova.exe on the X display at hand once it is there; fails
# when none appears within a minute.
wine_find_tabrova_window() {
  local id=""
  for _ in $(seq 120); do
    id="$(xwininfo -root -tree 2>/dev/null | awk '/"Tabrova/ {print $1; exit}')"
    [ -n "$id" ] && break
    sleep 0.5
  done
  [ -n "$id" ] || return 1
  echo "$id"
}

# Starts "$app/tabrova.exe" under Wine on the X display at hand and prints the X id of its window
# once the window is there and drawn; fails when no window appears within a minute.
wine_tabrova_window() {
  wine "$app/tabrova.exe" >/dev/null 2>&1 &
  local id
  id="$(wine_find_tabrova_window)" || { echo "the window of tabrova.exe did not appear" >&2; return 1; }
  sleep 3
  echo "$id"
}
