// A stand-in of pkexec that grants at once: installed set-user-id root by a test, in a
// folder that only root and the test's ordinary user may enter, it takes every id to root
// and runs its arguments as pkexec does after a granted prompt (same process, a bare
// environment).
#include <grp.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] != '/') {
    std::fprintf(stderr, "root stand-in: an absolute tool path is needed\n");
    return 127;
  }
  if (::setgroups(0, nullptr) != 0 || ::setresgid(0, 0, 0) != 0 || ::setresuid(0, 0, 0) != 0) {
    std::perror("root stand-in");
    return 127;
  }
  char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  char* const environment[] = {path, nullptr};
  ::execve(argv[1], argv + 1, environment);
  std::perror("root stand-in");
  return 127;
}
