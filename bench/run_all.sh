#!/bin/bash
# Runs every benchmark of bench/ and rewrites the table of current figures in
# bench/README.md (between the "figures" markers) with the date and the machine; a quick
# run only prints it.
#
#   bench/run_all.sh [--quick] [--only <name>[,<name>...]] [--cpus <list>] [<build folder>]
#                    (default: build)
#
# Every benchmark runs under `taskset -c <list>`, so both of its sides (this process's
# children, the peer's programs, the spawned whole processes, the busy processes of
# bench_logger --load) share the same processors. The list defaults to the upper half of the
# machine's processors (4-7 on 8), or TAVRO_BENCH_CPUS; --cpus all leaves them unpinned.
# Each benchmark's build uses TAVRO_BENCH_JOBS jobs (default 3).
#
# --only runs the named benchmarks alone and replaces only their rows; the other rows
# stay as the table had them (on a shared machine each owner measures their own). The line
# saying when those benchmarks were measured replaces any earlier one about them.
#
# --quick measures nothing (tiny sizes, only the checks count): it prints its table and
# leaves README.md as it is.
#
# The build says where things are: <build>/bench-paths.sh names every benchmark that
# bench/CMakeLists.txt defines and its executable, <build>/dist-paths.sh the installed
# filter. Each benchmark is built
# first; one that does not build, or ends without figures, is reported as missing in
# the table instead of stopping the others. A benchmark whose two sides disagree ends
# with status 3; its row says MISMATCH and this script ends with status 3 too.
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
quick=""
only=""
cpus="${TAVRO_BENCH_CPUS:-}"
build="$root/build"
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick="--quick" ;;
    --only) only=",$2,"; shift ;;
    --cpus) cpus="$2"; shift ;;
    *) build=$(cd "$1" && pwd) ;;
  esac
  shift
done
if [ ! -f "$build/bench-paths.sh" ] || [ ! -f "$build/dist-paths.sh" ]; then
  echo "run_all.sh: $build is not a configured build with benchmarks (TAVRO_BUILD_BENCH=ON)" >&2
  exit 2
fi
# shellcheck disable=SC1091
. "$build/bench-paths.sh"
# shellcheck disable=SC1091
. "$build/dist-paths.sh"

logs=$(mktemp -d /tmp/bench_run_all.XXXXXX)
rows="$logs/rows"
: > "$rows"
status=0

machine="$(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), \
$(awk '/^MemTotal:/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo) memory, $(uname -sr)"
processors=$(nproc --all)
if [ -z "$cpus" ]; then
  if [ "$processors" -ge 4 ]; then cpus="$((processors / 2))-$((processors - 1))"; else cpus="0-$((processors - 1))"; fi
fi
if [ "$cpus" = "all" ]; then
  pin=()
  pinned="not pinned: each benchmark and its peer's programs may use every processor"
else
  if ! taskset -c "$cpus" true 2> /dev/null; then
    echo "run_all.sh: cannot pin to processors '$cpus' (taskset -c)" >&2
    exit 2
  fi
  pin=(taskset -c "$cpus")
  pinned="each benchmark pinned with \`taskset -c $cpus\`: ours and the peer (every process either side starts) run on the same processors"
fi
load1() { cut -d' ' -f1 /proc/loadavg; }

run_one() {  # name, executable, arguments...
  local name=$1 exe=$2
  shift 2
  local log="$logs/$name.log"
  echo "== $name" >&2
  if ! cmake --build "$build" --parallel "${TAVRO_BENCH_JOBS:-3}" --target "$name" > "$log.build" 2>&1 || [ -z "$exe" ] || [ ! -x "$exe" ]; then
    echo "|$name|missing: does not build (see $log.build)|-|-|-|-|-|-|$(load1)|" >> "$rows"
    return
  fi
  "${pin[@]}" "$exe" $quick "$@" > "$log" 2>&1
  local rc=$?
  if [ $rc -eq 3 ]; then
    status=3
    grep '^RESULT|' "$log" | grep '|MISMATCH|' | head -1 |
      awk -F'|' -v n="$name" -v l="$(load1)" '{print "|" n "|MISMATCH: " $4 "|-|-|-|-|-|-|" l "|"}' >> "$rows"
    return
  fi
  if ! grep -q '^RESULT|' "$log"; then
    echo "|$name|missing: ended with status $rc and no figures: $(tail -n 1 "$log" | tr '|' '/')|-|-|-|-|-|-|$(load1)|" >> "$rows"
    return
  fi
  # RESULT|bench|case|unit|ours|peer|ratio|min|max|peer name|target|verdict|1-minute load
  grep '^RESULT|' "$log" | grep -v '|MISMATCH|' |
    awk -F'|' '
      function value(v, unit) { return v == "-" ? "-" : v " " unit }
      {
        target = NF >= 13 ? $11 : "-"; verdict = NF >= 13 ? $12 : "-"; load = NF >= 13 ? $13 : "-"
        if (target == "-") { target = "none named"; verdict = "-" }
        ratio = $7 == "-" ? "-" : $7 " (" $8 ".." $9 ")"
        printf "|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n", $2, $3, value($5, $4), value($6, $4), ratio,
          $10, target, verdict, load
      }' >> "$rows"
  [ $rc -ne 0 ] && echo "|$name|ended with status $rc after the rows above (see $log)|-|-|-|-|-|-|$(load1)|" >> "$rows"
}

