#!/bin/bash
# Without a process namespace (a user without root) the launcher (own_pids.sh --updater) skips
# a test program that starts the updater when a copy of the updater runs beside it, since the
# program's start would count that copy: only a copy of the same user counts, as the program
# counts only its own user's running copies. A copy of another user's (root's here) stands in
# nobody's way, nor does the same user's copy that has ended and waits to be reaped; a running
# one of the same user's skips the test program, naming the copy.
# Usage: updater_copies_test.sh <launcher>
set -u
launcher=$1

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: the launcher is run as a user of the test's choosing and a copy as root, which" \
       "needs root"
  exit 77
fi

work=$(mktemp -d) || exit 1
copy=""
trap '[ -n "$copy" ] && kill -KILL "$copy" 2>/dev/null; rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir -m 1777 "$work/tmp"
# A stand-in copy: its command name is the updater's as the kernel keeps it.
cp /bin/sleep "$work/Tavro Driver Updater"
chmod 755 "$work/Tavro Driver Updater"

# A user id that no account has and no process runs as: nothing else on the machine is that
# user's, so what the launcher finds of that user's is the test's own.
uid=64000
while getent passwd "$uid" > /dev/null || pgrep -U "$uid" > /dev/null; do
  uid=$((uid + 1))
done
as_user() { setpriv --reuid="$uid" --regid="$uid" --clear-groups -- "$@"; }

fail() {
  echo "FAIL: $*"
  exit 1
}

for owner in root user ended; do
  case $owner in
    root) "$work/Tavro Driver Updater" 600 & ;;
    user) setpriv --reuid="$uid" --regid="$uid" --clear-groups -- \
            "$work/Tavro Driver Updater" 600 & ;;
    # The copy ends at once, and its parent (sleep) never reaps it.
    ended) setpriv --reuid="$uid" --regid="$uid" --clear-groups -- \
             /bin/sh -c '"$0" 0 & exec sleep 600' "$work/Tavro Driver Updater" & ;;
  esac
  copy=$!
  # The copy bears the updater's command name once it has been started (the ended one: once
  # it has ended, and its parent is sleep).
  deadline=$((SECONDS + 180))
  if [ "$owner" = ended ]; then
    until ended=$(pgrep -P "$copy" -r Z -x 'Tavro Driver Up') &&
          [ "$(cat "/proc/$copy/comm" 2>/dev/null)" = sleep ]; do
      [ $SECONDS -lt $deadline ] || fail "the stand-in copy did not end unreaped"
      sleep 0.05
    done
  else
    until [ "$(cat "/proc/$copy/comm" 2>/dev/null)" = "Tavro Driver Up" ]; do
      [ $SECONDS -lt $deadline ] || fail "the stand-in copy did not start"
      sleep 0.05
    done
  fi
  said=$(as_user env TMPDIR="$work/tmp" "$launcher" --updater /bin/true 2>&1)
  status=$?
  echo "the copy ($owner): the launcher ended with status $status: $said"
  if [ "$owner" = root ]; then
    [ $status -eq 0 ] || fail "another user's copy of the updater skipped the test program"
  elif [ "$owner" = ended ]; then
    [ $status -eq 0 ] || fail "an ended copy of the updater ($ended) skipped the test program"
  else
    [ $status -eq 77 ] || fail "the same user's copy of the updater did not skip the test program"
    [[ "$said" == *"$copy"* ]] || fail "the skip does not name the copy $copy"
  fi
  kill -KILL "$copy"
  wait "$copy" 2>/dev/null
  copy=""
done
echo "PASS"
