#!/usr/bin/env bash
# installer-test.sh ZIP SETUP.exe: tries the Windows installer out under Wine, in a fresh prefix of
# its own, the way a user meets it:
#   1. an earlier version (the same files, one more file and folder, version 1.9.0, made here with
#      installer.sh, /DESKTOP) installed silently, then SETUP over it: the earlier version's extra
#      files are gone, the installed folder holds exactly the zip's files and the uninstaller, the
#      desktop shortcut is kept, and the "Apps" entry names the new version;
#   2. the version information of the setup program and of both programs;
#   3. from the installed folder: tabrova-cli.exe --version, and a local insertion with Chinese
#      file and folder names (openpyxl reads the result);
#   4. the Start-menu shortcut's target started on a virtual X server: its window appears, and
#      closes when asked;
#   5. a workbook of the user's put into the installed folder, then a silent uninstall: no file,
#      folder or registry key of the installation is left, the user's workbook stays.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
zip="$(realpath "$1")"
setup="$(realpath "$2")"
. "$root/scripts/windows/wine-env.sh"
wine_scratch tabrova-installer-test
version="$(sed -n 's/^project(tabrova VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
fail() { echo "installer test: $*" >&2; exit 1; }
py=/usr/bin/python3

# The earlier version: the zip's files with one more DLL and a folder of plugins it alone had.
mkdir "$work/old"
unzip -q "$zip" -d "$work/old"
old_app="$(find "$work/old" -mindepth 1 -maxdepth 1 -type d)"
mkdir "$old_app/bearer"
echo "only in 1.9.0" >"$old_app/bearer/qgenericbearer.dll"
echo "only in 1.9.0" >"$old_app/libold-1.dll"
old_setup="$(TABROVA_INSTALLER_VERSION=1.9.0 "$root/scripts/windows/installer.sh" "$old_app" "$work/old-setup.exe")"

wine_start
winpath() { wine cmd /c echo "$1" | tr -d '\r'; }
unix() { winepath -u "$1" | tr -d '\r'; }
profile="$(unix "$(winpath '%USERPROFILE%')")"
appdir="$(unix "$(winpath '%LOCALAPPDATA%')")/Programs/Tabrova"
start_menu="$(unix "$(winpath '%APPDATA%')")/Microsoft/Windows/Start Menu/Programs"
desktop="$profile/Desktop"
shortcut="Tabrova工具.lnk"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tabrova'

# What the installation may touch: the files and folders of the user's profile (less the temporary
# folder) and the names of the user's registry keys.
snapshot() {
  (cd "$profile" && find . -path ./Temp -prune -o -print | LC_ALL=C sort) >"$1.files"
  wine reg export HKCU "$(winepath -w "$1.reg")" /y >/dev/null
  iconv -f UTF-16 -t UTF-8 "$1.reg" | tr -d '\r' | sed -n 's/^\[\(.*\)\]$/\1/p' | LC_ALL=C sort >"$1.keys"
}
# A value of the uninstall entry as text: a string unquoted, a DWORD as a decimal number; nothing
# when there is none. Wine's reg export once gave no value of a key that was there (a run kept to two
# cores): an export without the value is asked again, three times at most, never read from an
# earlier one.
reg_value() {
  local try value
  for try in 1 2 3; do
    rm -f "$work/key.reg"
    if wine reg export "$key" "$(winepath -w "$work/key.reg")" /y >/dev/null 2>&1 && [ -s "$work/key.reg" ]; then
      value="$(iconv -f UTF-16 -t UTF-8 "$work/key.reg" | tr -d '\r' | "$py" -c '
import re, sys
for line in sys.stdin:
    m = re.fullmatch(r"\"(.*?)\"=(?:\"(.*)\"|dword:([0-9a-f]{8}))\n?", line)
    if m and m[1] == sys.argv[1]:
        print(m[2].replace("\\\\", "\\").replace("\\\"", "\"") if m[2] is not None else int(m[3], 16))' "$1")"
      [ -n "$value" ] && { printf '%s\n' "$value"; return 0; }
    fi
    sleep 1
  done
}
listing() { (cd "$1" && find . -mindepth 1 | LC_ALL=C sort); }

