#!/usr/bin/env bash
# Cross-builds Tabrova and its test programs for Windows (scripts/windows/build.sh) and runs every
# test program under Wine with CTest: a Wine prefix of its own in a temporary folder, the DLLs and
# Qt plugins beside the programs, QT_QPA_PLATFORM=offscreen. The end-to-end tests start
# tabrova-cli.exe under the same Wine against their 127.0.0.1 servers.
#
# Prepared here on Linux, since Wine cannot start the build machine's programs:
#   - the hostile workbooks of tests/reliability (make_hostile.py) -> TABROVA_HOSTILE_DIR;
#   - an HTTPS server on 127.0.0.1 with a self-signed certificate (openssl s_server) and a
#     workbook linking to it -> TABROVA_UNTRUSTED_HTTPS_URL, TABROVA_UNTRUSTED_HTTPS_BOOK.
# Test cases that need python3 (openpyxl, Pillow) at test time are left out with the reasons in
# scripts/windows/wine-skips.txt.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
"$root/scripts/windows/build.sh"
. "$root/scripts/windows/wine-env.sh"
bin="$win64/build/bin"
deploy_all_dlls "$bin"

wine_scratch tabrova-wine-tests
wine_start

# Test programs make no QCoreApplication of their own: the picture plugins are found this way.
export QT_PLUGIN_PATH="$(winepath -w "$bin")"
shared="${TABROVA_SHARED:-$root/../shared}"
export TABROVA_CORPUS="$(winepath -w "$shared/corpus")"

/usr/bin/python3 "$root/tests/reliability/make_hostile.py" "$work/hostile" >/dev/null
export TABROVA_HOSTILE_DIR="$(winepath -w "$work/hostile")"

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
port="$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
openssl s_server -quiet -accept "127.0.0.1:$port" -cert "$work/cert.pem" -key "$work/key.pem" -www \
  </dev/null >/dev/null 2>&1 &
server_pid=$!
url="https://127.0.0.1:$port/a.png"
mkdir -p "$work/https"
/usr/bin/python3 - "$work/https/links.xlsx" "$url" <<'PY'
import sys
from openpyxl import Workbook
wb = Workbook()
ws = wb.active
ws.title = "Sheet1"
ws.append(["名称", "链接"])
ws.append(["甲", sys.argv[2]])
wb.save(sys.argv[1])
PY
export TABROVA_UNTRUSTED_HTTPS_URL="$url"
export TABROVA_UNTRUSTED_HTTPS_BOOK="$(winepath -w "$work/https/links.xlsx")"

# The cases left out under Wine, one gtest filter a line ("pattern   # reason").
skips="$(sed -e 's/#.*//' -e 's/[[:space:]]//g' -e '/^$/d' "$root/scripts/windows/wine-skips.txt" | paste -sd:)"
export GTEST_FILTER="*${skips:+-$skips}"
echo "Left out under Wine: ${skips//:/ }"

cd "$win64/build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$(nproc)"
