#!/usr/bin/env bash
# Builds everything with clang under AddressSanitizer + UndefinedBehaviorSanitizer into build-asan
# and runs every test; any sanitizer report fails its test. The same build directory holds the
# libFuzzer targets of scripts/fuzz.sh.
# Usage: scripts/test-asan.sh [ctest arguments...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TABROVA_ASAN_BUILD_DIR:-$root/build-asan}"
jobs="${TABROVA_JOBS:-$(nproc)}"
. "$root/scripts/sanitize-common.sh"

sanitize_configure "$root" "$build"
cmake --build "$build" -j "$jobs"

leaks="$(sanitize_leaks_work "$build")"
export ASAN_OPTIONS="detect_leaks=$leaks:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Qt's own plugins and libraries are not built with the sanitizers; their leaks are not ours.
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
cd "$build"
export QT_QPA_PLATFORM=offscreen
set +e
ctest --output-on-failure --parallel "$jobs" "$@" 2>&1 | tee "$build/ctest.log"
status=${PIPESTATUS[0]}
set -e
# LeakSanitizer's own tracer at times dies at a program's exit (clang 14: "Tracer caught signal
# 11", "LeakSanitizer has encountered a fatal error") after every test of the program passed.
# Then, and only then, the failed tests run again (twice at most); a sanitizer report fails them
# again. The tracer dies reading the thread-local storage of a library the program loaded with
# dlopen (a Qt picture plugin's libjpeg: a block whose bounds LeakSanitizer gets wrong), so the
# second try leaves thread-local storage out of the look for references (use_tls=0), which can
# only make more leaks appear, never fewer: those of the system libraries' thread-local caches
# are in lsan-no-tls.supp.
for attempt in 1 2; do
  if [ "$status" -eq 0 ] || ! grep -q 'LeakSanitizer has encountered a fatal error' "$build/ctest.log"; then
    break
  fi
  echo "LeakSanitizer's tracer failed; the failed tests once more:"
  if [ "$attempt" -eq 2 ]; then
    cat "$root/scripts/lsan.supp" "$root/scripts/lsan-no-tls.supp" > "$build/lsan-no-tls.supp"
    export LSAN_OPTIONS="suppressions=$build/lsan-no-tls.supp:print_suppressions=0:use_tls=0"
  fi
  set +e
  ctest --rerun-failed --output-on-failure --parallel "$jobs" 2>&1 | tee "$build/ctest.log"
  status=${PIPESTATUS[0]}
  set -e
done
exit "$status"
