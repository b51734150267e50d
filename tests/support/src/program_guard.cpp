// The guard of a GUI test program: a shell outside the program's session that ends what the
// program left once the program has gone, and removes its temporary folder.
#include "testsupport/program_guard.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

extern char** environ;

namespace tavro::testing {

namespace {

// $1: the program's token, $2: its temporary folder, $3: the variable that carries tokens.
// Standard input is the pipe whose writing end only the program holds: its end of file is the
// program's end.
//
// A process is the program's when the environment it started with names the token (read from
// /proc, where a zombie's is empty: it has ended). Each is asked to end first (an X server
// then removes its socket and lock file, a cupsd ends its filters) and killed when it has not
// within 10 s. An X server of the program's that had to be killed leaves its socket and lock
// file: the socket is removed while no server listens on it (one started since then has made
// it anew), the lock file while it still names the server killed. Every kill goes to a
// process id just read as carrying the token.
constexpr const char* kGuardScript = R"GUARD(
trap '' HUP INT PIPE
token=$1
folder=$2
variable=$3
while read -r _; do :; done
marked() {
  for file in $(grep -lzE "^$variable=(.* )?$token( .*)?\$" /proc/[0-9]*/environ \
                2>/dev/null); do
    pid=${file#/proc/}
    echo "${pid%/environ}"
  done
}
left=$(marked)
if [ -n "$left" ]; then
  echo "test guard: the test program $PPID ended and left" $left "running; ending them" >&2
  servers=
  for lock in /tmp/.X*-lock; do
    [ -f "$lock" ] && read -r owner 2>/dev/null < "$lock" || continue
    case " $(echo $left) " in *" $owner "*) servers="$servers $owner:$lock" ;; esac
  done
  sockets=
  for pid in $left; do
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = Xvfb ] || continue
    for inode in $(ls -l "/proc/$pid/fd" 2>/dev/null | sed -n 's/.*socket:\[\([0-9]*\)\]$/\1/p'); do
      sockets="$sockets $(awk -v inode="$inode" \
        '$7 == inode && $8 ~ /^\/tmp\/\.X11-unix\/X[0-9]+$/ { print $8 }' /proc/net/unix)"
    done
  done
  kill -TERM $left 2>/dev/null
  tries=0
  while [ $tries -lt 100 ] && [ -n "$(marked)" ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  tries=0
  while left=$(marked) && [ -n "$left" ] && [ $tries -lt 100 ]; do
    kill -KILL $left 2>/dev/null
    sleep 0.1
    tries=$((tries + 1))
  done
  [ -n "$left" ] && echo "test guard: could not end" $left >&2
  for socket in $sockets; do
    [ -S "$socket" ] && ! awk -v path="$socket" '$8 == path { found = 1 } END { exit !found }' \
      /proc/net/unix && rm -f "$socket"
  done
  for server in $servers; do
    owner=${server%%:*}
    lock=${server#*:}
    number=${lock#/tmp/.X}
    number=${number%-lock}
    read -r now 2>/dev/null < "$lock" && [ "$now" = "$owner" ] &&
      rm -f "/tmp/.X11-unix/X$number" "$lock"
  done
fi
rm -rf "$folder"
)GUARD";

std::mutex guardLock;
bool guarded = false;

std::string Token() {
  std::uint64_t random = 0;
  if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
    random =
        static_cast<std::uint64_t>(::time(nullptr)) ^ reinterpret_cast<std::uintptr_t>(&random);
  char text[48];
  std::snprintf(text, sizeof text, "%ld-%016llx", static_cast<long>(::getpid()),
                static_cast<unsigned long long>(random));
  return text;
}

bool Fail(std::string* error, const std::string& why) {
  if (error != nullptr) *error = why;
  return false;
}

}  // namespace

bool GuardThisProgram(std::string* error) {
  std::lock_guard<std::mutex> hold(guardLock);
  if (guarded) return true;
  const char* base = std::getenv("TMPDIR");
  std::string folder =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tavro-guarded-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr)
    return Fail(error, "cannot make a folder " + folder + ": " + std::strerror(errno));
  std::error_code ignored;
  // Passable, not readable, by others: a private cupsd made in it runs its filters as lp.
  ::chmod(folder.c_str(), 0711);
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    std::filesystem::remove(folder, ignored);
    return Fail(error, std::string("cannot make the guard's pipe: ") + std::strerror(errno));
  }
  const std::string token = Token();
  std::vector<std::string> argv{"/bin/sh", "-c",   kGuardScript,  "tavro-test-guard",
                                token,     folder, kGuardVariable};
  std::vector<char*> args;
  for (std::string& argument : argv) args.push_back(argument.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // Nothing else of the program's: a descriptor the program's reader waits on must close
  // when the program and what it started have gone, not when the guard has.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  pid_t guard = -1;
  // Started before the token is set: the guard is not among what it ends.
  const int failed = posix_spawn(&guard, "/bin/sh", &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[0]);
  if (failed != 0) {
    ::close(ends[1]);
    std::filesystem::remove(folder, ignored);
    return Fail(error, std::string("cannot start the guard: ") + std::strerror(failed));
  }
  // The writing end stays open, never written, until the program's end closes it.
  const char* before = std::getenv(kGuardVariable);
  const std::string tokens =
      before != nullptr && *before != '\0' ? std::string(before) + " " + token : token;
  setenv(kGuardVariable, tokens.c_str(), 1);
  setenv("TMPDIR", folder.c_str(), 1);
  guarded = true;
  return true;
}

}  // namespace tavro::testing
