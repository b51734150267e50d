# Sourced by the scripts that build and run, from the checkout's top, with the build folder
# the run writes: stops the run at once, saying what to do, where it could only end badly.
#   source scripts/preflight.sh <build folder>
#
# As root: the programs run the tools the build lays out (the uninstaller in the installer's
# bundle) with rights only from a path whose every folder belongs to root and that no one
# else may write (a sticky folder aside), since another user could swap what lies there. A
# checkout in a user's home fails that rule, so its root run would stop at the first such tool.
#
# As anyone else: files of another user in the build folder (root's, left by a run with sudo)
# cannot be rewritten, so the configure or build step would stop at them.

preflight_stop() {
  echo "${0##*/}: stopped before building: $1" >&2
  shift
  printf '  %s\n' "$@" >&2
  exit 1
}

# The reason root's tools cannot run from the folder $1 (with `stat`'s owner and mode), or
# nothing when they can.
preflight_untrusted() {
  local owner mode
  read -r owner mode < <(stat -c '%u %a' -- "$1") || { echo "cannot examine $1"; return; }
  mode=$((8#$mode))
  if [ "$owner" != 0 ]; then
    echo "$1 belongs to $(id -nu "$owner" 2>/dev/null || echo "user $owner")"
  elif (((mode & 8#022) != 0 && (mode & 8#1000) == 0)); then
    echo "$1 may be written by others"
  fi
}

preflight_check() {
  local build=$1 checkout uid folder why file
  checkout=$(pwd -P)
  uid=$(id -u)
  if [ "$uid" = 0 ]; then
    # The folders from / down to the checkout, then the build folder and its tree of
    # deliverables where an earlier run made them.
    local folders=() rest=$checkout
    while [ -n "$rest" ]; do
      folders=("$rest" "${folders[@]}")
      rest=${rest%/*}
    done
    folders=(/ "${folders[@]}")
    for folder in "$checkout/$build" "$checkout/$build/dist"; do
      [ -d "$folder" ] && folders+=("$folder")
    done
    # A local clone links the source's object files, which stay its owner's to rewrite, into
    # root's clone unless told to copy them. Git clones another user's checkout for root only
    # when that user runs it with sudo.
    local advice=("  sudo git clone --no-hardlinks $(printf %q "$checkout") /opt/tavro && sudo bash /opt/tavro/scripts/${0##*/}")
    local owner
    owner=$(stat -c %u -- "$checkout")
    if [ "$owner" != 0 ] && [ "${SUDO_UID:-}" != "$owner" ]; then
      advice+=("(git lets root clone it only through the sudo of its owner, $(id -nu "$owner" 2>/dev/null || echo "user $owner"): run that line as that user)")
    fi
    for folder in "${folders[@]}"; do
      why=$(preflight_untrusted "$folder")
      [ -z "$why" ] && continue
      preflight_stop "$why, so the programs would refuse, as they must, to run the tools built here with rights." \
        "Run it as the checkout's owner instead, without sudo (\`bash scripts/${0##*/}\`): what needs root" \
        "is skipped, saying why; or clone into a folder root owns that no one else may write, and run" \
        "it there as root:" \
        "${advice[@]}"
    done
  elif [ -d "$build" ]; then
    file=$(find "$build" ! -user "$uid" -print -quit 2>/dev/null) || true
    if [ -n "$file" ]; then
      preflight_stop "$checkout/$file belongs to $(stat -c %U -- "$file"), not to $(id -un 2>/dev/null || id -u) (left by a run with sudo?)," \
        "so this run could not rewrite it. Remove the build folder, or give it back, then run again:" \
        "  sudo rm -rf $(printf %q "$checkout/$build")" \
        "  sudo chown -R $(id -un 2>/dev/null || id -u): $(printf %q "$checkout/$build")"
    fi
  fi
}

preflight_check "$1"
