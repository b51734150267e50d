#!/bin/sh
# Phase one of the driver package, installed as both Scripts/preinstall and
# Scripts/postinstall. When a user opens the package (no COMMAND_LINE_INSTALL), the
# installer wizard gathers the user's choices and the package installs as it says; the two
# talk only through marker files in a folder private to this installation.
#
# preinstall: makes the marker folder, starts the wizard with PHASE_ONE and TAVRO_WIZ_DIR and
#   waits for its choice. Install: the wizard's delete line (zuv_wiz_jqv_delete) removes the
#   old driver, then the payload goes in. Driver only: the payload goes in. A quit, or a
#   wizard that ends without a choice: the package fails before any file is written.
# postinstall: tells the wizard the package is done (zuv_wiz_install_done) and waits for its
#   Finish (zuv_wiz_finish_success: the package succeeds) or quit (zuv_wiz_finish_fail).
#
# Arguments: the package, the target, the target (as the package installer passes them).
# Knobs for tests, from the environment:
#   TAVRO_PHASE_ONE_WIZARD         the program started in place of the installer that lies
#                                  beside the package
#   TAVRO_PHASE_ONE_DONE_DELAY_MS  a pause before the done marker
#   TAVRO_PHASE_ONE_PROBE_STEP_MS  the six files the wizard measures progress by are taken
#                                  away after the payload and put back one by one, this far
#                                  apart, before the done marker
#   TAVRO_PHASE_ONE_DONE_EARLY=1   a done marker is left before the wizard starts
#   TAVRO_PHASE_ONE_STEP_LOG       a file each step the knobs shape is appended to as it is
#                                  taken ("package: <step>"), each pause with the time it
#                                  took by the kernel's clock: the package's own account of
#                                  what it did and waited, in order, whatever the machine's speed
set -u

# A command-line install (the wizard's own package run, the updater) has no phase one.
if [ -n "${COMMAND_LINE_INSTALL:-}" ]; then exit 0; fi

me=phase_one
say() { printf '%s: %s\n' "$me" "$*" >&2; }
fail() {
  say "$*"
  exit 1
}

case "$(basename "$0")" in
  preinstall) step=preinstall ;;
  postinstall) step=postinstall ;;
  *) fail "run as preinstall or postinstall, not as $0" ;;
esac
me="phase_one $step"
[ $# -ge 2 ] || fail "usage: $step <package> <target> [<target>]"
package=$1
target=$2

# The marker folder lives in the package installer's own private temporary folder, so no
# other user can plant or pre-empt a marker, and it goes away with the installation.
if [ -z "${INSTALLER_TEMP:-}" ] || [ ! -d "$INSTALLER_TEMP" ] || [ -L "$INSTALLER_TEMP" ] ||
  [ "$(stat -c '%u %a' "$INSTALLER_TEMP")" != "$(id -u) 700" ]; then
  fail "the package installer gave no private temporary folder (INSTALLER_TEMP)"
fi
state=$INSTALLER_TEMP/phase_one
wiz=$state/markers

# Milliseconds from a knob: digits only, anything else counts as none.
knob_ms() {
  case "$1" in
    '' | *[!0-9]*) echo 0 ;;
    *) echo "$1" ;;
  esac
}

# Appends a step to the step log, when there is one.
step_log() {
  if [ -n "${TAVRO_PHASE_ONE_STEP_LOG:-}" ]; then
    printf 'package: %s\n' "$*" >>"$TAVRO_PHASE_ONE_STEP_LOG"
  fi
}

