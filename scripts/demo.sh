#!/usr/bin/env bash
# Sets up, builds and runs the system's main job against the bundled sample services:
# the print-time programs run as CUPS runs them, against the simulated print servers
# in outside/printservers, inside a temporary system root.
set -euo pipefail
# A program that takes Ctrl-C as a request to end (tavrobidi does) exits 0, and bash then goes
# on with the next step: end the demo by the same signal once the running command has ended.
trap 'trap - INT; kill -INT $$' INT
cd "$(dirname "$0")/.."
source scripts/preflight.sh build "$@"
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

# The build says where it put each deliverable (TAVRO_<TARGET>=<path>).
source build/dist-paths.sh
cffilter=${TAVRO_TAVROCFFILTER:?build/dist-paths.sh names no TavroCFFilter}
psfilter=${TAVRO_TAVROCUPSFILTER:?build/dist-paths.sh names no tavrocupsfilter}

# How a step says it was skipped or failed, and the installer's step.
source scripts/demo/steps.sh

root=$(mktemp -d)
# A test program cut by Ctrl-C ends at once, but its guard (a process of its own) may still
# be removing the folders it made in the demo's TMPDIR, so a single removal can meet a folder
# not yet empty: try again while the guard finishes.
remove_root() {
  local tries=0
  until rm -rf "$root" 2>/dev/null && [ ! -e "$root" ]; do
    tries=$((tries + 1))
    [ "$tries" -ge 30 ] && { echo "demo: could not remove $root" >&2; return; }
    sleep 0.5
  done
}
trap remove_root EXIT
export TAVRO_SYSTEM_ROOT="$root"
# The cache folder that every user's print jobs share, as job data names it, and where it
# lies beneath the temporary system root.
cache_folder=/Library/Caches/ZUV
cache="$root$cache_folder"
export TAVRO_PRINTSERVER_FIXTURES="$PWD/outside/printservers"
server=127.0.0.11
ppd=/Library/Printers/PPDs/Contents/Resources/Tavro.ppd

# A command job as the print dialog extension sends it: the command word is the job
# title, the data lines follow the job file's first line.
command_job() {  # word, data line
  printf '#CUPS-COMMAND\n%s\n' "$2" > "$root/job"
  "$cffilter" 1 demo "$1" 1 "" "$root/job" 2> "$root/messages" >/dev/null ||
    failed "TavroCFFilter ended with status $? on the command job $1" "$root/messages"
}

echo "== TavroCFFilter: server language, then all server data of $server"
command_job Command_LocaleCode de
echo "language file: $(cat "$cache/localeCode.txt")"
command_job Command_AllBidi "q1::DELIMIT::$server::DELIMIT::$ppd:DK:PageSize:DK:Resolution"
python3 scripts/demo/decode_ppd_entries.py < "$root/messages"

echo
echo "== tavrocupsfilter: a PostScript job with the print dialog's transfer file"
mkdir -p "$root/System/Library/CoreServices"
cat > "$root/System/Library/CoreServices/SystemVersion.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>ProductVersion</key><string>10.15.7</string></dict></plist>
PLIST
# Code 100 inserts its text before every page ("%%ZUBeforePage"); -9 deletes the feature blocks it names.
cat > "$cache/job-1.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><array>
<integer>100</integer><data>JSVaVUJlZm9yZVBhZ2UK</data>
<integer>-9</integer><data>KkR1cGxleA==</data>
</array></plist>
PLIST
"$psfilter" 2 ann demo 1 \
  "com.apple.print.JobInfo.PMJobName=Quarterly\ report com.apple.print.JobInfo.PMApplicationName=Writer ZUV.PSData=$cache_folder/job-1.plist" \
  printing/psfilter/tests/fixtures/dsc_features.ps > "$root/out.ps" ||
  failed "tavrocupsfilter ended with status $? (its words above)" /dev/null
diff -u --label job.ps --label filtered.ps printing/psfilter/tests/fixtures/dsc_features.ps "$root/out.ps" || true
# Ghostscript reads the filtered job as a printer's interpreter would: every page the job
# says it has (%%Pages:) must still be there (its bounding-box device names one box per page
# it read).
job_pages=$(sed -n 's/^%%Pages: *\([0-9][0-9]*\).*/\1/p' printing/psfilter/tests/fixtures/dsc_features.ps)
if command -v gs >/dev/null; then
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=bbox "$root/out.ps" > "$root/gs.out" 2>&1 ||
    failed "ghostscript ended with status $? on the filtered job" "$root/gs.out"
  pages=$(grep -c '%%BoundingBox' "$root/gs.out" || true)
  [ "$pages" -eq "$job_pages" ] ||
    failed "ghostscript reads $pages of the job's $job_pages pages in the filtered job" "$root/gs.out"
  echo "ghostscript reads the $pages pages of the filtered job"
else
  skipped "whether the filtered job still reads as PostScript: ghostscript (gs) is not installed"
fi

