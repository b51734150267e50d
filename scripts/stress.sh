#!/usr/bin/env bash
# Runs chosen tests again and again on a starved machine: stress-ng keeps every processor busy
# while CTest runs as many tests at once as there are processors, so each test gets about half
# a processor. A test passes only when all its runs pass (CTest's until-fail).
#   scripts/stress.sh [--sanitize] [--runs N] [--load K] [<ctest arguments>...]
#   scripts/stress.sh --runs 2                 every test of the release build, twice
#   scripts/stress.sh --runs 5 -L gui          any label, name (-R) or exclusion (-E)
#   scripts/stress.sh --sanitize --runs 10 --load 2 -L asan
# --sanitize uses the asan preset (build-asan/, its sanitizer settings: it builds and runs only
# the tests labelled unit or asan); the default the release preset (build/). --load K runs K
# stress-ng workers per processor (default 1). The ctest arguments choose the tests.
set -euo pipefail
cd "$(dirname "$0")/.."

# As given, for the preflight's advice to run the same again elsewhere.
arguments=("$@")
preset=release
runs=10
load_factor=1
while (($#)); do
  case "$1" in
    --sanitize) preset=asan; shift ;;
    # A missing value is left empty for the check below to refuse.
    --runs) runs=${2:-}; shift $(($# < 2 ? 1 : 2)) ;;
    --load) load_factor=${2:-}; shift $(($# < 2 ? 1 : 2)) ;;
    *) break ;;
  esac
done

for count in "$runs" "$load_factor"; do
  case "$count" in
    '' | *[!0-9]* | 0*) echo "stress.sh: --runs and --load take a whole number above 0" >&2; exit 2 ;;
  esac
done

source scripts/preflight.sh "$(case $preset in release) echo build ;; *) echo "build-$preset" ;; esac)" \
  "${arguments[@]}"
bash scripts/setup.sh
jobs=$(nproc)
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"

stress-ng --cpu $((jobs * load_factor)) --timeout 0 --quiet &
load=$!
log=$(mktemp)
trap 'kill "$load" 2>/dev/null; wait "$load" 2>/dev/null || true; rm -f "$log"' EXIT
set +e
ctest --preset "$preset" -j "$jobs" --repeat "until-fail:$runs" "$@" | tee "$log"
status=${PIPESTATUS[0]}
set -e
echo "stress.sh: load average as the runs ended: $(cut -d' ' -f1-3 /proc/loadavg)"
# CTest prints one line per test with the time of its last run; the slowest show where a
# starved machine comes nearest to a test's own bounds.
echo "stress.sh: the slowest tests (time of the last run)"
grep -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: ' "$log" |
  sed -E 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec$/\2 \1/' |
  sort -rn | head -n 15 | awk '{ printf "  %8.1f s  %s\n", $1, $2 }' || true
exit "$status"
