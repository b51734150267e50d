#!/bin/bash
# A test program run through the launcher (own_pids.sh) that ends without cleaning up, killed
# (SIGKILL) or aborting, leaves nothing: no process it started (its display, a program holding
# its output, a private cupsd), no temporary folder (its own or the cupsd's), no display socket,
# and its output closes, so that CTest is not kept waiting.
# Usage: leaves_nothing_test.sh <launcher> <test program (leaving_program)>
set -u
launcher=$1
program=$2
# How long a sign may take to come: the tests' one bound (kSignBound).
bound=180

if [ "$(id -u)" -ne 0 ] || ! unshare --pid --fork --mount-proc --kill-child -- true 2>/dev/null; then
  echo "skipped: without a process namespace (root) the launcher cannot end what a killed" \
       "test program started"
  exit 77
fi

work=$(mktemp -d) || exit 1
started=""
# Ended itself (CTest's time-out, a kill), this script ends the launcher it started too: the
# program under it waits for this script, and the launcher's end takes its namespace along.
trap '[ -n "$started" ] && kill -KILL "$started" 2>/dev/null; rm -rf "$work"' EXIT
left=""
fail() {
  echo "FAIL ($mode): $*"
  [ -s "$work/errors" ] && sed 's/^/  test program: /' "$work/errors"
  # What the launcher failed to end is ended here, by its process id.
  while read -r pid started_at; do
    [ -n "$pid" ] && runs "$pid" "$started_at" && kill -KILL "$pid"
  done <<< "$left"
  exit 1
}

# The process ids (with their start times) below `pid`, as /proc shows them now.
descendants() {
  local parents=" $1 " found=1 stat rest pid ppid
  while [ $found -eq 1 ]; do
    found=0
    for stat in /proc/[0-9]*/stat; do
      read -r rest 2>/dev/null < "$stat" || continue
      pid=${rest%% *}
      rest=${rest##*) }
      read -r _ ppid _ <<< "$rest"
      if [[ "$parents" == *" $ppid "* && "$parents" != *" $pid "* ]]; then
        parents+="$pid "
        found=1
      fi
    done
  done
  for pid in $parents; do
    [ "$pid" = "$1" ] && continue
    echo "$pid $(start_time "$pid")"
  done
}
start_time() {
  local rest
  read -r rest 2>/dev/null < "/proc/$1/stat" || return
  rest=${rest##*) }
  read -r -a fields <<< "$rest"
  echo "${fields[19]}"  # the 22nd field of stat: when the process started
}
# Whether the process `pid` that started at `started` still runs (a zombie has ended).
runs() {
  local state rest
  [ "$(start_time "$1")" = "$2" ] || return 1
  read -r rest 2>/dev/null < "/proc/$1/stat" || return 1
  rest=${rest##*) }
  state=${rest%% *}
  [ "$state" != "Z" ] && [ "$state" != "X" ]
}
wait_for() {
  local deadline=$((SECONDS + bound))
  until eval "$1"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.05
  done
}

for mode in wait abort; do
  rm -f "$work/report" "$work/report.go" "$work/closed" "$work/output"
  mkfifo "$work/output"
  # Both outputs on one pipe, as CTest reads them.
  { cat "$work/output" > "$work/errors"; : > "$work/closed"; } > /dev/null 2>&1 &
  "$launcher" "$program" "$mode" "$work/report" > "$work/output" 2>&1 &
  started=$!
  wait_for '[ -s "$work/report" ] || ! kill -0 $started 2>/dev/null' || fail "no report"
  [ -s "$work/report" ] || fail "the test program ended before it reported"
  folder=$(sed -n 1p "$work/report")
  socket=/tmp/.X11-unix/X$(sed -n 2p "$work/report" | tr -d :)
  cupsd_folder=$(sed -n 3p "$work/report")
  [ "$cupsd_folder" = - ] && echo "$mode: no private cupsd (cupsd not installed)"
  left=$(descendants "$started")
  echo "$mode: the launcher's processes: $(echo "$left" | tr '\n' ';')"
  [ "$(echo "$left" | wc -l)" -ge 3 ] || fail "fewer processes than the program, its display and its child: $left"
  victim=""
  for pid in $(echo "$left" | cut -d' ' -f1); do
    if [ "$(tr '\0' '\n' < "/proc/$pid/cmdline" 2>/dev/null | head -1)" = "$program" ]; then
      victim=$pid
    fi
  done
  [ -n "$victim" ] || fail "the test program is not among the launcher's processes"
  # The display's socket as the test program sees it (its own folder of sockets where the
  # launcher gave it one): only that file, not another of the same name, is its own.
  made=$(stat -c '%d:%i' "/proc/$victim/root$socket" 2>/dev/null)
  [ -n "$made" ] || fail "the test program's display has no socket $socket"
  if [ "$mode" = wait ]; then
    kill -KILL "$victim"
  else
    : > "$work/report.go"
  fi
  wait "$started"
  echo "$mode: the launcher ended with status $?"
  started=""
  wait_for '[ -e "$work/closed" ]' || fail "something kept the test program's output open"
  while read -r pid started_at; do
    ! runs "$pid" "$started_at" || fail "process $pid ($(tr '\0' ' ' < /proc/$pid/cmdline)) outlived the test program"
  done <<< "$left"
  [ ! -e "$folder" ] || fail "the temporary folder $folder is left"
  [ "$cupsd_folder" = - ] || [ ! -e "$cupsd_folder" ] || fail "the private cupsd's folder $cupsd_folder is left"
  # A file of that name that is not the display's own (another program's, a stale one, one
  # made since) is none of the test program's business.
  if [ -S "$socket" ] && [ "$(stat -c '%d:%i' "$socket" 2>/dev/null)" = "$made" ]; then
    fail "the display's socket $socket is left"
  fi
  rm -f "$work/output"
done
echo "PASS"
