#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test, in four stages:
#   tests                        the suite (build/)
#   tests under ASan+UBSan       the same suite built with clang under AddressSanitizer and
#                                UndefinedBehaviorSanitizer (build-asan/, scripts/test-asan.sh)
#   fuzzing                      each libFuzzer target for about a minute (scripts/fuzz.sh)
#   windows (cross build, Wine)  the program and its test programs cross-built for Windows, the suite
#                                under Wine (again under code page 936 for the tests of error texts
#                                and file names), the release zip and its smoke test, the installer made
#                                from that zip, installed and uninstalled under Wine (scripts/windows/)
# The cross build starts at once, beside the other stages, at the lowest priority: it gets the time
# they leave a core idle. Each stage runs even when an earlier one failed; the exit status is
# non-zero when any failed. The summary is printed in every case, also when the run is interrupted.
#   TABROVA_QUICK=1            the first stage only
#   TABROVA_WINDOWS=0          leave the Windows stage out (by hand only)
#   TABROVA_FUZZ_SECONDS=N     seconds per fuzz target (60)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
quick="${TABROVA_QUICK:-0}"
windows="${TABROVA_WINDOWS:-1}"
[ "$quick" = 1 ] && windows=0

results=()
failed=()
stage_pid=""
stage_name=""
cross_pid=""
summary() {
  local status=$?
  trap - INT TERM
  for pid in $stage_pid $cross_pid; do kill -TERM -- "-$pid" 2>/dev/null || true; done
  [ -z "$stage_pid" ] || results+=("$stage_name: interrupted after $((SECONDS - stage_start)) s")
  echo "==== summary"
  [ ${#results[@]} -eq 0 ] || printf '  %s\n' "${results[@]}"
  if [ -n "${interrupted:-}" ]; then
    echo "INTERRUPTED after $SECONDS s${failed[*]:+; FAILED: ${failed[*]}}"
  elif [ ${#failed[@]} -gt 0 ]; then
    echo "FAILED: ${failed[*]} ($SECONDS s)"
  elif [ "$status" -ne 0 ]; then
    echo "FAILED before the stages ended (exit status $status, $SECONDS s)"
  else
    echo "All passed in $SECONDS s"
  fi
}
trap summary EXIT
trap 'interrupted=1; exit 130' INT TERM
# Every stage and the cross build in a process group of its own, ended with the run.
set -m

"$root/scripts/install-deps.sh"
. "$root/scripts/second-readers.sh"

stage() {
  local name="$1" start=$SECONDS outcome=passed
  shift
  echo "==== $name"
  stage_name="$name"
  stage_start=$start
  "$@" &
  stage_pid=$!
  wait "$stage_pid" || outcome=FAILED
  stage_pid=""
  echo "==== $name: $outcome ($((SECONDS - start)) s)"
  results+=("$name: $outcome ($((SECONDS - start)) s)")
  [ "$outcome" = passed ] || failed+=("$name")
}

plain_suite() {
  "$root/scripts/build.sh" || return 1
  local build="${TABROVA_BUILD_DIR:-$root/build}" rc=0
  (cd "$build" && second_readers_keep_in "$build/second-readers" &&
     QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$(nproc)") || rc=1
  # What the tests kept, checked by openpyxl, LibreOffice, Pillow and csv (scripts/second-readers.sh).
  second_readers "$build/second-readers" || rc=1
  return $rc
}

cross_log="$root/build-win64/cross-build.log"
cross_status="$root/build-win64/cross-build.status"
windows_suite() {
  echo "cross build, started with the first stage: $cross_log"
  while [ ! -s "$cross_status" ]; do sleep 2; done
  if [ "$(cat "$cross_status")" != 0 ]; then
    tail -n 80 "$cross_log"
    echo "the cross build failed"
    return 1
  fi
  local zip
  TABROVA_WIN64_NO_BUILD=1 "$root/scripts/windows/test.sh" &&
    zip="$(TABROVA_WIN64_NO_BUILD=1 "$root/scripts/windows/package.sh")" &&
    "$root/scripts/windows/smoke.sh" "$zip" &&
    "$root/scripts/windows/installer-test.sh" "$zip" "$("$root/scripts/windows/installer.sh" "$zip")"
}

if [ "$windows" = 1 ]; then
  mkdir -p "$root/build-win64"
  rm -f "$cross_status"
  (
    status=0
    nice -n 19 "$root/scripts/windows/build.sh" >"$cross_log" 2>&1 || status=$?
    echo "$status" >"$cross_status"
  ) &
  cross_pid=$!
fi
stage "tests" plain_suite
if [ "$quick" != 1 ]; then
  stage "tests under ASan+UBSan" "$root/scripts/test-asan.sh"
  stage "fuzzing" "$root/scripts/fuzz.sh" "${TABROVA_FUZZ_SECONDS:-60}"
fi
if [ "$windows" = 1 ]; then
  stage "windows (cross build, Wine)" windows_suite
fi
[ ${#failed[@]} -eq 0 ]
