#!/usr/bin/env bash
# check-skips.sh CASES: checks what scripts/windows/wine-skips.txt leaves out under Wine, against
# CASES, a file with the full name of every test case of the Windows test programs, one a line
# (scripts/windows/test.sh lists them with --gtest_list_tests). Fails when a line of the skip list
# names no test case or gives no reason. Then looks for test sources that start python3 or
# LibreOffice while the tests run: a failure (TABROVA_TEST_PYTHON=report only reports them).
# Prints the share of the cases that run under Wine.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cases_file="$1"
skips_file="$root/scripts/windows/wine-skips.txt"
# Tests must not start python3 or LibreOffice at test time (the hostile workbooks of
# tests/operations/common are made at build time, the second readers run after the suite).
python_check="${TABROVA_TEST_PYTHON:-fail}"

mapfile -t cases < <(grep -v '^$' "$cases_file")
status=0
left_out=()
line_no=0
while IFS= read -r line || [ -n "$line" ]; do
  line_no=$((line_no + 1))
  pattern="${line%%#*}"
  pattern="${pattern//[[:space:]]/}"
  [ -n "$pattern" ] || continue
  reason="${line#*#}"
  if [ "$reason" = "$line" ] || [ -z "${reason//[[:space:]]/}" ]; then
    echo "wine-skips.txt:$line_no: $pattern gives no reason" >&2
    status=1
  fi
  matched=0
  for c in "${cases[@]}"; do
    # A gtest filter pattern: * and ? only, matched against the whole name.
    # shellcheck disable=SC2053
    if [[ "$c" == $pattern ]]; then
      matched=1
      left_out+=("$c")
    fi
  done
  if [ "$matched" = 0 ]; then
    echo "wine-skips.txt:$line_no: $pattern names no test case of the Windows test programs" >&2
    status=1
  fi
done <"$skips_file"

mapfile -t left_out < <(printf '%s\n' "${left_out[@]}" | sort -u | grep -v '^$')
total=${#cases[@]}
skipped=${#left_out[@]}
run=$((total - skipped))
echo "Under Wine: $run of $total test cases run ($((run * 1000 / (total > 0 ? total : 1) / 10)).$((run * 1000 / (total > 0 ? total : 1) % 10)) %), $skipped left out (wine-skips.txt)"

# Test sources that start python3 or LibreOffice while the tests run.
starts="$(grep -rnE --include='*.cpp' --include='*.h' \
  'run_python\(|testsupport::python\(\)|python3|/usr/bin/python|soffice|libreoffice[[:space:]]+--' "$root/tests" |
  grep -vE '^[^:]+:[0-9]+:\s*//' || true)"
if [ -n "$starts" ]; then
  files="$(cut -d: -f1 <<<"$starts" | sort -u | sed "s|^$root/||")"
  echo "Test sources that start python3 or LibreOffice at test time ($(wc -l <<<"$starts") places):"
  sed 's/^/  /' <<<"$files"
  if [ "$python_check" = fail ]; then
    echo "Tests must not start python3 or LibreOffice at test time" >&2
    status=1
  fi
fi
exit $status
