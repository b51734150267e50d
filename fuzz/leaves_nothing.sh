#!/bin/bash
# A fuzz target's replay leaves nothing in its temporary folder ($TMPDIR), whether it ends by
# itself or is killed with SIGKILL in the middle of its run (what survives that survives
# libFuzzer's _Exit too).
#   leaves_nothing.sh <replay program> <corpus folder> <folder in which the run makes its own>
set -u
program=$1
corpus=$2
mkdir -p "$3" || exit 1
# A folder of this run's own: another run of the same build may work beside it.
work=$(mktemp -d "$3/$(basename "$program").XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp" "$work/corpus" || exit 1

fail() {
  echo "FAIL: $*"
  exit 1
}
shopt -s nullglob dotglob
empty() {
  local entries=("$work/tmp"/*)
  [ ${#entries[@]} -eq 0 ]
}
# Whether process $1 has ended (a zombie counts as ended).
ended() {
  local stat
  read -r stat <"/proc/$1/stat" 2>/dev/null || return 0
  local rest=${stat##*) }
  [ "${rest:0:1}" = Z ]
}
# Polls until "$@" holds, for as long as the tests wait for any program's sign (180 s).
poll() {
  local end=$((SECONDS + 180))
  until "$@"; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.02
  done
}

# An ordinary end: nothing is left by the time the program has ended.
TMPDIR=$work/tmp "$program" "$corpus" >"$work/out" 2>&1 || {
  cat "$work/out"
  fail "the replay failed"
}
empty || fail "left after an ordinary end: $(ls -A "$work/tmp")"
echo "ordinary end: nothing left"

# Killed in the middle of its run, once its folder is there: the corpus many times over, so
# that the run outlasts the wait for the folder; a run that ended by itself first is tried
# again with more.
folder_or_end() { ! empty || ended "$1"; }
copies=100
for attempt in 1 2 3 4 5 6; do
  i=0
  while [ $i -lt $copies ]; do
    cp -r "$corpus" "$work/corpus/$attempt-$i" || exit 1
    i=$((i + 1))
  done
  TMPDIR=$work/tmp "$program" "$work/corpus" >/dev/null 2>&1 &
  pid=$!
  poll folder_or_end $pid
  kill -KILL $pid 2>/dev/null
  { wait $pid; } 2>/dev/null
  status=$?
  if [ $status -eq 137 ]; then
    poll empty || fail "left after SIGKILL: $(ls -A "$work/tmp")"
    echo "killed in the middle of its run: nothing left"
    exit 0
  fi
  empty || fail "left after an ordinary end: $(ls -A "$work/tmp")"
  copies=$((copies * 2))
done
fail "the replay always ended before it could be killed"
