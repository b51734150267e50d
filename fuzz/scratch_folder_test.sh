#!/bin/bash
# A fuzz target that keeps files on disk keeps them in scratch_folder.h's folder in $TMPDIR:
# its replay, ended or killed, leaves nothing there (leaves_nothing.sh) and writes nothing
# under /tmp beside it; and a TMPDIR that cannot hold the folder (missing, not a folder, a
# dangling link, read-only) stops it at its start with one line naming TMPDIR and the reason,
# status 1 and no crash report. A TMPDIR that holds the folder but no byte more (a full file
# system) stops a target that writes files of its own there the same way at its first write
# ("writes"), and leaves any other's replay as it is; so does a TMPDIR out of inodes, at the
# first folder or file the target makes there, never as a crash. /tmp is a fresh, empty file
# system of a mount namespace of its own (root or a user namespace makes it; without either the
# test is skipped, status 77).
#   scratch_folder_test.sh <replay program> <corpus folder> <work folder, emptied first> [writes]
set -u
program=$1
corpus=$2
work=$3
writes=${4:-}
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${TAVRO_SCRATCH_TEST_NAMESPACE:-}" ]; then
  export TAVRO_SCRATCH_TEST_NAMESPACE=1
  for enter in "unshare --mount" "unshare --user --map-root-user --mount"; do
    if $enter true 2>/dev/null; then
      exec $enter -- bash "$0" "$@"
    fi
  done
  echo "skipped: no mount namespace can be made here (needs root or user namespaces)" >&2
  exit 77
fi

