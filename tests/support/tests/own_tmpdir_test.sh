#!/bin/bash
# Without a process namespace (a user without root) the launcher (own_pids.sh) gives the test
# program a TMPDIR of its own and removes it however the launcher ends: by itself, at a Ctrl-C
# (SIGINT to the launcher's whole process group, the test program included), or killed
# (SIGKILL to the launcher, as CTest's time-out ends it). Nothing of the launcher's is left in
# the TMPDIR it was given once it has ended.
# Usage: own_tmpdir_test.sh <launcher>
set -u
launcher=$1
# How long a sign may take to come: the tests' one bound (kSignBound).
bound=180

work=$(mktemp -d) || exit 1
started=""
program_pid=""
trap '[ -n "$started" ] && kill -KILL "$started" 2>/dev/null; [ -n "$program_pid" ] && kill -KILL "$program_pid" 2>/dev/null; rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir -m 1777 "$work/tmp" "$work/reports"

# Root runs the launcher as a user id that no account has, where it makes no namespace.
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  uid=64000
  while getent passwd "$uid" > /dev/null; do
    uid=$((uid + 1))
  done
  as_user=(setpriv --reuid="$uid" --regid="$uid" --clear-groups --)
fi

fail() {
  echo "FAIL ($how): $*"
  exit 1
}
wait_for() {
  local deadline=$((SECONDS + bound))
  until eval "$1"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.05
  done
}
shopt -s nullglob dotglob
nothing_left() {
  local entries=("$work/tmp"/*)
  [ ${#entries[@]} -eq 0 ]
}

# The test program reports its TMPDIR and process id, then waits to be ended (or, ended by
# itself, ends at once).
for how in "by itself" "Ctrl-C" "killed"; do
  report=$work/reports/$how
  rm -f "$report"
  if [ "$how" = "by itself" ]; then
    program=(sh -c 'echo "$TMPDIR $$" > "$1"' test_program "$report")
  else
    program=(sh -c 'echo "$TMPDIR $$" > "$1"; exec sleep 600' test_program "$report")
  fi
  # A session of its own: the launcher leads its process group, as a terminal's job does.
  # A job started with & ignores SIGINT, and so would all it starts: the launcher gets the
  # default back, as a terminal's foreground job has it.
  TMPDIR=$work/tmp setsid env --default-signal=INT,QUIT "${as_user[@]}" /bin/sh "$launcher" \
    "${program[@]}" > "$work/out" 2>&1 &
  started=$!
  wait_for '[ -s "$report" ] || ! kill -0 "$started" 2>/dev/null' || fail "no report"
  read -r folder program_pid < "$report" || fail "the test program did not report"
  case "$folder" in
    "$work/tmp/"?*) ;;
    *) fail "the test program's TMPDIR $folder is no folder of its own in $work/tmp" ;;
  esac
  case $how in
    Ctrl-C) kill -INT -- "-$started" ;;
    killed)
      kill -KILL "$started"
      kill -KILL "$program_pid"
      ;;
  esac
  wait "$started"
  echo "$how: the launcher ended with status $?"
  started=""
  if [ "$how" = "by itself" ]; then
    # An ordinary end removes the folder before the launcher ends.
    [ ! -e "$folder" ] || fail "the folder $folder is left when the launcher has ended"
  fi
  wait_for nothing_left || fail "left in TMPDIR: $(ls -A "$work/tmp")"
  wait_for '! kill -0 "$program_pid" 2>/dev/null' || fail "the test program $program_pid still runs"
  program_pid=""
  echo "$how: nothing left"
done
echo "PASS"
