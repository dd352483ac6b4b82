#!/usr/bin/env bash
# smoke.sh ZIP [SCREENSHOT.png]: tries the Windows release as a user gets it. Unzips it into an
# empty folder and, under a Wine prefix of its own, runs `tabrova-cli.exe --version` and one real
# job per mode on workbooks with Chinese file and folder names (the link modes against a picture
# server on 127.0.0.1, an AVIF among its pictures; a HEIC among the local ones); openpyxl reads the saved workbooks. Then starts tabrova.exe on a virtual X
# server and, when SCREENSHOT is given, saves a picture of its window there.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
zip="$(realpath "$1")"
shot="${2:+$(realpath -m "$2")}"
. "$root/scripts/windows/wine-env.sh"
wine_scratch tabrova-smoke

mkdir "$work/unpacked"
unzip -q "$zip" -d "$work/unpacked"
app="$(find "$work/unpacked" -mindepth 1 -maxdepth 1 -type d)"
wine_start
w() { winepath -w "$1"; }
cli() { wine "$app/tabrova-cli.exe" "$@" | tr -d '\r'; }
fail() { echo "smoke test: $*" >&2; exit 1; }

version="$(sed -n 's/^project(tabrova VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
[ "$(cli --version)" = "$version" ] || fail "--version does not say $version"
echo "tabrova-cli.exe --version: $version"

# Pictures on a server on 127.0.0.1, workbooks and a picture folder with Chinese names.
data="$work/数据 文件夹"
mkdir -p "$data/图片" "$work/server"
port="$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
/usr/bin/python3 - "$data" "$work/server" "http://127.0.0.1:$port" <<'PY'
import os, sys
from openpyxl import Workbook
from PIL import Image
data, server, base = sys.argv[1:]
Image.new("RGB", (40, 30), "red").save(os.path.join(server, "a.png"))
Image.new("RGB", (30, 40), "blue").save(os.path.join(server, "b.jpg"))
Image.new("RGB", (50, 20), "green").save(os.path.join(data, "图片", "1.png"))
Image.new("RGB", (20, 50), "yellow").save(os.path.join(data, "图片", "2.jpg"))
wb = Workbook(); ws = wb.active; ws.title = "商品"
ws.append(["名称", "链接"]); ws.append(["甲", base + "/a.png"]); ws.append(["乙", base + "/b.jpg"])
ws.append(["丙", base + "/c.avif"])
wb.save(os.path.join(data, "链接表.xlsx"))
wb = Workbook(); ws = wb.active; ws.title = "订单"
ws.append(["序号", "图片"]); ws.append([1, None]); ws.append([2, None]); ws.append([3, None])
wb.save(os.path.join(data, "序号表.xlsx"))
PY
# An AVIF answer and a phone's HEIC in the folder: decoded by the zip's own libheif DLLs.
cp "$root/tests/fixtures/pictures/heif/rgb8.avif" "$work/server/c.avif"
cp "$root/tests/fixtures/pictures/heif/rgb8.heic" "$data/图片/3.heic"
/usr/bin/python3 -m http.server --bind 127.0.0.1 --directory "$work/server" "$port" >/dev/null 2>&1 &
server_pid=$!
for _ in $(seq 300); do curl -sf -o /dev/null "http://127.0.0.1:$port/a.png" && break; sleep 0.1; done
curl -sf -o /dev/null "http://127.0.0.1:$port/a.png" || fail "the picture server did not start"

run() {
  local name="$1"; shift
  local out
  out="$(NO_COLOR=1 cli "$@")" || fail "$name: exit code $?: $out"
  grep -q "处理完成!  成功: 3,  失败: 0" <<<"$out" || fail "$name: $out"
  echo "$name: ok"
}
run link-export link-export --url-col B --naming-col A --output-dir "$(w "$data/导出 链接")" "$(w "$data/链接表.xlsx")"
[ "$(cd "$data/导出 链接" && ls | sort | paste -sd' ')" = "丙.png 乙.png 甲.png" ] || fail "link-export files"
run link-insert link-insert --url-col B --insert-col C --save-path "$(w "$data/结果/链接插入.xlsx")" "$(w "$data/链接表.xlsx")"
run image-export image-export --image-col C --naming-col A --format jpg --output-dir "$(w "$data/导出 图片")" "$(w "$data/结果/链接插入.xlsx")"
[ "$(cd "$data/导出 图片" && ls | sort | paste -sd' ')" = "丙.jpg 乙.jpg 甲.jpg" ] || fail "image-export files"
run local-insert local-insert --image-dir "$(w "$data/图片")" --seq-col A --insert-col B --save-path "$(w "$data/结果/本地插入.xlsx")" "$(w "$data/序号表.xlsx")"
/usr/bin/python3 - "$data/结果" <<'PY' || fail "openpyxl does not read the saved workbooks as expected"
import sys
from openpyxl import load_workbook
for name in ("链接插入.xlsx", "本地插入.xlsx"):
    n = len(load_workbook(f"{sys.argv[1]}/{name}").active._images)
    assert n == 3, (name, n)
PY
echo "saved workbooks: 3 pictures each (one from AVIF or HEIC)"

# The window, on a virtual X server with the windows platform plugin; the mode icons drawn as on
# Windows (wine_emoji_font).
if [ -n "$shot" ]; then
  mkdir -p "$(dirname "$shot")"
  wine_emoji_font
  export app shot root
  xvfb-run -a -s "-screen 0 1280x1000x24" bash -c '
    . "$root/scripts/windows/wine-env.sh"
    id="$(wine_tabrova_window)" || exit 1
    import -window "$id" "$shot"
    wineserver -k'
  echo "window: $shot"
fi