snapshot "$work/before"

# 1. The earlier version, then this one over it.
wine "$old_setup" /S /DESKTOP
wineserver -w
[ -f "$appdir/libold-1.dll" ] && [ -f "$appdir/bearer/qgenericbearer.dll" ] || fail "1.9.0 is not installed"
[ "$(reg_value DisplayVersion)" = 1.9.0 ] || fail "1.9.0 is not in the list of apps"
[ -f "$desktop/$shortcut" ] || fail "/DESKTOP made no desktop shortcut"
wine "$setup" /S
wineserver -w
[ "$(reg_value DisplayVersion)" = "$version" ] || fail "DisplayVersion is $(reg_value DisplayVersion), not $version"
mkdir "$work/new"
unzip -q "$zip" -d "$work/new"
expected="$( (listing "$(find "$work/new" -mindepth 1 -maxdepth 1 -type d)"; echo ./uninstall.exe) | LC_ALL=C sort)"
diff <(echo "$expected") <(listing "$appdir") || fail "the installed folder is not the zip's files and the uninstaller"
[ -f "$desktop/$shortcut" ] || fail "the desktop shortcut of the installation it replaced is gone"
[ -f "$start_menu/$shortcut" ] || fail "no Start-menu shortcut"
for v in DisplayName Publisher DisplayIcon UninstallString QuietUninstallString InstallLocation; do
  echo "  $v: $(reg_value "$v")"
done
[ "$(reg_value DisplayName)" = "Tabrova工具" ] || fail "DisplayName"
[ "$(reg_value InstallLocation)" = "$(winepath -w "$appdir" | tr -d '\r')" ] || fail "InstallLocation"
[ "$(reg_value QuietUninstallString)" = "\"$(winepath -w "$appdir/uninstall.exe" | tr -d '\r')\" /S" ] ||
  fail "QuietUninstallString"
[ "$(reg_value NoModify)" = 1 ] && [ "$(reg_value NoRepair)" = 1 ] || fail "NoModify, NoRepair"
size_kib=$(( $(reg_value EstimatedSize) ))
actual_kib=$(( $(du -sk --apparent-size "$appdir" | cut -f1) ))
[ "$size_kib" -gt $((actual_kib * 9 / 10)) ] && [ "$size_kib" -lt $((actual_kib * 11 / 10)) ] ||
  fail "EstimatedSize $size_kib KiB for $actual_kib KiB installed"
echo "installed over 1.9.0: $(listing "$appdir" | wc -l) files and folders, the earlier version's extra files gone"

# 2. Version information.
"$py" - "$version" "$setup" "$appdir/tabrova.exe" "$appdir/tabrova-cli.exe" <<'PY' || fail "version information"
import sys
import pefile
version, files = sys.argv[1], sys.argv[2:]
descriptions = ["Tabrova工具 安装程序", "Tabrova工具", "Tabrova工具（命令行）"]
for path, description in zip(files, descriptions):
    pe = pefile.PE(path)
    fixed = pe.VS_FIXEDFILEINFO[0]
    numbers = ".".join(str(n) for n in (fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF,
                                        fixed.FileVersionLS >> 16, fixed.FileVersionLS & 0xFFFF))
    assert numbers == version + ".0", (path, numbers)
    strings = {k.decode(): v.decode() for info in pe.FileInfo[0] if info.Key == b"StringFileInfo"
               for table in info.StringTable for k, v in table.entries.items()}
    assert strings["ProductVersion"] == version and strings["FileVersion"] == version, (path, strings)
    assert strings["FileDescription"] == description, (path, strings)
    if path.endswith(".exe") and not path == files[0]:
        types = [e.id for e in pe.DIRECTORY_ENTRY_RESOURCE.entries]
        assert pefile.RESOURCE_TYPE["RT_GROUP_ICON"] in types and pefile.RESOURCE_TYPE["RT_MANIFEST"] in types, types
