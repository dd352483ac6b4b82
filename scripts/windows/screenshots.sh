#!/usr/bin/env bash
# screenshots.sh ZIP [OUTDIR]: pictures of tabrova.exe from the release zip under Wine, on virtual
# screens of 1366x768 and 1920x1080 at 96, 120 and 144 DPI (100 %, 125 % and 150 % in Windows'
# words; Wine's LogPixels). For each, the whole screen right after the start
# (OUTDIR/window-WxH-DPI.png) and, where the window's content is taller than the window, once more
# scrolled to the bottom (OUTDIR/window-WxH-DPI-bottom.png), so that every control shows in one of
# the two. Then, with the log's height as 记住设置 keeps it after the user dragged the log taller
# (330 pixels before scaling, ten lines and more), once more (OUTDIR/window-WxH-DPI-log.png). The
# prefix gets a font for the emoji of the mode icons (wine_emoji_font). OUTDIR defaults to
# docs/windows/. Run it under the build lock: it starts Wine twelve times.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
zip="$(realpath "$1")"
out="$(realpath -m "${2:-$root/docs/windows}")"
. "$root/scripts/windows/wine-env.sh"
wine_scratch tabrova-screenshots

mkdir -p "$work/unpacked" "$out"
unzip -q "$zip" -d "$work/unpacked"
export app
app="$(find "$work/unpacked" -mindepth 1 -maxdepth 1 -type d)"
wine_start
wine_emoji_font
# Where the program keeps what 记住设置 remembers: %APPDATA%\Tabrova\Tabrova.ini.
export remembered
remembered="$(winepath -u "$(wine cmd /c 'echo %APPDATA%' 2>/dev/null | tr -d '\r')")/Tabrova/Tabrova.ini"

for screen in 1366x768 1920x1080; do
  for dpi in 96 120 144; do
    # The DPI of Wine's display, where Wine 8 reads it; it takes effect when Wine starts anew.
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
    wine reg add 'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts' \
      /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
    wineserver -w
    export shot="$out/window-$screen-$dpi.png" root
    xvfb-run -a -s "-screen 0 ${screen}x24 -dpi $dpi" bash -c '
      . "$root/scripts/windows/wine-env.sh"
      id="$(wine_tabrova_window)" || exit 1
      import -window root "$shot"
      # Scrolled to the bottom with the mouse wheel over the content'"'"'s left margin (over no list,
      # text box or combo box, which would take the wheel themselves): a content that is not
      # taller than the window does not move, and the second picture is left out.
      eval "$(xdotool getwindowgeometry --shell "$id")"
      xdotool mousemove $((X + 8)) $((Y + HEIGHT / 2))
      for _ in $(seq 40); do xdotool click 5; done
      sleep 1
      import -window root "${shot%.png}-bottom.png"
      if compare -metric AE "$shot" "${shot%.png}-bottom.png" null: 2>/dev/null; then
        rm "${shot%.png}-bottom.png"
      fi
      wineserver -k'
    echo "$shot"
    mkdir -p "$(dirname "$remembered")"
    printf 'remember=true\n[window]\nlog_height=330\n' >"$remembered"
    xvfb-run -a -s "-screen 0 ${screen}x24 -dpi $dpi" bash -c '
      . "$root/scripts/windows/wine-env.sh"
      wine_tabrova_window >/dev/null || exit 1
      import -window root "${shot%.png}-log.png"
      wineserver -k'
    rm -f "$remembered"
    echo "${shot%.png}-log.png"
  done
done
