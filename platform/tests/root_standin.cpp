// A stand-in of pkexec that grants at once: installed set-user-id root by a test, in a
// folder that only root and the test's ordinary user may enter, it takes every id to root
// and runs its arguments as pkexec does after a granted prompt (same process, a bare
// environment but for PKEXEC_UID, the caller's user, and no descriptor beyond the standard
// three). With TAVRO_STANDIN_PROMPT_MS set it first waits that long, as a password prompt
// would, with the caller's real user id still its own (so the caller may end it, as it may
// end pkexec while it asks); after 60 s at most it gives up, as a dismissed prompt. With
// TAVRO_STANDIN_ANSWER set instead, the prompt lasts until the file it names exists, so that
// a test can act while it is open (60 s at most, the same way). With TAVRO_STANDIN_REFUSE set
// it refuses at once, as a prompt the user dismissed, and runs nothing.
#include <grp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] != '/') {
    std::fprintf(stderr, "root stand-in: an absolute tool path is needed\n");
    return 127;
  }
  if (std::getenv("TAVRO_STANDIN_REFUSE") != nullptr) return 126;
  if (const char* prompt = std::getenv("TAVRO_STANDIN_PROMPT_MS")) {
    const long ms = std::min(std::strtol(prompt, nullptr, 10), 60000L);
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    if (ms >= 60000) return 126;
  }
  if (const char* answer = std::getenv("TAVRO_STANDIN_ANSWER")) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    struct stat st {};
    while (::stat(answer, &st) != 0) {
      if (std::chrono::steady_clock::now() >= giveUp) return 126;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // As pkexec does, it names the user who asked.
  const std::string asker = "PKEXEC_UID=" + std::to_string(::getuid());
  if (::setgroups(0, nullptr) != 0 || ::setresgid(0, 0, 0) != 0 || ::setresuid(0, 0, 0) != 0) {
    std::perror("root stand-in");
    return 127;
  }
  // pkexec passes nothing else on: a descriptor its caller meant for the tool stays behind.
  ::syscall(SYS_close_range, 3U, ~0U, 0U);
  char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  char* const environment[] = {path, const_cast<char*>(asker.c_str()), nullptr};
  ::execve(argv[1], argv + 1, environment);
  std::perror("root stand-in");
  return 127;
}
