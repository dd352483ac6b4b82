#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the suite (build/), the same suite under
# AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/, scripts/test-asan.sh), then each
# libFuzzer target for about a minute (scripts/fuzz.sh), and with TABROVA_WINDOWS=1 the Windows
# cross build with its suite under Wine, the release zip with its smoke test, and the installer
# made from that zip, installed and uninstalled under Wine (scripts/windows/).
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
plain_suite() {
  "$root/scripts/build.sh" &&
    (cd "${TABROVA_BUILD_DIR:-$root/build}" &&
     QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$(nproc)" --timeout 900)
}

windows_suite() {
  local zip
  "$root/scripts/windows/test.sh" &&
    zip="$(TABROVA_WIN64_NO_BUILD=1 "$root/scripts/windows/package.sh")" &&
    "$root/scripts/windows/smoke.sh" "$zip" &&
    "$root/scripts/windows/installer-test.sh" "$zip" "$("$root/scripts/windows/installer.sh" "$zip")"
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
