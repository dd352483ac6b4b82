#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the suite (build/), the same suite under
# AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/, scripts/test-asan.sh), then each
# libFuzzer target for about a minute (scripts/fuzz.sh), and with TABROVA_WINDOWS=1 the Windows
# cross build with its suite under Wine and the release zip with its smoke test (scripts/windows/).
# Each stage runs even when an earlier one failed; the exit status is non-zero when any failed.
#   TABROVA_QUICK=1            the plain suite only
#   TABROVA_WINDOWS=1          also the Windows stage (not yet green end to end under Wine)
#   TABROVA_FUZZ_SECONDS=N     seconds per fuzz target (60)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"

failed=()
stage() {
  local name="$1" start=$SECONDS
  shift
  echo "==== $name"
  if "$@"; then
    echo "==== $name: passed ($((SECONDS - start)) s)"
  else
    echo "==== $name: FAILED ($((SECONDS - start)) s)"
    failed+=("$name")
  fi
}
# The suite keeps the ZIP64 workbook that embedded_zip64_test saves; Python's zipfile reads it back.
plain_suite() {
  local build="${TABROVA_BUILD_DIR:-$root/build}"
  local zip64="$build/zip64-workbook.xlsx"
  rm -f "$zip64"
  "$root/scripts/build.sh" &&
    (cd "$build" &&
     TABROVA_KEEP_ZIP64_WORKBOOK="$zip64" QT_QPA_PLATFORM=offscreen \
       ctest --output-on-failure --parallel "$(nproc)") &&
    python3 "$root/scripts/check-zip64-workbook.py" "$zip64"
}

windows_suite() {
  "$root/scripts/windows/test.sh" &&
    "$root/scripts/windows/smoke.sh" "$(TABROVA_WIN64_NO_BUILD=1 "$root/scripts/windows/package.sh")"
}

stage "tests" plain_suite
if [ "${TABROVA_QUICK:-0}" != 1 ]; then
  stage "tests under ASan+UBSan" "$root/scripts/test-asan.sh"
  stage "fuzzing" "$root/scripts/fuzz.sh" "${TABROVA_FUZZ_SECONDS:-60}"
fi
if [ "${TABROVA_WINDOWS:-0}" = 1 ]; then
  stage "windows (cross build, Wine)" windows_suite
fi
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "All passed in $SECONDS s"
