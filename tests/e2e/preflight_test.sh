#!/bin/bash
# The scripts' check before they build (scripts/preflight.sh), on checkouts laid out here: as
# root it lets a run go on only where every folder from / down to the checkout, and the build
# folder with its deliverables' tree, belongs to root and no one else may write it (a sticky
# one aside), as the programs demand of the tools they run with rights; as a user, only where
# nothing in the build folder belongs to another user. Where it stops, it names the folder or
# file and what to do, and ends the run with status 1 before anything else is done. Each row
# runs it as the scripts do, under `set -euo pipefail`.
# Usage: preflight_test.sh <scripts/preflight.sh>
set -u
preflight=$1

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: the checkouts are laid out with folders of root's and of another user's," \
       "which needs root"
  exit 77
fi

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

# A user id that no account has: the other user.
uid=64000
while getent passwd "$uid" > /dev/null; do
  uid=$((uid + 1))
done

failures=0
# row name, who runs it (root or user), the checkout, the expected end: "goes on" or a phrase
# of the stop's message that names the fault; then the arguments of the script that sources
# it, if any.
check() {
  local name=$1 who=$2 checkout=$3 expected=$4 out status
  local run=(bash -c 'set -euo pipefail; cd "$1" && source "$2" build "${@:3}" && echo "went on"'
    preflight_row "$checkout" "$preflight" "${@:5}")
  if [ "$who" = user ]; then
    run=(setpriv --reuid="$uid" --regid="$uid" --clear-groups -- "${run[@]}")
  fi
  out=$("${run[@]}" 2>&1)
  status=$?
  if [ "$expected" = "goes on" ]; then
    if [ "$status" -ne 0 ] || [ "$out" != "went on" ]; then
      echo "FAIL $name: stopped (status $status): $out"
      failures=$((failures + 1))
    fi
  elif [ "$status" -ne 1 ] || [[ "$out" == *"went on"* ]] || [[ "$out" != *"$expected"* ]]; then
    echo "FAIL $name: expected a stop naming \"$expected\", got status $status: $out"
    failures=$((failures + 1))
  fi
}

# A checkout `name` inside the folder `parent`, made by root with a build tree.
checkout() {
  local at="$1/$2"
  mkdir -p "$at/build/dist/Volumes"
  chmod 755 "$at" "$at/build" "$at/build/dist"
  echo "$at"
}

# Names a shell or a glob would act on: the check must take them as they are.
odd='a folder $(touch pwned) *'
mkdir -m 755 "$work/$odd"

trusted=$(checkout "$work/$odd" trusted)
check "root's own checkout" root "$trusted" "goes on"

mkdir -m 755 "$work/home"
chown "$uid:$uid" "$work/home"
theirs=$(checkout "$work/home" clone)
check "a folder above of another user" root "$theirs" "$work/home belongs to user $uid"

mkdir -m 775 "$work/group"
grouped=$(checkout "$work/group" clone)
check "a folder above its group may write" root "$grouped" "$work/group may be written by others"

mkdir -m 757 "$work/others"
others=$(checkout "$work/others" clone)
check "a folder above anyone may write" root "$others" "$work/others may be written by others"

mkdir -m 1777 "$work/sticky"
sticky=$(checkout "$work/sticky" clone)
check "a sticky folder above" root "$sticky" "goes on"

given=$(checkout "$work/$odd" given)
chown "$uid:$uid" "$given/build/dist"
check "root's checkout whose deliverables another user owns" root "$given" \
  "$given/build/dist belongs to user $uid"

mine=$(checkout "$work/$odd" mine)
chown -R "$uid:$uid" "$mine"
check "a user's checkout, all of it the user's" user "$mine" "goes on"

left=$(checkout "$work/$odd" left)
chown -R "$uid:$uid" "$left"
mkdir -m 700 "$left/build/dist/Volumes/root's"
check "a user's checkout where root left a folder" user "$left" \
  "$left/build/dist/Volumes/root's belongs to root"
# Quoted for the shell it is pasted into.
check "and what to do" user "$left" "sudo rm -rf $(printf %q "$left/build")"
check "as root too" root "$theirs" "sudo git clone --no-hardlinks $(printf %q "$theirs") /opt/tavro"

# The run it advises is the one that stopped, with its arguments quoted for the shell.
check "the advice keeps the run's arguments" root "$theirs" \
  "/opt/tavro && sudo bash /opt/tavro/scripts/preflight_row --sanitize -R $(printf %q 'a b$(touch pwned)')" \
  --sanitize -R 'a b$(touch pwned)'
check "and so does the run without sudo" root "$theirs" \
  "(\`bash scripts/preflight_row --sanitize -L gui\`)" --sanitize -L gui

# Root's stop followed as its owner would: the clone line it gives, run as root through the
# owner's sudo (of which git reads SUDO_UID alone), with the destination moved into the work
# folder, must make a clone in which nothing belongs to another user, who could otherwise
# rewrite what root checks out next. Git is what a checkout came from, so it is there.
repo=$(checkout "$work/home" "$odd")
git -C "$repo" init -q
echo source > "$repo/file"
git -C "$repo" add file
git -C "$repo" -c user.name=preflight -c user.email=preflight@localhost -c commit.gpgsign=false \
  commit -q -m source
chown -R "$uid:$uid" "$repo"
out=$(SUDO_UID=$uid bash -c 'set -euo pipefail; cd "$1" && source "$2" build' preflight_row \
  "$repo" "$preflight" 2>&1)
line=$(grep -m1 '^    sudo git clone ' <<< "$out")
clone=${line%% && *}
clone=${clone% /opt/tavro}
copy="$work/opt/tavro"
mkdir -m 755 "$work/opt"
if [ -z "$line" ] || [ "$clone" = "${line%% && *}" ]; then
  echo "FAIL the owner's sudo: no clone line ending in /opt/tavro in: $out"
  failures=$((failures + 1))
elif [[ "$out" == *"run that line as"* ]]; then
  echo "FAIL the owner's sudo: told to run the clone as another user: $out"
  failures=$((failures + 1))
elif ! made=$(export SUDO_UID=$uid; sudo() { "$@"; }; cd / && eval "$clone $(printf %q "$copy")" 2>&1); then
  echo "FAIL the owner's sudo: the clone line failed: $made"
  failures=$((failures + 1))
elif [ "$(cat "$copy/file" 2>/dev/null)" != source ]; then
  echo "FAIL the owner's sudo: the clone holds no checked-out file"
  failures=$((failures + 1))
elif foreign=$(find "$copy" ! -user 0 -print -quit) && [ -n "$foreign" ]; then
  echo "FAIL the owner's sudo: $foreign in root's clone belongs to $(stat -c %u "$foreign")"
  failures=$((failures + 1))
fi
# Without the owner's sudo (root's own login) git refuses that clone: the stop says whose sudo
# it takes.
check "root's own login" root "$repo" "through the sudo of its owner, user $uid: run that line as that user"

unbuilt=$(checkout "$work/$odd" unbuilt)
rm -r "$unbuilt/build"
chown -R "$uid:$uid" "$unbuilt"
check "a user's checkout not built yet" user "$unbuilt" "goes on"

if [ -e "$work/pwned" ] || [ -e "pwned" ]; then
  echo "FAIL: a folder's name ran as a command"
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] && echo "every row passed"
exit $((failures > 0))
