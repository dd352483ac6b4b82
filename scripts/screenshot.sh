#!/usr/bin/env bash
# Renders the main window after a sample run into docs/main-window.png, under a virtual X server
# so that the real X11 platform and its fonts are used (fonts-wqy-microhei for the Chinese texts).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TABROVA_BUILD_DIR:-$root/build}"
out="${1:-$root/docs/main-window.png}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target tabrova_screenshot
mkdir -p "$(dirname "$out")"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bin/tabrova_screenshot" "$out"
echo "$out"