# Sets now_ms to the milliseconds since boot, in tens (the kernel gives its uptime in
# hundredths of a second): a clock that no change of the date moves.
read_clock() {
  read -r up _ </proc/uptime
  hundredths=${up#*.}
  # Without its leading zero: "08" would be read as an octal number.
  now_ms=$((${up%.*} * 1000 + ${hundredths#0} * 10))
}

# Sleeps `ms` milliseconds.
pause_ms() {
  sleep "$(awk -v ms="$1" 'BEGIN { printf "%.3f", ms / 1000 }')"
}

# True when the marker is a plain file in the folder (a link never counts).
marker() { [ -f "$wiz/$1" ] && [ ! -L "$wiz/$1" ]; }

# True once the wizard program has ended (its watcher wrote its status).
wizard_ended() { [ -f "$state/wizard.status" ]; }

# Prints the first of the markers "$@" that exists, waiting for one; "ended" when the
# wizard ends before any appears.
await() {
  while :; do
    for name in "$@"; do
      if marker "$name"; then
        echo "$name"
        return
      fi
    done
    if wizard_ended; then
      # A marker written just before the end still counts.
      for name in "$@"; do
        if marker "$name"; then
          echo "$name"
          return
        fi
      done
      echo ended
      return
    fi
    sleep 0.1
  done
}

# Sleeps `ms` milliseconds in small steps; false as soon as the wizard quit or ended.
pause_unless_quit() {
  left=$1
  while [ "$left" -gt 0 ]; do
    if marker zuv_wiz_finish_fail || wizard_ended; then return 1; fi
    slice=$((left < 100 ? left : 100))
    pause_ms "$slice"
    left=$((left - slice))
  done
  return 0
}

# pause_unless_quit, with the time the pause took in the step log once it has run its
# course. A pause of none is no step.
timed_pause() {
  [ "$1" -gt 0 ] || return 0
  read_clock
  from_ms=$now_ms
  pause_unless_quit "$1" || return 1
  read_clock
  step_log "waited $((now_ms - from_ms)) ms"
}

# Runs the wizard's delete line. The file holds the command text and one zero byte; the
# text is ready for a shell (the wizard quotes every value it puts in), so it is handed to
# sh as it stands, with $USER set as a login shell would have it.
run_delete_line() {
  file=$wiz/zuv_wiz_jqv_delete
  marker zuv_wiz_jqv_delete || fail "the wizard wrote no delete line"
  size=$(wc -c <"$file")
  text_size=$(tr -d '\000' <"$file" | wc -c)
  last=$(tail -c 1 "$file" | od -An -tx1 | tr -d ' \n')
  if [ "$size" -lt 2 ] || [ "$text_size" -ne $((size - 1)) ] || [ "$last" != 00 ]; then
    fail "the delete line is not one command text ended by a zero byte"
  fi
  command_text=$(head -c $((size - 1)) "$file")
  USER=${USER:-$(id -un)}
  export USER
  say "removing the installed driver: $command_text"
  if ! sh -c "$command_text" </dev/null; then
    say "the delete line failed; the new driver is installed over the old one"
  fi
}

# The wizard's progress files beneath the target, in the order it probes them.
pde=$target/Library/Printers/Tavro/PDEs/ZU731406
probe_files() {
  printf '%s\n' "$pde/tavrocupsfilter" "$pde/about.png" "$pde/wrln10.framework/Versions/A/wrln10" \
    "$pde/ZU731406 (KP).plugin" "$pde/BM_Help/en/Output/1UpPerfectBinding.html" \
    "$pde/Help/en/Output/MacDriverHelp.htm"
}

preinstall() {
  umask 077
  mkdir "$state" || fail "cannot make $state"
  mkdir "$wiz" || fail "cannot make the marker folder $wiz"
  if [ "${TAVRO_PHASE_ONE_DONE_EARLY:-}" = 1 ]; then
    : >"$wiz/zuv_wiz_install_done"
    step_log "left the done marker before the wizard started"
  fi
  wizard=${TAVRO_PHASE_ONE_WIZARD:-$(dirname "$package")/Tavro Printer Driver Installer.app/Contents/MacOS/Tavro Printer Driver Installer}
  [ -x "$wizard" ] || fail "no installer program at $wizard"
  # The watcher waits for the wizard and records its end, so a wizard that ends without a
  # choice never leaves the package waiting. The wizard outlives this script, so neither
  # holds the package installer's output open: the wizard's log goes to a file.
  (
    umask 022
    TAVRO_WIZ_DIR=$wiz "$wizard" PHASE_ONE >"$state/wizard.log" 2>&1
    echo $? >"$state/wizard.status.new"
    mv "$state/wizard.status.new" "$state/wizard.status"
  ) </dev/null >/dev/null 2>&1 &
  choice=$(await zuv_wiz_install zuv_wiz_install_drvr_only zuv_wiz_finish_fail)
  if [ "$choice" = ended ]; then
    say "the installer ended with status $(cat "$state/wizard.status") and said:"
    tail -n 20 "$state/wizard.log" >&2
  fi
  case $choice in
    zuv_wiz_install)
      run_delete_line
      exit 0
      ;;
    zuv_wiz_install_drvr_only)
      say "the driver alone is installed"
      exit 0
      ;;
    zuv_wiz_finish_fail) fail "the user quit the installer" ;;
    *) fail "the installer ended without a choice" ;;
  esac
}

postinstall() {
  [ -d "$wiz" ] || fail "phase one did not start"
  if marker zuv_wiz_install_drvr_only; then exit 0; fi
  marker zuv_wiz_install || fail "the installer chose no installation"
  step_ms=$(knob_ms "${TAVRO_PHASE_ONE_PROBE_STEP_MS:-}")
  if [ "$step_ms" -gt 0 ]; then
    mkdir "$state/probes" || fail "cannot make $state/probes"
    n=0
    probe_files | while IFS= read -r probe; do
      n=$((n + 1))
      if [ -f "$probe" ] && mv "$probe" "$state/probes/$n"; then
        step_log "took away ${probe#"$pde/"}"
      fi
    done
    n=0
    probe_files | while IFS= read -r probe; do
      n=$((n + 1))
      timed_pause "$step_ms" || break
      if [ -f "$state/probes/$n" ] && mv "$state/probes/$n" "$probe"; then
        step_log "put back ${probe#"$pde/"}"
      fi
    done
    # The last file stands a step too before the done marker, as each one before it did:
    # the wizard sees every count.
    timed_pause "$step_ms" || true
    # After a quit, whatever is still held back goes back too: the payload stays whole.
    n=0
    probe_files | while IFS= read -r probe; do
      n=$((n + 1))
      if [ -f "$state/probes/$n" ] && mv "$state/probes/$n" "$probe"; then
        step_log "put back ${probe#"$pde/"}"
      fi
    done
  fi
  timed_pause "$(knob_ms "${TAVRO_PHASE_ONE_DONE_DELAY_MS:-}")" ||
    fail "the user quit the installer before the package was done"
  : >"$wiz/zuv_wiz_install_done" || fail "cannot write the done marker"
  step_log "wrote the done marker"
  choice=$(await zuv_wiz_finish_success zuv_wiz_finish_fail)
  # The wizard ends right after its marker; the installation ends with it.
  n=0
  while ! wizard_ended && [ $n -lt 100 ]; do
    sleep 0.1
    n=$((n + 1))
  done
  case $choice in
    zuv_wiz_finish_success) exit 0 ;;
    zuv_wiz_finish_fail) fail "the user quit the installer" ;;
    *) fail "the installer ended without Finish" ;;
  esac
}

$step
