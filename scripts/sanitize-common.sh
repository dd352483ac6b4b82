# Sourced by test-asan.sh and fuzz.sh: one build directory, compiled with clang under
# AddressSanitizer + UndefinedBehaviorSanitizer with libFuzzer coverage, serves both the sanitizer
# test suite and the fuzz targets.

. "$root/scripts/compiler-cache.sh"

# sanitize_configure ROOT BUILD: configures BUILD (a cache made by another compiler is dropped).
sanitize_configure() {
  local root="$1" build="$2"
  if [ -f "$build/CMakeCache.txt" ] &&
     ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' "$build/CMakeCache.txt"; then
    echo "$build was configured with another compiler: configuring it afresh with clang" >&2
    rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
  fi
  # The sanitizers make every test several times slower: a larger time limit per test case.
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${compiler_cache[@]}" \
    -DTABROVA_SANITIZE=address,undefined -DTABROVA_FUZZ=ON -DTABROVA_BUILD_BENCH=OFF \
    -DTABROVA_TEST_TIMEOUT=300 -DTABROVA_WERROR=ON >/dev/null
}

# sanitize_leaks_work BUILD: LeakSanitizer needs ptrace; where the sandbox forbids it, it aborts
# every program at exit. Prints 1 when leaks can be checked, else 0 (with a note on stderr).
sanitize_leaks_work() {
  local build="$1"
  mkdir -p "$build"
  # Frees what it takes: a working LeakSanitizer finds nothing and the probe exits with 0.
  printf '#include <stdlib.h>\nint main(void) { void* p = malloc(1); free(p); return p == 0; }\n' \
    > "$build/lsan_probe.c"
  if clang -fsanitize=address -o "$build/lsan_probe" "$build/lsan_probe.c" 2>/dev/null &&
     ASAN_OPTIONS=detect_leaks=1 "$build/lsan_probe" >/dev/null 2>&1; then
    echo 1
  else
    echo "LeakSanitizer does not work here; leaks are not checked" >&2
    echo 0
  fi
}

# Sanitizer reports name the source lines when llvm-symbolizer is found.
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ]; then
  for s in llvm-symbolizer /usr/lib/llvm-*/bin/llvm-symbolizer; do
    if command -v "$s" >/dev/null 2>&1; then export ASAN_SYMBOLIZER_PATH="$(command -v "$s")"; break; fi
  done
fi