readme="$here/README.md"
for name in $BENCH_TARGETS; do
  if [ -n "$only" ] && [ "${only#*,"$name",}" = "$only" ]; then
    # Not measured this time: the table's rows stay.
    grep "^| $name | " "$readme" | sed 's/ | /|/g; s/^| /|/; s/ |$/|/' >> "$rows"
    continue
  fi
  path_var="BENCH_PATH_$name"
  case "$name" in
    bench_psfilter) run_one "$name" "${!path_var}" "${TAVRO_TAVROCUPSFILTER:-}" ;;
    *) run_one "$name" "${!path_var}" ;;
  esac
done

table="$logs/table"
{
  echo "<!-- figures:begin (written by bench/run_all.sh; do not edit by hand) -->"
  if [ -n "$only" ]; then
    # The full run's line stays; an earlier --only line keeps only the benchmarks not
    # measured now, and goes when none is left.
    awk -v only="$only" '
      /^Measured|^start\./ { print; next }
      /^Rows of / {
        rest = substr($0, 9); at = index(rest, " measured ")
        if (at == 0) next
        n = split(substr(rest, 1, at - 1), names, ", "); kept = ""
        for (k = 1; k <= n; k++)
          if (index(only, "," names[k] ",") == 0) kept = kept (kept == "" ? "" : ", ") names[k]
        if (kept != "") print "Rows of " kept substr(rest, at)
      }' < <(sed -n '/<!-- figures:begin/,/<!-- figures:end -->/p' "$readme")
    echo "Rows of $(echo "$only" | sed 's/^,//; s/,$//; s/,/, /g') measured $(date -u '+%Y-%m-%d %H:%M UTC'), $pinned.${quick:+ Quick run.}"
  else
    echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on $machine; $pinned.${quick:+ Quick run: tiny sizes, the figures only show that the checks pass.}"
  fi
  echo "Ratios: ours against the peer per pair of runs, median (min..max); above 1: ours is faster."
  echo "Load: the machine's 1-minute load average (uptime's first figure) as the row's runs ended."
  echo
  echo "| benchmark | case | ours | peer | ratio | peer configuration | target | verdict | load |"
  echo "|---|---|---|---|---|---|---|---|---|"
  sed 's/|/ | /g; s/^ //; s/ $//' "$rows"
  echo
  echo "bench_xml: \"ours\" is libqrncore's reader (\`QRNXMLNode\`), which the programs use only to"
  echo "read the logger's configuration; the updater reads its XML through the toolkit."
  echo
  missed=$(awk -F'|' '$9 ~ /^MISSED/ { print "- " $2 ", " $3 ": " $9 "; target: " $8 "; load " $10 }' "$rows")
  if [ -n "$missed" ]; then
    echo "Missed targets:"
    echo
    echo "$missed"
  else
    echo "Missed targets: none."
  fi
  echo "<!-- figures:end -->"
} > "$table"

if [ -n "$quick" ]; then
  # A quick run's figures mean nothing: the table keeps the last real measurement.
  echo "quick run: README.md left as it was" >&2
elif grep -q '<!-- figures:begin' "$readme"; then
  awk -v table="$table" '
    /<!-- figures:begin/ { while ((getline line < table) > 0) print line; skip = 1; next }
    /<!-- figures:end -->/ { skip = 0; next }
    !skip { print }' "$readme" > "$logs/README.md" && cp "$logs/README.md" "$readme"
else
  { echo; cat "$table"; } >> "$readme"
fi
cat "$table"
echo "logs in $logs" >&2
exit $status
