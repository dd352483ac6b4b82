#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer + UndefinedBehaviorSanitizer) into
# build-asan, the build of scripts/test-asan.sh, and runs each for a bounded time, seeded with the
# test fixtures and the corpus. Fails when a target finds a crash, a sanitizer report, a leak, a
# time-out or memory past the limit (the input is kept in build-asan/findings/<target>/), or when
# a target does not run to its end.
# Usage: scripts/fuzz.sh [seconds per target, default 60] [target...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TABROVA_FUZZ_BUILD_DIR:-${TABROVA_ASAN_BUILD_DIR:-$root/build-asan}}"
seconds="${1:-60}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_workbook_load fuzz_zip_extract fuzz_workbook_save fuzz_picture_decode fuzz_heif_decode)
jobs="${TABROVA_JOBS:-$(nproc)}"
. "$root/scripts/sanitize-common.sh"

sanitize_configure "$root" "$build"
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

# Seeds: every workbook of the fixtures and of the shared corpus; for the picture decoder every
# picture of the fixtures (and the regression inputs of earlier findings, which are pictures too);
# for the HEIF decoder the HEIF and AVIF pictures of the fixtures and the small ones of the corpus
# (a phone's 12-megapixel photo takes seconds a run under the sanitizers).
seeds="$build/seeds"
picture_seeds="$build/seeds-pictures"
heif_seeds="$build/seeds-heif"
mkdir -p "$seeds" "$picture_seeds" "$heif_seeds"
find "$root/tests/fixtures" "$root/../shared/corpus" -name '*.xlsx' -size -20M \
  -exec cp -n {} "$seeds/" \; 2>/dev/null || true
find "$root/tests/fixtures" -type f -size -4M \( -iname '*.png' -o -iname '*.jp*g' -o -iname '*.gif' \
  -o -iname '*.bmp' -o -iname '*.tif*' -o -iname '*.webp' -o -iname '*.ico' -o -iname '*.svg' \
  -o -iname '*.html' -o -iname '*.heic' -o -iname '*.avif' -o -name 'fuzz_picture_*' \) \
  -exec sh -c 'for f; do cp "$f" "$0/$(printf %s "$f" | md5sum | cut -c1-12)-${f##*/}"; done' "$picture_seeds" {} + \
  2>/dev/null || true
find "$root/tests/fixtures" "$root/../shared/corpus" -type f -size -200k \( -iname '*.heic' -o -iname '*.heif' \
  -o -iname '*.avif' -o -name 'fuzz_heif_*' \) \
  -exec sh -c 'for f; do cp "$f" "$0/$(printf %s "$f" | md5sum | cut -c1-12)-${f##*/}"; done' "$heif_seeds" {} + \
  2>/dev/null || true

leaks="$(sanitize_leaks_work "$build")"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=$leaks:abort_on_error=1}"
# The leaks of system libraries built without the sanitizers, as the sanitizer suite has them.
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
status=0
summary=()
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  findings="$build/findings/$t"
  mkdir -p "$corpus" "$findings"
  echo "== $t: ${seconds}s"
  # New inputs go to the target's own corpus; the seeds are read only.
  set +e
  case "$t" in
    fuzz_picture_decode) target_seeds="$picture_seeds" ;;
    fuzz_heif_decode) target_seeds="$heif_seeds" ;;
    *) target_seeds="$seeds" ;;
  esac
  "$build/bin/$t" "$corpus" "$target_seeds" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
    -max_len=4000000 -detect_leaks="$leaks" -artifact_prefix="$findings/" -print_final_stats=1 \
    >"$build/$t.log" 2>&1
  rc=$?
  set -e
  grep -E '^(#[0-9]+.*(DONE|pulse)|==[0-9]+==ERROR|SUMMARY|stat::number_of_executed_units|artifact_prefix|Test unit written)' \
    "$build/$t.log" || true
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$t.log" | tail -1)"
  # Inputs slower than 10 s (slow-unit-*) are noted; on a busy machine they need not be slow.
  ls "$findings"/slow-unit-* >/dev/null 2>&1 && echo "   $t: slow inputs kept in $findings (no failure)"
  if ls "$findings"/* 2>/dev/null | grep -qv '/slow-unit-'; then
    echo "!! $t: findings in $findings (log: $build/$t.log)"
    tail -n 60 "$build/$t.log"
    status=1
  elif [ "$rc" -ne 0 ] || [ -z "$runs" ]; then
    echo "!! $t: stopped with status $rc before its end (log: $build/$t.log)"
    tail -n 60 "$build/$t.log"
    status=1
  fi
  summary+=("$t: ${runs:-?} executions in ${seconds}s, exit status $rc")
done
echo "== fuzz summary"
printf '  %s\n' "${summary[@]}"
exit $status