echo
echo "== Tavro Printer Driver Installer: the command line against a private cupsd"
installer=${TAVRO_TAVRO_PRINTER_DRIVER_INSTALLER:?build/dist-paths.sh names no installer}
mkdir -p "$root/usr/sbin" "$root/tmp" "$root/received"
ln -s "$PWD/build/platform-tools/installer" "$root/usr/sbin/installer"
# The queues' device URIs are lpd:// ones, and the scheduler refuses a queue whose backend it
# cannot run: Debian's lpd backend is root's alone, out of reach of a scheduler run by a user.
# The demo's scheduler gets the print road test's stand-in (tests/e2e/print_road_test.cpp),
# which keeps what it receives; nothing is printed to these queues here.
cat > "$root/lpd-backend" <<BACKEND
#!/bin/sh
[ \$# -eq 0 ] && exit 0
printf '%s\\n' "\$DEVICE_URI" > '$root/received'/job-\$1.uri
cat \${6:+"\$6"} > '$root/received'/job-\$1.ps
BACKEND
chmod 0755 "$root/lpd-backend"
# The scheduler wrapper prints CUPS_SERVER=... once cupsd answers, or says on standard error
# why it could not start one; it is stopped by its pid. Its files are made before it starts,
# so that the wait below never looks for one that its redirection has not made yet.
: > "$root/cupsd.out"
: > "$root/cupsd.err"
build/tests/support/tavro_private_cupsd --backend "lpd=$root/lpd-backend" \
  > "$root/cupsd.out" 2> "$root/cupsd.err" &
cupsd_pid=$!
trap 'kill "$cupsd_pid" 2>/dev/null || true; wait "$cupsd_pid" 2>/dev/null || true; remove_root' EXIT
until grep -q '^CUPS_SERVER=' "$root/cupsd.out"; do
  kill -0 "$cupsd_pid" 2>/dev/null || failed "no private cupsd" "$root/cupsd.err"
  sleep 0.1
done
export "$(grep '^CUPS_SERVER=' "$root/cupsd.out")" CUPS_ENCRYPTION=Never TMPDIR="$root/tmp"
unset DISPLAY LANGUAGE LC_ALL LC_MESSAGES
export LANG=en_US.UTF-8
run_installer Office_print install serverurl=lpd://127.0.0.11/print "printername=Office print"
run_installer Buero create serverurl=lpd://127.0.0.12/print printername=Buero \
  "ppdpath=de.lproj/Tavro Office 2 PS"
lpstat -v
echo "-- the queue's PPD (installable options):"
lpoptions -p Office_print -l | grep -E '^(Tray|Finisher)' || true
echo "-- a default set on the queue, then update:"
# lpadmin lies in /usr/sbin, which a user's PATH does not name.
lpadmin=$(PATH="$PATH:/usr/sbin:/sbin" command -v lpadmin) ||
  failed "lpadmin is not installed (package cups-client)" /dev/null
"$lpadmin" -p Office_print -o Tray=Tray3
run_installer Office_print update
lpoptions -p Office_print -l | grep -E '^Tray' ||
  failed "after the update the queue Office_print has no Tray option; the installer's log:" \
    "$root/installer.log"
kill "$cupsd_pid"
wait "$cupsd_pid" 2>/dev/null || true
# Its pid may now be another process's.
trap remove_root EXIT

echo
echo "== tavrobidi: the data file of a queue of $server, decoded"
bidi=${TAVRO_TAVROBIDI:?build/dist-paths.sh names no tavrobidi}
# tavrobidi writes next to itself: run a copy of the extension folder beneath the root.
pde="$root/Library/Printers/Tavro/PDEs/ZU731406"
mkdir -p "$pde"
cp -R "$(dirname "$bidi")/." "$pde/"
printf '%s\n' '*PPD-Adobe: "4.3"' '*PCFileName: "ZUOFFICE.PPD"' \
  '*%Dynamic *PageSize on' '*%Dynamic *ZUColorMode on' > "$pde/Office.ppd"
"$pde/tavrobidi" "$server" Office > "$root/bidi.out" 2> "$root/bidi.err" ||
  failed "tavrobidi ended with status $?" "$root/bidi.err"
# tavrobidi prints the query's status ("tavrobidi exit with <status>"), then, on every run,
# its termination words: "sudden exit.tavrobidi exit with 0" after a query that ended or none
# at all, "sudden exit. tavrobidi exit with 1" when a termination request cut the query short.
# Read as tavrod reads them, they say whether the query ran and how it ended.
said=$(cat "$root/bidi.out")
case "$said" in
  *"sudden exit. tavrobidi exit with 1"*)
    failed "tavrobidi's query of $server was cut short by a termination request" "$root/bidi.err" ;;
  "tavrobidi exit with 0sudden exit.tavrobidi exit with 0") ;;
  "tavrobidi exit with "*"sudden exit.tavrobidi exit with 0")
    status=${said#tavrobidi exit with }
    failed "tavrobidi's query of $server failed with status ${status%%sudden exit*}" \
      "$root/bidi.err" ;;
  *) failed "tavrobidi ended without a query of $server (it printed \"$said\")" "$root/bidi.err" ;;