fail() {
  echo "FAIL: $*"
  exit 1
}
# A checkout or build that lies under /tmp (a clone in /tmp/x, say) is carried into the fresh
# /tmp: the old /tmp is held at /mnt, in this namespace alone, and each top folder of /tmp that
# holds the program, its corpus, the work folder or this script is bound back in its place.
kept=()
for path in "$program" "$corpus" "$work" "$here"; do
  real=$(realpath -m "$path")
  case "$real/" in
    /tmp/*/*)
      top=${real#/tmp/}
      top=${top%%/*}
      [[ " ${kept[*]} " == *" $top "* ]] || kept+=("$top")
      ;;
    /tmp/*) fail "$path is /tmp's own entry, which the test replaces" ;;
  esac
done
if [ ${#kept[@]} -gt 0 ]; then
  mount --bind /tmp /mnt || fail "the old /tmp could not be held at /mnt"
fi
mount -t tmpfs -o mode=1777 tavro-fuzz-tmp /tmp || fail "no fresh /tmp could be mounted"
for top in "${kept[@]}"; do
  mkdir "/tmp/$top" && mount --bind "/mnt/$top" "/tmp/$top" || fail "/tmp/$top could not be kept"
done
rm -rf "$work"
mkdir -p "$work" || exit 1
trap 'unlink "$work/hold-remover" 2>/dev/null; umount "$work/bad/readonly" "$work/bad/full" "$work"/bad/inodes-* 2>/dev/null; rm -rf "$work"' EXIT
# The remover a target leaves behind runs /bin/rm once the target has gone. While
# $work/hold-remover exists, /bin/rm (in this mount namespace alone) waits before it works:
# what TMPDIR holds once a target's status is in is then what the target itself left, however
# quickly or slowly the remover would have come. The hold is let go with `unlink`.
cp /bin/rm "$work/real-rm" || exit 1
printf '#!/bin/bash\n# Waits while the hold exists (three minutes at most), then is rm.\nfor ((n = 0; n < 9000; n++)); do\n  [ -e %q ] || break\n  sleep 0.02\ndone\nexec %q "$@"\n' \
  "$work/hold-remover" "$work/real-rm" >"$work/held-rm" && chmod 755 "$work/held-rm" &&
  mount --bind "$work/held-rm" /bin/rm || fail "/bin/rm could not be held"
shopt -s nullglob dotglob
nothing_in_tmp() {
  local entries=() entry
  for entry in /tmp/*; do
    [[ " ${kept[*]} " == *" ${entry#/tmp/} "* ]] || entries+=("$entry")
  done
  [ ${#entries[@]} -eq 0 ] || fail "$1 under /tmp, outside TMPDIR: ${entries[*]}"
}

# TMPDIRs that cannot hold the folder; "readonly" is a read-only mount, since mode bits do not
# stop root.
mkdir "$work/bad" "$work/bad/readonly" && touch "$work/bad/file" &&
  ln -s "$work/bad/gone" "$work/bad/dangling" &&
  mount -t tmpfs -o ro tavro-fuzz-readonly "$work/bad/readonly" || fail "the bad TMPDIRs could not be made"
# A file system of a few pages, filled: a folder can still be made in it, a file's byte cannot.
mkdir "$work/bad/full" && mount -t tmpfs -o size=64k,mode=1777 tavro-fuzz-full "$work/bad/full" &&
  { dd if=/dev/zero of="$work/bad/full/filler" bs=4096 2>/dev/null; [ -s "$work/bad/full/filler" ]; } &&
  mkdir "$work/bad/full/probe" && rmdir "$work/bad/full/probe" &&
  ! printf x 2>/dev/null >"$work/bad/full/probe" || fail "the full TMPDIR could not be made"
rm -f "$work/bad/full/probe"
# case | TMPDIR | the reason the message gives
while IFS='|' read -r name tmpdir reason; do
  mkdir "$work/run-$name" || exit 1
  (cd "$work/run-$name" && TMPDIR=$tmpdir exec "$program" "$corpus" >../out 2>../err)
  status=$?
  lines=$(wc -l <"$work/err")
  [ $status -eq 1 ] || { cat "$work/err"; fail "$name: status $status, not 1"; }
  grep -qF "TMPDIR \"$tmpdir\" cannot hold the fuzz target's scratch folder: $reason" "$work/err" ||
    { cat "$work/err"; fail "$name: no line naming TMPDIR \"$tmpdir\" and \"$reason\""; }
  [ "$lines" -eq 1 ] || { cat "$work/err"; fail "$name: $lines lines on stderr, not 1"; }
  [ ! -s "$work/out" ] || { cat "$work/out"; fail "$name: the replay ran"; }
  left=("$work/run-$name"/*)
  [ ${#left[@]} -eq 0 ] || fail "$name: left a report: ${left[*]}"
  echo "TMPDIR $name: $(cat "$work/err")"
done <<EOF
missing|$work/bad/missing|it does not exist
a file|$work/bad/file|it is not a folder
under a file|$work/bad/file/sub|it is not a folder
dangling link|$work/bad/dangling|it is a link to nothing
read-only|$work/bad/readonly|it is on a read-only file system
EOF
nothing_in_tmp "a bad TMPDIR made it write"

# The full TMPDIR: the folder is made, the first file written into it fails for want of room.
: >"$work/hold-remover"
mkdir "$work/run-full" || exit 1
(cd "$work/run-full" && TMPDIR=$work/bad/full exec "$program" "$corpus" >../out 2>../err)
status=$?
left=("$work/run-full"/*)
[ ${#left[@]} -eq 0 ] || fail "full: left a report: ${left[*]}"
if [ "$writes" = writes ]; then
  [ $status -eq 1 ] || { cat "$work/err"; fail "full: status $status, not 1"; }
  grep -qF "TMPDIR \"$work/bad/full\" cannot hold the fuzz target's scratch folder: it is full" \
    "$work/err" || { cat "$work/err"; fail "full: no line naming TMPDIR and \"it is full\""; }
  [ "$(wc -l <"$work/err")" -eq 1 ] || { cat "$work/err"; fail "full: more than one line on stderr"; }
  [ ! -s "$work/out" ] || { cat "$work/out"; fail "full: the replay ran to its end"; }
  echo "TMPDIR full: $(cat "$work/err")"
else
  [ $status -eq 0 ] || { cat "$work/err"; fail "full: status $status of a target that writes no file there"; }
  echo "TMPDIR full: the replay ran, as the target writes no file of its own there"
fi
leftover=("$work/bad/full"/*)
[ "${leftover[*]}" = "$work/bad/full/filler" ] || fail "full: left in TMPDIR: ${leftover[*]}"
nothing_in_tmp "a full TMPDIR made it write"

# TMPDIRs out of inodes, with bytes to spare (a tmpfs counts its root as one inode): the
# scratch folder takes the last inode of nr_inodes=2 and leaves one or two for the target's own
# folders and files at 3 and 4. Where the target finds none it stops with the full folder's
# line and status 1, as it does without bytes; where its files fit, its replay runs.
for inodes in 2 3 4; do
  tmpdir=$work/bad/inodes-$inodes
  mkdir "$tmpdir" && mount -t tmpfs -o nr_inodes=$inodes,mode=1777 tavro-fuzz-inodes "$tmpdir" ||
    fail "the TMPDIR of $inodes inodes could not be made"
  mkdir "$work/run-inodes-$inodes" || exit 1
  (cd "$work/run-inodes-$inodes" && TMPDIR=$tmpdir exec "$program" "$corpus" >../out 2>../err)
  status=$?
  left=("$work/run-inodes-$inodes"/*)
  [ ${#left[@]} -eq 0 ] || fail "$inodes inodes: left a report: ${left[*]}"
  if [ $status -eq 1 ] && [ "$writes" = writes ]; then
    grep -qF "TMPDIR \"$tmpdir\" cannot hold the fuzz target's scratch folder: it is full" \
      "$work/err" || { cat "$work/err"; fail "$inodes inodes: no line naming TMPDIR and \"it is full\""; }
    [ "$(wc -l <"$work/err")" -eq 1 ] || { cat "$work/err"; fail "$inodes inodes: more than one line on stderr"; }
    echo "TMPDIR of $inodes inodes: $(cat "$work/err")"
  elif [ $status -eq 0 ] && { [ "$writes" != writes ] || [ "$inodes" -gt 2 ]; }; then
    # Only the scratch folder fits in 2 inodes: a target that writes a file there cannot run.
    echo "TMPDIR of $inodes inodes: the replay ran"
  else
    cat "$work/err"
    fail "$inodes inodes: status $status"
  fi
  leftover=("$tmpdir"/*)
  [ ${#leftover[@]} -eq 0 ] || fail "$inodes inodes: left in TMPDIR: ${leftover[*]}"
  umount "$tmpdir" || fail "the TMPDIR of $inodes inodes could not be unmounted"
done
nothing_in_tmp "a TMPDIR out of inodes made it write"
unlink "$work/hold-remover"

# Ended by itself and killed in the middle of its run, in a TMPDIR of the test's own.
bash "$here/leaves_nothing.sh" "$program" "$corpus" "$work/leaves" || fail "see above"
nothing_in_tmp "its replay wrote"
