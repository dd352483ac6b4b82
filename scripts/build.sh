#!/usr/bin/env bash
# Configures and builds into build/ (programs in build/bin/), without the benchmarks unless an
# argument turns them on. Extra arguments go to cmake.
#   TABROVA_TARGETS="a b"   build only these targets (everything when unset)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TABROVA_BUILD_DIR:-$root/build}"
. "$root/scripts/compiler-cache.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTABROVA_BUILD_BENCH=OFF -DTABROVA_WERROR=ON \
  "${compiler_cache[@]}" "$@" >/dev/null
targets=()
for t in ${TABROVA_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build" --parallel "$(nproc)" "${targets[@]}"
