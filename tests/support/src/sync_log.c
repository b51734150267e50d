/* A library for LD_PRELOAD that writes down what a program puts on disk, so that a test can
 * tell what a power cut at a chosen moment would have left: every fsync(), fdatasync() and
 * syncfs() appends one line "<call> <device>:<inode> <path of the descriptor>" to the file
 * $TAVRO_SYNC_LOG (opened for appending at each call, so the lines of every process that
 * inherits the variable land in order). A call that fails is not written down. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void Note(const char* call, int fd) {
  const char* log = getenv("TAVRO_SYNC_LOG");
  if (log == NULL || *log == '\0') return;
  char link[64];
  char line[4200];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  struct stat st;
  if (fstat(fd, &st) != 0) return;
  const size_t head =
      (size_t)snprintf(line, sizeof line, "%s %llu:%llu ", call, (unsigned long long)st.st_dev,
                       (unsigned long long)st.st_ino);
  const ssize_t n = readlink(link, line + head, sizeof line - head - 2);
  if (n <= 0) return;
  size_t length = head + (size_t)n;
  line[length++] = '\n';
  const int out = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (out < 0) return;
  /* One write of one line: appends of several processes do not interleave. */
  ssize_t written = write(out, line, length);
  (void)written;
  close(out);
}

#define TAVRO_SYNC_CALL(name)                                       \
  int name(int fd) {                                                \
    static int (*real)(int) = NULL;                                 \
    if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, #name); \
    const int result = real(fd);                                    \
    if (result == 0) Note(#name, fd);                               \
    return result;                                                  \
  }

TAVRO_SYNC_CALL(fsync)
TAVRO_SYNC_CALL(fdatasync)
TAVRO_SYNC_CALL(syncfs)
