# The demo's steps that report: sourced by scripts/demo.sh (and its test), which set `root`
# (the temporary system root, removed on the way out) and, before run_installer, `installer`.

# Every step runs that this user can run; a step that cannot run says so and why, and a step
# that fails shows the program's own words and ends the demo with status 1.
skipped() { echo "skipped: $*"; }
failed() {  # what failed, then the file that holds the program's words
  echo "failed: $1" >&2
  if [ -s "$2" ]; then sed 's/^/  | /' "$2" >&2; fi
  exit 1
}

# The installer's command line reports on standard output and logs on standard error. It
# exits 1 whenever its command did not do what it was asked (its package did not install, it
# was refused the driver, the queue lock or the queue, its PPD could not be read), its reason
# on standard output. A command is still judged by the queue it leaves as well as by its
# status, and either failure shows the log before the demo ends and its folder goes.
run_installer() {  # the queue it must leave, then the command line's arguments
  local queue=$1 status=0
  shift
  "$installer" "$@" 2> "$root/installer.log" || status=$?
  [ "$status" -eq 0 ] ||
    failed "the installer's '$1' ended with status $status; its log:" "$root/installer.log"
  lpstat -v "$queue" > /dev/null 2>&1 ||
    failed "the installer's '$1' left no queue $queue; its log:" "$root/installer.log"
}
