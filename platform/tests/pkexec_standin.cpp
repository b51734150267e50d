// A stand-in of pkexec for the busy test's ordinary-user road: installed set-user-id root by
// the test in a folder only root and the test's user may enter, it runs "/bin/true" (the
// grant) and the busy test's program, and nothing else, as root.
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2) return 127;
  if (std::strcmp(argv[1], "/bin/true") != 0 && std::strcmp(argv[1], TAVRO_FILEBUSY_TOOL) != 0) {
    std::fprintf(stderr, "pkexec stand-in: %s is not allowed\n", argv[1]);
    return 127;
  }
  if (::setresgid(0, 0, 0) != 0 || ::setresuid(0, 0, 0) != 0) return 127;
  char* const empty[] = {nullptr};
  ::execve(argv[1], argv + 1, empty);
  return 127;
}
