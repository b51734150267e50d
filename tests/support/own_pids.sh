#!/bin/sh
# Runs a test program in a process namespace of its own, with its own /proc: a start of the
# updater counts every copy of it that it can see as running, and there it sees only the
# copies the test started, whatever else runs on the machine. A shell stands as the
# namespace's first process, so that the test program keeps the signals and the reaping of an
# ordinary process; when the test program ends, everything it left behind in the namespace
# ends with it.
#
# Making the namespace needs root (CI runs as root). Elsewhere the test program runs as it is,
# taking turns with the others through CTest's lock; it is skipped (status 77) only when a
# copy of the updater is running beside it, which it would count.
set -u
# Listing the tests (CTest's discovery, at build time) starts nothing.
for argument in "$@"; do
  [ "$argument" = "--gtest_list_tests" ] && exec "$@"
done
if [ "$(id -u)" -eq 0 ] && unshare --pid --fork --mount-proc --kill-child -- true 2>/dev/null; then
  exec unshare --pid --fork --mount-proc --kill-child -- /bin/sh -c '"$@"; exit $?' sh "$@"
fi
# "Tavro Driver Updater" as the kernel keeps a command name: 15 characters.
if others=$(pgrep -d ' ' -x 'Tavro Driver Up'); then
  echo "skipped: no process namespace can be made here (needs root) and a copy of the updater" \
       "runs beside the test (pid $others), which its start would count" >&2
  exit 77
fi
exec "$@"
