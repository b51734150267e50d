#!/usr/bin/env bash
# Sets up, builds and runs the system's main job against the bundled sample services:
# the print-time programs run as CUPS runs them, against the simulated print servers
# in outside/printservers, inside a temporary system root.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

# The build says where it put each deliverable (TAVRO_<TARGET>=<path>).
source build/dist-paths.sh
cffilter=${TAVRO_TAVROCFFILTER:?build/dist-paths.sh names no TavroCFFilter}
psfilter=${TAVRO_TAVROCUPSFILTER:?build/dist-paths.sh names no tavrocupsfilter}

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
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
  "$cffilter" 1 demo "$1" 1 "" "$root/job" 2> "$root/messages" >/dev/null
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
  printing/psfilter/tests/fixtures/dsc_features.ps > "$root/out.ps"
diff -u --label job.ps --label filtered.ps printing/psfilter/tests/fixtures/dsc_features.ps "$root/out.ps" || true
if command -v gs >/dev/null; then
  echo "ghostscript reads $(gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=bbox "$root/out.ps" 2>&1 | grep -c '%%BoundingBox') pages of the filtered job"
fi

echo
echo "== Tavro Printer Driver Installer: the command line against a private cupsd"
installer=${TAVRO_TAVRO_PRINTER_DRIVER_INSTALLER:?build/dist-paths.sh names no installer}
mkdir -p "$root/usr/sbin" "$root/tmp"
ln -s "$PWD/build/platform-tools/installer" "$root/usr/sbin/installer"
# The scheduler wrapper prints CUPS_SERVER=... once cupsd answers; it is stopped by its pid.
build/tests/support/tavro_private_cupsd > "$root/cupsd.out" &
cupsd_pid=$!
trap 'kill "$cupsd_pid" 2>/dev/null || true; wait "$cupsd_pid" 2>/dev/null || true; rm -rf "$root"' EXIT
for _ in $(seq 100); do grep -q '^CUPS_SERVER=' "$root/cupsd.out" && break; sleep 0.1; done
export "$(grep '^CUPS_SERVER=' "$root/cupsd.out")" CUPS_ENCRYPTION=Never TMPDIR="$root/tmp"
unset DISPLAY LANGUAGE LC_ALL LC_MESSAGES
export LANG=en_US.UTF-8
"$installer" install serverurl=lpd://127.0.0.11/print "printername=Office print" 2>/dev/null
"$installer" create serverurl=lpd://127.0.0.12/print printername=Buero "ppdpath=de.lproj/Tavro Office 2 PS" 2>/dev/null
lpstat -v
echo "-- the queue's PPD (installable options):"
lpoptions -p Office_print -l | grep -E '^(Tray|Finisher)' || true
echo "-- a default set on the queue, then update:"
lpadmin -p Office_print -o Tray=Tray3
"$installer" update 2>/dev/null
lpoptions -p Office_print -l | grep -E '^Tray'
kill "$cupsd_pid"; wait "$cupsd_pid" 2>/dev/null || true

echo
echo "== tavrobidi: the data file of a queue of $server, decoded"
bidi=${TAVRO_TAVROBIDI:?build/dist-paths.sh names no tavrobidi}
# tavrobidi writes next to itself: run a copy of the extension folder beneath the root.
pde="$root/Library/Printers/Tavro/PDEs/ZU731406"
mkdir -p "$pde"
cp -R "$(dirname "$bidi")/." "$pde/"
printf '%s\n' '*PPD-Adobe: "4.3"' '*PCFileName: "ZUOFFICE.PPD"' \
  '*%Dynamic *PageSize on' '*%Dynamic *ZUColorMode on' > "$pde/Office.ppd"
"$pde/tavrobidi" "$server" Office 2>/dev/null; echo
# The data file's lines ("<entry><piece>: <Base64>") read like the filter's PPD messages.
sed -E 's/^([A-Za-z]+[0-9a-f]{4}): (.*)$/PPD: \1=\2/' "$pde/Office.dupdata" |
  python3 scripts/demo/decode_ppd_entries.py

echo
echo "== the print road: the installer's command line installs the package and makes a queue"
echo "   for $server and a dnssd:// queue for the server avahi announces (in a network"
echo "   namespace of its own); tavrod publishes both data files; a PostScript job passes"
echo "   through tavrocupsfilter to the queue's backend, a command job through TavroCFFilter"
# The road test runs everything (a private cupsd, avahi and the presence tool) and names
# its lines in a file; it needs root for the namespace. Its scheduler runs the backends as
# the lp user, who cannot enter the demo's private temporary folder: the road gets the
# system's.
print_lines="$root/print-road.txt"
if [ "$(id -u)" -eq 0 ]; then
  TMPDIR=/tmp TAVRO_ROAD_TRANSCRIPT="$print_lines" build/tests/e2e/print_road_tests \
    --gtest_filter=PrintRoad.InstalledQueuesPublishTheirDataAndPrintThroughBothFilters \
    >"$root/print-road.log" 2>&1 || { tail -n 40 "$root/print-road.log"; exit 1; }
  cat "$print_lines"
else
  echo "(skipped: the network namespace needs root)"
fi

echo
echo "== the update pipeline without its window: check, list, download, verify, install, then"
echo "   the self-update, over the update-service bundle, the sample services and the tools"
# The road test builds the bed (catalogue, driver patch image, updater image, services on
# 127.0.0.1, a temporary system root and home) and names the driver's lines in a file.
road_lines="$root/road.txt"
TAVRO_ROAD_TRANSCRIPT="$road_lines" build/updater/pipeline/updater_pipeline_road_tests \
  --gtest_filter=Road.CheckDownloadInstallThenSelfUpdate >"$root/road.log" 2>&1 ||
  { tail -n 40 "$root/road.log"; exit 1; }
# Events by id: 6056 check done, 6041/6052/6045/6053 download, 6042/6054/6046/6055 install,
# 6010 the quit request after the update tool started; PRIV lines are privileged runs.
grep -E '^(DONE|PRODUCT|EVENT (6056|6041|6045|6053|6042|6054|6046|6055|6010))' "$road_lines"
grep -E '^PRIV.*ZuvUpdateHelper' "$road_lines" | tr '\t' ' '

echo
echo "== Tavro Driver Updater under Xvfb: a plain start checks and lists, the KR5 row's Update,"
echo "   confirmed, downloads the patch with curl and installs it through the stand-ins"
# The road test runs the program on an X server of its own against the sample services,
# clicks where the screen shows the row's button and the question's OK, and writes the
# program's log (as text) to the file it is given; its screenshots stay in the build.
updater_lines="$root/updater-road.txt"
TAVRO_ROAD_TRANSCRIPT="$updater_lines" build/updater/app/application/tests/updater_road_tests \
  --gtest_filter=UpdaterRoad.DriverUpdateFromTheList >"$root/updater-road.log" 2>&1 ||
  { grep -v '| INFO |' "$root/updater-road.log" | tail -n 40; exit 1; }
grep -E 'LAUNCHED|Result from KI.dll|Product:|Download|Install (succeeded|failed)|REPORTING' \
  "$updater_lines" | cut -d'|' -f5- | sed 's/^ *//' | head -n 30
echo "screenshots: $(sed -n 's/^screenshot: //p' "$root/updater-road.log" | tr '\n' ' ')"