esac
echo "the query of $server ended with status 0; its data file Office.dupdata:"
# The data file's lines ("<entry><piece>: <Base64>") read like the filter's PPD messages.
sed -E 's/^([A-Za-z]+[0-9a-f]{4}): (.*)$/PPD: \1=\2/' "$pde/Office.dupdata" |
  python3 scripts/demo/decode_ppd_entries.py

# Runs one road test program, its output in the log named first and its one test chosen by the
# last argument (--gtest_filter=...): true when the test passed, false when it skipped (its
# reason printed); a test that failed or did not run ends the demo with the end of the
# program's output (the updater's own log lines at level INFO left out).
road_test() {  # log, then the command
  local log=$1 test=${*: -1}
  test=${test#--gtest_filter=}
  shift
  if "$@" > "$log" 2>&1; then
    if grep -q '^\[  SKIPPED \]' "$log"; then
      # gtest prints the reason between the "Skipped" line and the test's result.
      skipped "$(sed -n '/: Skipped$/,/^\[  SKIPPED \]/{/: Skipped$/d;/^\[  SKIPPED \]/d;/^$/d;p}' \
        "$log" | head -n 3)"
      return 1
    fi
    grep -q '^\[  PASSED  \] 1 test' "$log" && return 0
  fi
  grep -v '| INFO |' "$log" | tail -n 40 > "$log.end"
  failed "the road test $test failed; the end of its output:" "$log.end"
}

echo
echo "== the print road: the installer's command line installs the package and makes a queue"
echo "   for $server and a dnssd:// queue for the server avahi announces (in a network"
echo "   namespace of its own); tavrod publishes both data files; a PostScript job passes"
echo "   through tavrocupsfilter to the queue's backend, a command job through TavroCFFilter"
# The road test runs everything (a private cupsd, avahi and the presence tool) and names
# its lines in a file. Its scheduler runs the backends as the lp user, who cannot enter the
# demo's private temporary folder: the road gets the system's.
# Without root it skips, saying why: its network namespace is root's alone to make.
print_lines="$root/print-road.txt"
if road_test "$root/print-road.log" env TMPDIR=/tmp TAVRO_ROAD_TRANSCRIPT="$print_lines" \
  build/tests/e2e/print_road_tests \
  --gtest_filter=PrintRoad.InstalledQueuesPublishTheirDataAndPrintThroughBothFilters; then
  cat "$print_lines"
fi

echo
echo "== the update pipeline without its window: check, list, download, verify, install, then"
echo "   the self-update, over the update-service bundle, the sample services and the tools"
# The road test builds the bed (catalogue, driver patch image, updater image, services on
# 127.0.0.1, a temporary system root and home) and names the driver's lines in a file. Its
# driver program logs into the folder it is started in: the demo's own.
road_lines="$root/road.txt"
if road_test "$root/road.log" env -C "$root" TAVRO_ROAD_TRANSCRIPT="$road_lines" \
  "$PWD/build/updater/pipeline/updater_pipeline_road_tests" \
  --gtest_filter=Road.CheckDownloadInstallThenSelfUpdate; then
  # Events by id: 6056 check done, 6041/6052/6045/6053 download, 6042/6054/6046/6055 install,
  # 6010 the quit request after the update tool started; PRIV lines are privileged runs.
  grep -E '^(DONE|PRODUCT|EVENT (6056|6041|6045|6053|6042|6054|6046|6055|6010))' "$road_lines"
  grep -E '^PRIV.*ZuvUpdateHelper' "$road_lines" | tr '\t' ' '
fi

echo
echo "== Tavro Driver Updater under Xvfb: a plain start checks and lists, the KR5 row's Update,"
echo "   confirmed, downloads the patch with curl and installs it through the stand-ins"
# The road test runs the program on an X server of its own against the sample services,
# clicks where the screen shows the row's button and the question's OK, and writes the
# program's log (as text) to the file it is given; its screenshots stay in the build.
# The program starts only for an administrator (root, or a member of group sudo), and its
# install has its rights without a question only as root: for anyone else the road test
# skips, saying which.
updater_lines="$root/updater-road.txt"
if road_test "$root/updater-road.log" env TAVRO_ROAD_TRANSCRIPT="$updater_lines" \
  build/updater/app/application/tests/updater_road_tests \
  --gtest_filter=UpdaterRoad.DriverUpdateFromTheList; then
  grep -E 'LAUNCHED|Result from KI.dll|Product:|Download|Install (succeeded|failed)|REPORTING' \
    "$updater_lines" | cut -d'|' -f5- | sed 's/^ *//' | head -n 30
  echo "screenshots: $(sed -n 's/^screenshot: //p' "$root/updater-road.log" | tr '\n' ' ')"
fi
