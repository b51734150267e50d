# Sourced by the scripts that build and run, from the checkout's top, with the build folder
# the run writes: stops the run at once, saying what to do, where it could only end badly.
#   source scripts/preflight.sh <build folder> "$@"
# (the script's own arguments: root's stop advises the same run in a clone of root's).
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

# Sets `why` to the reason root's tools cannot run from the folder $1, given the line
# "<owner's uid> <octal mode>" that `stat` gave for it ($2, empty when it could not), or to
# nothing when they can. No subshell: a loaded machine starts processes slowly, and this
# check runs before every build.
preflight_untrusted() {
  local owner mode
  read -r owner mode <<< "$2"
  if [ -z "$mode" ]; then
    why="cannot examine $1"
  elif [ "$owner" != 0 ]; then
    why="$1 belongs to $(id -nu "$owner" 2>/dev/null || echo "user $owner")"
  elif (((8#$mode & 8#022) != 0 && (8#$mode & 8#1000) == 0)); then
    why="$1 may be written by others"
  else
    why=
  fi
}

# preflight_check <build folder> [<the script's own arguments>...]
preflight_check() {
  local build=$1 checkout uid folder why file arg
  shift
  checkout=$(pwd -P)
  uid=$EUID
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
    # One `stat` for all of them, a line each in their order; where one of them cannot be
    # examined, the lines no longer pair with the folders, and each is asked on its own.
    local lines=() i owner
    mapfile -t lines < <(stat --printf '%u %a\n' -- "${folders[@]}" 2>/dev/null)
    if [ "${#lines[@]}" -ne "${#folders[@]}" ]; then
      lines=()
      for folder in "${folders[@]}"; do
        lines+=("$(stat --printf '%u %a' -- "$folder" 2>/dev/null || true)")
      done
    fi
    # A local clone links the source's object files, which stay its owner's to rewrite, into
    # root's clone unless told to copy them. Git clones another user's checkout for root only
    # when that user runs it with sudo. The run it advises is this one: the same script with
    # the same arguments.
    local quoted args=
    for arg in "$@"; do
      printf -v quoted ' %q' "$arg"
      args+=$quoted
    done
    printf -v quoted %q "$checkout"
    local advice=("  sudo git clone --no-hardlinks $quoted /opt/tavro && sudo bash /opt/tavro/scripts/${0##*/}$args")
    for i in "${!folders[@]}"; do
      preflight_untrusted "${folders[i]}" "${lines[i]}"
      [ -z "$why" ] && continue
      owner=$(stat -c %u -- "$checkout")
      if [ "$owner" != 0 ] && [ "${SUDO_UID:-}" != "$owner" ]; then
        advice+=("(git lets root clone it only through the sudo of its owner, $(id -nu "$owner" 2>/dev/null || echo "user $owner"): run that line as that user)")
      fi
      preflight_stop "$why, so the programs would refuse, as they must, to run the tools built here with rights." \
        "Run it as the checkout's owner instead, without sudo (\`bash scripts/${0##*/}$args\`): what needs root" \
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

preflight_check "$@"