print("version information: " + version + ", with the icon and the manifest")
PY

# 3. The command-line program from the installed folder.
cli() { wine "$appdir/tabrova-cli.exe" "$@" | tr -d '\r'; }
[ "$(cli --version)" = "$version" ] || fail "--version does not say $version"
data="$work/用户 数据"
mkdir -p "$data/图片"
"$py" - "$data" <<'PY'
import os, sys
from openpyxl import Workbook
from PIL import Image
data = sys.argv[1]
Image.new("RGB", (50, 20), "green").save(os.path.join(data, "图片", "1.png"))
Image.new("RGB", (20, 50), "yellow").save(os.path.join(data, "图片", "2.jpg"))
wb = Workbook(); ws = wb.active; ws.title = "订单"
ws.append(["序号", "图片"]); ws.append([1, None]); ws.append([2, None])
wb.save(os.path.join(data, "序号表.xlsx"))
PY
out="$(NO_COLOR=1 cli local-insert --image-dir "$(winepath -w "$data/图片")" --seq-col A --insert-col B \
        --save-path "$(winepath -w "$data/结果/本地插入.xlsx")" "$(winepath -w "$data/序号表.xlsx")")" ||
  fail "local-insert: $out"
grep -q "处理完成!  成功: 2,  失败: 0" <<<"$out" || fail "local-insert: $out"
"$py" -c 'import sys; from openpyxl import load_workbook; assert len(load_workbook(sys.argv[1]).active._images) == 2' \
  "$data/结果/本地插入.xlsx" || fail "the saved workbook does not hold 2 pictures"
echo "tabrova-cli.exe --version and local-insert from the installed folder: ok"

# 4. The window, from the Start-menu shortcut's target.
target="$("$py" "$root/scripts/windows/lnk_target.py" "$start_menu/$shortcut")"
[ "$target" = "$(winepath -w "$appdir/tabrova.exe" | tr -d '\r')" ] || fail "the shortcut points at $target"
export root target log="$work/window.log"
# The window needs a Wine started anew with the virtual display.
wineserver -w
xvfb-run -a -s "-screen 0 1366x768x24" bash -c '
  . "$root/scripts/windows/wine-env.sh"
  WINEDEBUG=err+all wine "$target" >"$log" 2>&1 &
  wine_find_tabrova_window >/dev/null || { echo "installer test: no window from the shortcut" >&2; exit 1; }
  wine taskkill /im tabrova.exe >/dev/null 2>&1
  for _ in $(seq 60); do
    xwininfo -root -tree 2>/dev/null | grep -q "\"Tabrova" || exit 0
    sleep 0.5
  done
  echo "installer test: the window did not close" >&2
  exit 1' || { tail -n 20 "$work/window.log" >&2; fail "the window"; }
wineserver -w
echo "the Start-menu shortcut starts tabrova.exe: its window appeared and closed"

# 5. The user's workbook in the folder, then a silent uninstall.
cp "$data/序号表.xlsx" "$appdir/我的表格.xlsx"
wine "$appdir/uninstall.exe" /S
wineserver -w
snapshot "$work/after"
diff "$work/before.keys" "$work/after.keys" || fail "registry keys differ from before the installation"
diff <({ cat "$work/before.files"; printf '%s\n' ./AppData/Local/Programs ./AppData/Local/Programs/Tabrova \
          ./AppData/Local/Programs/Tabrova/我的表格.xlsx; } | LC_ALL=C sort -u) "$work/after.files" ||
  fail "files differ from before the installation (the user's workbook aside)"
echo "uninstalled: no file or registry key left, the user's workbook kept"
