#!/usr/bin/env bash
# The second readers: openpyxl and LibreOffice (workbooks), Pillow (pictures), Python's csv module
# (CSV files) and its zipfile (ZIP packages, as a workbook of more than 65,535 entries) check the
# outputs that the test programs kept in a folder (TABROVA_SECOND_READERS; see
# tests/support/second_readers.h) against what each test recorded beside them.
#
#   bash scripts/second-readers.sh FOLDER      check FOLDER
#   . scripts/second-readers.sh                defines second_readers_keep_in and second_readers
#
# The test scripts source it and run:
#   second_readers_keep_in "$build/second-readers"     # before ctest
#   ctest ...
#   second_readers "$build/second-readers"             # after it
# (under Wine the test programs get the folder as Wine names it:
#   second_readers_keep_in "$work/second-readers" "$(winepath -w "$work/second-readers")")
second_readers_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Empties FOLDER and has the tests started from here keep their outputs in it: exports
# TABROVA_SECOND_READERS=AS (the folder as the test programs name it; FOLDER when not given).
second_readers_keep_in() {
  rm -rf "$1" && mkdir -p "$1"
  export TABROVA_SECOND_READERS="${2:-$1}"
}

# Checks what the tests kept in FOLDER; fails when anything is not as recorded, or nothing was kept.
second_readers() {
  echo "---- second readers (openpyxl, LibreOffice, Pillow, csv, zipfile) over $1"
  /usr/bin/python3 "$second_readers_root/tests/second_readers/check.py" "$1"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  [ $# = 1 ] || { echo "usage: $0 FOLDER" >&2; exit 2; }
  second_readers "$1"
fi
