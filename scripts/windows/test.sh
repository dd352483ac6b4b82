#!/usr/bin/env bash
# Cross-builds Tabrova and its test programs for Windows (scripts/windows/build.sh; not with
# TABROVA_WIN64_NO_BUILD=1) and runs every test program under Wine with CTest: a Wine prefix of its
# own in a temporary folder, the DLLs and Qt plugins beside the programs, the offscreen platform.
# The end-to-end tests start tabrova-cli.exe under the same Wine against their 127.0.0.1 servers.
# Then a second pass of the tests of error texts and file names, with Wine's ANSI code page 936
# (Simplified Chinese), as on a Chinese Windows.
#
# Prepared here on Linux, since Wine cannot start the build machine's programs:
#   - an HTTPS server on 127.0.0.1 with a self-signed certificate (openssl s_server) and a
#     workbook linking to it -> TABROVA_UNTRUSTED_HTTPS_URL, TABROVA_UNTRUSTED_HTTPS_BOOK.
# The cases left out are listed with their reasons in scripts/windows/wine-skips.txt, which
# scripts/windows/check-skips.sh checks against the cases of the test programs.
# TABROVA_WINE_TESTS=REGEX runs only the test programs whose CTest names match (one pass, for mending).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
[ "${TABROVA_WIN64_NO_BUILD:-0}" = 1 ] || "$root/scripts/windows/build.sh"
. "$root/scripts/windows/wine-env.sh"
bin="$win64/build/bin"
deploy_all_dlls "$bin"

wine_scratch tabrova-wine-tests
wine_start
wine_headless

# Wine hides the build machine's QT_* variables from Windows programs; WINEQT_* reach them as QT_*.
# The picture plugins need none: the picture codec finds them beside the program, as in the release.
export WINEQT_QPA_PLATFORM=offscreen
shared="${TABROVA_SHARED:-$root/../shared}"
export TABROVA_CORPUS="$(winepath -w "$shared/corpus")"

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

cd "$win64/build"
# Every test case of the test programs, for the check of the skip list and the share run.
mapfile -t programs < <(ctest -N | sed -n 's/^ *Test *#[0-9]*: *//p')
for p in "${programs[@]}"; do
  wine "bin/$p.exe" --gtest_list_tests | tr -d '\r' | awk '$1 ~ /\.$/ {suite = $1; next} /^  / {print suite $1}'
done >"$work/cases.txt"
"$root/scripts/windows/check-skips.sh" "$work/cases.txt"

# The cases left out under Wine, one gtest filter a line ("pattern   # reason").
skips="$(sed -e 's/#.*//' -e 's/[[:space:]]//g' -e '/^$/d' "$root/scripts/windows/wine-skips.txt" | paste -sd:)"
export GTEST_FILTER="*${skips:+-$skips}"

# The outputs the test programs keep for the second readers, checked here on Linux after both passes.
. "$root/scripts/second-readers.sh"
second_readers_keep_in "$work/second-readers" "$(winepath -w "$work/second-readers")"

status=0
if [ -n "${TABROVA_WINE_TESTS:-}" ]; then
  # While mending: only the test programs whose CTest names match, one pass.
  echo "== the test programs matching $TABROVA_WINE_TESTS"
  ctest --output-on-failure --parallel "$(nproc)" -R "$TABROVA_WINE_TESTS" || status=1
  second_readers "$work/second-readers" || status=1
  exit $status
fi
echo "== pass 1: every test program"
ctest --output-on-failure --parallel "$(nproc)" || status=1

# Pass 2: the ANSI code page of a Chinese Windows. Wine takes it from the locale (LC_ALL), which
# must exist on the Linux side too, or Wine's file names lose their Chinese characters: made here.
mkdir -p "$work/locale"
localedef -i zh_CN -f UTF-8 "$work/locale/zh_CN.UTF-8" 2>/dev/null || [ -f "$work/locale/zh_CN.UTF-8/LC_CTYPE" ]
export LOCPATH="$work/locale" LC_ALL=zh_CN.UTF-8
wineserver -w
codepage="$(wine reg query 'HKLM\System\CurrentControlSet\Control\Nls\CodePage' /v ACP | tr -d '\r' |
  awk '$1 == "ACP" {print $3}')"
echo "== pass 2: code page $codepage (error texts and file names)"
if [ "$codepage" != 936 ]; then
  echo "Wine did not take code page 936 from LC_ALL=zh_CN.UTF-8" >&2
  exit 1
fi
cp936=(cli_test xlsx_tests helpers_text_test helpers_load_workbook_test core_settings_check_test
       embedded_export_test embedded_cli_test local_insert_unit_test local_insert_test local_insert_cli_test
       link_modes_cli_test reliability_hostile_test reliability_faults_test)
ctest --output-on-failure --parallel "$(nproc)" -R "^($(IFS='|'; echo "${cp936[*]}"))\$" || status=1
second_readers "$work/second-readers" || status=1
exit $status
