#!/usr/bin/env bash
# Builds with the benchmarks and runs the given benchmark targets (see bench/CMakeLists.txt), e.g.
#   scripts/bench.sh link_bench embedded_bench
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ $# -eq 0 ]; then
  echo "usage: scripts/bench.sh TARGET...  (local_insert_bench embedded_bench codec_bench" \
       "xlsx_bench_run link_bench load_bench compress_bench placement_bench name_match_bench heif_bench_run" \
       "tidy_bench)" >&2
  exit 2
fi
TABROVA_TARGETS="$*" "$root/scripts/build.sh" -DTABROVA_BUILD_BENCH=ON
