#!/usr/bin/env bash
# Cross-builds Tabrova and its test programs for Windows (scripts/windows/build.sh; not with
# TABROVA_WIN64_NO_BUILD=1) and runs every test program under Wine with CTest: a Wine prefix of its
# own in a temporary folder, the DLLs and Qt plugins beside the programs, the offscreen platform.
# The end-to-end tests start tabrova-cli.exe under the same Wine against their 127.0.0.1 servers.
# Then a second pass of the tests of error texts and file names, with Wine's ANSI code page 936
# (Simplified Chinese), as on a Chinese Windows.
#
# Prepared here on Linux, since Wine cannot start the build machine's programs:
#   - three HTTPS servers on 127.0.0.1 (openssl s_server, answering /a.png with the fixture
#     tests/fixtures/link_modes/pictures/blue.png), whose certificates the certificate check of
#     the downloads (operations/link/tls_check_windows.cpp) must refuse or pass:
#       a self-signed certificate that no store trusts -> TABROVA_UNTRUSTED_HTTPS_URL, with a
#         workbook linking to it -> TABROVA_UNTRUSTED_HTTPS_BOOK;
#       a certificate for 127.0.0.1 and localhost from a test authority of this run, which
#         trust_root_certificate.exe puts among the trusted roots of the prefix
#         -> TABROVA_TRUSTED_HTTPS_URL;
#       a certificate of the same authority for another name -> TABROVA_MISNAMED_HTTPS_URL.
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

# The certificates: self-signed; the test authority; two of its server certificates.
tls="$work/tls"
mkdir -p "$tls" "$work/www"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout "$tls/untrusted-key.pem" -out "$tls/untrusted.pem" 2>/dev/null
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=Tabrova test authority" \
  -addext keyUsage=critical,keyCertSign,cRLSign -keyout "$tls/authority-key.pem" -out "$tls/authority.pem" 2>/dev/null
openssl x509 -in "$tls/authority.pem" -outform der -out "$tls/authority.der"
serial=1
for cert in trusted:IP:127.0.0.1,DNS:localhost misnamed:DNS:elsewhere.invalid; do
  name="${cert%%:*}" san="${cert#*:}"
  cn="${san%%,*}"
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=${cn#*:}" \
    -keyout "$tls/$name-key.pem" -out "$tls/$name.csr" 2>/dev/null
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' \
    "$san" >"$tls/$name.ext"
  openssl x509 -req -in "$tls/$name.csr" -CA "$tls/authority.pem" -CAkey "$tls/authority-key.pem" \
    -set_serial $((serial += 1)) -days 2 -extfile "$tls/$name.ext" -out "$tls/$name.pem" 2>/dev/null
done
# The servers, each on a free port, answering from $work/www whole HTTP answers (s_server -HTTP):
# with the length of the body given, which the client under Wine needs, since Wine's Schannel does
# not tell it when the server closes the connection. Their pids for the cleanup.
picture="$root/tests/fixtures/link_modes/pictures/blue.png"
{ printf 'HTTP/1.0 200 OK\r\nContent-Type: image/png\r\nContent-Length: %d\r\nConnection: close\r\n\r\n' \
    "$(stat -c %s "$picture")"; cat "$picture"; } >"$work/www/a.png"
declare -A https_url
server_pid=""
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
for name in untrusted trusted misnamed; do
  port="$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
  (cd "$work/www" && exec openssl s_server -quiet -accept "127.0.0.1:$port" -cert "$tls/$name.pem" \
     -key "$tls/$name-key.pem" -HTTP </dev/null >/dev/null 2>&1) &
  server_pid="$server_pid $!"
  https_url[$name]="https://127.0.0.1:$port/a.png"
  for _ in $(seq 100); do listening "$port" && break; sleep 0.1; done
  listening "$port" || { echo "the $name HTTPS server did not start" >&2; exit 1; }
done
# The test authority among the trusted roots of the current user of the prefix.
wine "$bin/trust_root_certificate.exe" "$(winepath -w "$tls/authority.der")"
url="${https_url[untrusted]}"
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
export TABROVA_TRUSTED_HTTPS_URL="${https_url[trusted]}" TABROVA_MISNAMED_HTTPS_URL="${https_url[misnamed]}"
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
