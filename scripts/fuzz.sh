#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer + UndefinedBehaviorSanitizer) into
# build-fuzz and runs each for a bounded time, seeded with the test fixtures and the corpus.
# Usage: scripts/fuzz.sh [seconds per target, default 60] [target...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TABROVA_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${1:-60}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_workbook_load fuzz_zip_extract fuzz_workbook_save)
jobs="${TABROVA_JOBS:-$(nproc)}"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTABROVA_FUZZ=ON -DTABROVA_SANITIZE=address,undefined \
  -DTABROVA_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

# Seeds: every workbook of the fixtures and of the shared corpus.
seeds="$build/seeds"
mkdir -p "$seeds"
find "$root/tests/fixtures" "$root/../shared/corpus" -name '*.xlsx' -size -20M \
  -exec cp -n {} "$seeds/" \; 2>/dev/null || true

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
status=0
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  findings="$build/findings/$t"
  mkdir -p "$corpus" "$findings"
  echo "== $t: ${seconds}s"
  # New inputs go to the target's own corpus; the seeds are read only.
  if ! "$build/bin/$t" "$corpus" "$seeds" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
       -max_len=4000000 -artifact_prefix="$findings/" -print_final_stats=1 2>&1 | tee "$build/$t.log" |
       grep -E '^(#[0-9]+.*(DONE|pulse)|==[0-9]+==ERROR|SUMMARY|stat::number_of_executed_units|artifact_prefix|Test unit written)'; then
    :
  fi
  if ls "$findings"/* >/dev/null 2>&1; then
    echo "!! $t: findings in $findings"
    status=1
  fi
done
exit $status
