#!/usr/bin/env bash
# Runs chosen tests again and again on a starved machine: stress-ng keeps every processor busy
# while CTest runs as many tests at once as there are processors, so each test gets about half
# a processor. A test passes only when all its runs pass (CTest's until-fail).
#   scripts/stress.sh [--sanitize] [--runs N] [<ctest arguments>...]
#   scripts/stress.sh --runs 10 -L e2e
#   scripts/stress.sh --sanitize --runs 10 -L asan -R '^(Overlap|Quit)'
# --sanitize uses the asan preset (build-asan/, its sanitizer settings); the default the release
# preset (build/). The ctest arguments choose the tests (-L, -R, -E, ...).
set -euo pipefail
cd "$(dirname "$0")/.."

preset=release
runs=10
while (($#)); do
  case "$1" in
    --sanitize) preset=asan; shift ;;
    --runs) runs=$2; shift 2 ;;
    *) break ;;
  esac
done

bash scripts/setup.sh
jobs=$(nproc)
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"

stress-ng --cpu "$jobs" --timeout 0 --quiet &
load=$!
trap 'kill "$load" 2>/dev/null; wait "$load" 2>/dev/null || true' EXIT
status=0
ctest --preset "$preset" -j "$jobs" --repeat "until-fail:$runs" "$@" || status=$?
echo "stress.sh: load average as the runs ended: $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$status"
