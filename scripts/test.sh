#!/usr/bin/env bash
# Sets up, builds and runs every test.
#   scripts/test.sh              release preset in build/, all tests
#   scripts/test.sh --sanitize   asan preset in build-asan/, the tests labelled unit or asan
#   scripts/test.sh --tsan       tsan preset in build-tsan/, the tests labelled tsan
set -euo pipefail
cd "$(dirname "$0")/.."

preset=release
case "${1:-}" in
  --sanitize) preset=asan ;;
  --tsan) preset=tsan ;;
  "") ;;
  *) echo "usage: $0 [--sanitize|--tsan]" >&2; exit 2 ;;
esac

started=$SECONDS
source scripts/preflight.sh "$(case $preset in release) echo build ;; *) echo "build-$preset" ;; esac)" "$@"
bash scripts/setup.sh

jobs=$(nproc)
# Most tests wait on child programs, servers or the X server rather than compute, so even a
# small machine runs at least four at a time.
test_jobs=$(( jobs < 4 ? 4 : jobs ))
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"
built=$SECONDS
echo "test.sh: $preset set-up and build took $((built - started)) s"
ctest --preset "$preset" -j "$test_jobs"
echo "test.sh: $preset tests took $((SECONDS - built)) s"
