#!/usr/bin/env bash
# Sets up, builds and runs every test.
#   scripts/test.sh              normal build in build/, all tests
#   scripts/test.sh --sanitize   ASan+UBSan build in build-asan/, unit tests only
#   scripts/test.sh --tsan       ThreadSanitizer build in build-tsan/, the tests labelled tsan
set -euo pipefail
cd "$(dirname "$0")/.."

mode=normal
case "${1:-}" in
  --sanitize) mode=asan ;;
  --tsan) mode=tsan ;;
  "") ;;
  *) echo "usage: $0 [--sanitize|--tsan]" >&2; exit 2 ;;
esac

bash scripts/setup.sh

jobs=$(nproc)
case $mode in
  normal)
    cmake -S . -B build -G Ninja >/dev/null
    cmake --build build -j "$jobs"
    ctest --test-dir build --output-on-failure -j "$jobs"
    ;;
  asan)
    cmake -S . -B build-asan -G Ninja -DTAVRO_SANITIZE=ON -DTAVRO_BUILD_BENCH=OFF >/dev/null
    cmake --build build-asan -j "$jobs"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      ctest --test-dir build-asan --output-on-failure -j "$jobs" -L unit
    ;;
  tsan)
    cmake -S . -B build-tsan -G Ninja -DTAVRO_TSAN=ON -DTAVRO_BUILD_BENCH=OFF >/dev/null
    cmake --build build-tsan -j "$jobs"
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
      ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L tsan
    ;;
esac
