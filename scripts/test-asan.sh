#!/usr/bin/env bash
# Builds everything with AddressSanitizer + UndefinedBehaviorSanitizer into build-asan and runs every test.
# Usage: scripts/test-asan.sh [ctest arguments...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TABROVA_ASAN_BUILD_DIR:-$root/build-asan}"
jobs="${TABROVA_JOBS:-$(nproc)}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTABROVA_SANITIZE=address,undefined -DTABROVA_BUILD_BENCH=OFF
cmake --build "$build" -j "$jobs"

# LeakSanitizer needs ptrace; where the sandbox forbids it, it aborts every program at exit.
leaks=1
cat > "$build/lsan_probe.c" <<'C'
#include <stdlib.h>
int main(void) { return malloc(1) == 0; }
C
if ! cc -fsanitize=address -o "$build/lsan_probe" "$build/lsan_probe.c" 2>/dev/null ||
   ! ASAN_OPTIONS=detect_leaks=1 "$build/lsan_probe" >/dev/null 2>&1; then
  echo "LeakSanitizer does not work here; leaks are not checked" >&2
  leaks=0
fi

export ASAN_OPTIONS="detect_leaks=$leaks:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Qt's own plugins and libraries are not built with the sanitizers; their leaks are not ours.
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
cd "$build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$jobs" --timeout 1800 "$@"
