#!/bin/sh
# Runs a test program (CTest starts every one through it) so that nothing it started (a
# display, a window manager, services, the programs under test) outlives it, and no folder it
# made is left, however it ends: an assertion, a crash, a kill, CTest's time-out. A program
# left running would keep CTest waiting on the output it still holds open, and keep its display
# and folders.
#
# Where a process namespace can be made (root; CI runs as root), the test program runs in one of
# its own, with its own /proc. A shell stands as the namespace's first process, so that the test
# program keeps the signals and the reaping of an ordinary process; when the test program ends,
# everything it left behind in the namespace ends with it. Its temporary folders (TMPDIR) lie in
# a file system in memory that the namespace alone sees, mounted on one folder that stays empty
# outside (<TMPDIR or /tmp>/tavro-test-scratch): they go with the namespace whatever ends it,
# while the checkout and the build stay where they are. The display sockets' folder
# (/tmp/.X11-unix, where every X server puts its socket) gets one of its own too: a display
# server ended with the namespace has no time to remove its socket file.
#
# Elsewhere the test program runs as it is, with TMPDIR a folder of its own that is removed when
# it ends, or once this shell has ended however it ended (a Ctrl-C, a kill); what it started is
# ended by its own code only.
#
# --updater, first: the program starts the updater, which counts every copy of it that it can
# see as running. In a namespace it sees only the copies the test started, whatever else runs on
# the machine; elsewhere the test program takes turns with the others through CTest's lock, and
# is skipped (status 77) when a copy of the updater runs beside it as the same user.
set -u
updater=false
if [ "${1:-}" = "--updater" ]; then
  updater=true
  shift
fi
# Listing the tests (CTest's discovery, at build time) starts nothing.
for argument in "$@"; do
  [ "$argument" = "--gtest_list_tests" ] && exec "$@"
done

# Runs "$@" with TMPDIR a fresh folder, removed when it ends; answers its status. The folder
# goes however this shell ends: a Ctrl-C reaches the whole process group, this shell included,
# and CTest's time-out kills it. For those ends a remover waits, apart from this shell, for the
# end of a pipe that only this shell holds open: it has left the shell's process tree (CTest
# ends a tree) and ignores the signals of a Ctrl-C.
with_own_tmpdir() {
  own=$(mktemp -d "${TMPDIR:-/tmp}/tavro-test-program-XXXXXX") || return 70
  # Passable, not readable, by others: a private cupsd made in it runs its filters as lp.
  chmod 711 "$own"
  # The pipe lies in a folder of its own, never in the test program's TMPDIR.
  lifeline=$(mktemp -d "${TMPDIR:-/tmp}/tavro-test-lifeline-XXXXXX") || {
    rm -rf "$own"
    return 70
  }
  mkfifo "$lifeline/pipe" || {
    rm -rf "$own" "$lifeline"
    return 70
  }
  (
    trap '' INT TERM HUP QUIT
    (
      trap '' INT TERM HUP QUIT
      cat "$lifeline/pipe"
      # A user removes nothing from a folder of their own that is not writable (a driver's
      # backup copy is read-only): root would.
      chmod -R u+rwx "$own"
      rm -rf "$own" "$lifeline"
    ) </dev/null >/dev/null 2>&1 &
  )
  # Opening the pipe waits for the remover's end of it: the remover is in place before the
  # test program starts.
  exec 9>"$lifeline/pipe"
  TMPDIR=$own "$@" 9>&-
  status=$?
  chmod -R u+rwx "$own" 2>/dev/null
  rm -rf "$own" "$lifeline"
  # The remover, which still holds the pipe, finds nothing left when it ends with it.
  exec 9>&-
  return $status
}

if [ "${1:-}" = "--in-namespace" ]; then
  # The namespace's first process: the scratch file system is mounted over the folder in this
  # namespace alone (unshare makes every mount private to it).
  scratch=$2
  shift 2
  # Clients find a display by its socket's name apart from the file too (an abstract socket),
  # so servers here and outside still choose different display numbers.
  mount -t tmpfs -o mode=1777 tavro-test-displays /tmp/.X11-unix 2>/dev/null
  if mount -t tmpfs -o mode=1777 tavro-test-scratch "$scratch" 2>/dev/null; then
    TMPDIR=$scratch "$@"
    exit $?
  fi
  with_own_tmpdir "$@"
  exit $?
fi

if [ "$(id -u)" -eq 0 ] && unshare --pid --fork --mount-proc --kill-child -- true 2>/dev/null; then
  scratch=${TMPDIR:-/tmp}/tavro-test-scratch
  mkdir -p "$scratch" 2>/dev/null
  mkdir -p -m 1777 /tmp/.X11-unix 2>/dev/null
  exec unshare --pid --fork --mount-proc --kill-child -- /bin/sh "$0" --in-namespace "$scratch" "$@"
fi
# "Tavro Driver Up": "Tavro Driver Updater" as the kernel keeps a command name (15
# characters). The program counts only the running copies of its own user (real user id), so
# only those stand in the test's way: not an ended copy that its parent has not reaped yet.
if $updater && others=$(pgrep -d ' ' -U "$(id -ru)" -r R,S,D,I,T,t -x 'Tavro Driver Up'); then
  echo "skipped: no process namespace can be made here (needs root) and a copy of the updater" \
       "runs beside the test as the same user (pid $others), which its start would count" >&2
  exit 77
fi
with_own_tmpdir "$@"
exit $?
