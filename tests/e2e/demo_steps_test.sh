#!/bin/bash
# The demo's installer step (scripts/demo/steps.sh) as the demo runs it, under `set -euo
# pipefail` with its temporary root removed on the way out, against a stand-in installer and
# lpstat: a command that exits 1 ends the demo with status 1 and the program's own words (its
# standard output and its log) shown before the root goes; one that exits 0 and leaves no queue
# ends it the same way; one that leaves its queue lets the demo go on.
# Usage: demo_steps_test.sh <scripts/demo/steps.sh>
set -u
steps=$1

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
# The scheduler knows the queue "Known" only.
cat > "$work/bin/lpstat" <<'STUB'
#!/bin/sh
[ "$1" = -v ] && [ "$2" = Known ]
STUB
# The installer says what its row asks: its status, its standard output, its log.
cat > "$work/bin/installer" <<'STUB'
#!/bin/sh
printf '%s\n' "$INSTALLER_SAYS"
printf '%s\n' "$INSTALLER_LOGS" >&2
exit "$INSTALLER_STATUS"
STUB
chmod 755 "$work/bin/lpstat" "$work/bin/installer"

failures=0
# row name, the installer's status, its standard output, its log, the queue asked for, the
# demo's expected status, then the lines its output must hold (a line prefixed "!" must not).
check() {
  local name=$1 status=$2 says=$3 logs=$4 queue=$5 expected=$6 out end line
  local before=$failures
  shift 6
  out=$(INSTALLER_STATUS=$status INSTALLER_SAYS=$says INSTALLER_LOGS=$logs \
    PATH="$work/bin:$PATH" bash -c '
      set -euo pipefail
      root=$(mktemp -d)
      trap "rm -rf \"\$root\"" EXIT
      installer=installer
      source "$1"
      run_installer "$2" install printername=demo
      echo "the demo goes on"' demo_row "$steps" "$queue" 2>&1)
  end=$?
  if [ "$end" -ne "$expected" ]; then
    echo "FAIL $name: the demo ended with status $end, not $expected:"
    printf '%s\n' "$out" | sed 's/^/    /'
    failures=$((failures + 1))
    return
  fi
  for line in "$@"; do
    if [ "${line#!}" != "$line" ]; then
      if grep -qF -- "${line#!}" <<< "$out"; then
        echo "FAIL $name: the output holds \"${line#!}\":"
        printf '%s\n' "$out" | sed 's/^/    /'
        failures=$((failures + 1))
      fi
    elif ! grep -qF -- "$line" <<< "$out"; then
      echo "FAIL $name: the output lacks \"$line\":"
      printf '%s\n' "$out" | sed 's/^/    /'
      failures=$((failures + 1))
    fi
  done
  [ "$failures" -eq "$before" ] && echo "ok   $name"
}

check "refused: exit 1" 1 "installer: The install failed (the driver is in use)" \
  "driver held by another program" Known 1 \
  "installer: The install failed (the driver is in use)" \
  "failed: the installer's 'install' ended with status 1; its log:" \
  "  | driver held by another program" "!the demo goes on"
check "exit 0, no queue" 0 "installer: done" "the scheduler refused the queue" Unknown 1 \
  "failed: the installer's 'install' left no queue Unknown; its log:" \
  "  | the scheduler refused the queue" "!the demo goes on"
check "exit 0, its queue" 0 "installer: done" "" Known 0 "the demo goes on" "!failed:"

[ "$failures" -eq 0 ]
