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
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$jobs" --timeout 1800 "$@"
