#!/usr/bin/env bash
# Renders the main window after a sample run into docs/main-window.png, under a virtual X server
# so that the real X11 platform and its fonts are used (fonts-wqy-microhei for the Chinese texts).
#   scripts/screenshot.sh [OUTPUT.png [local-insert]]
# "local-insert": the form of 本地图片插入表格 with its 图片放置方式 list open instead
# (docs/placement-form.png).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TABROVA_BUILD_DIR:-$root/build}"
shot="${2:-}"
if [ "$shot" = local-insert ]; then
  out="${1:-$root/docs/placement-form.png}"
else
  out="${1:-$root/docs/main-window.png}"
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target tabrova_screenshot
mkdir -p "$(dirname "$out")"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bin/tabrova_screenshot" "$out" $shot
echo "$out"
