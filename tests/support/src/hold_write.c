/* A library for LD_PRELOAD that holds a program in the middle of writing a file, so that a
 * test can end it there (as a watcher's time limit or a kill would): the first write to a
 * file whose path contains $TAVRO_HOLD_WRITE writes the first half of its bytes, creates
 * the file $TAVRO_HOLD_WRITE_SIGNAL and then never returns. Both write() and fwrite() are
 * held, so a program is caught whether it writes through a descriptor or a stream. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int Matches(int fd) {
  const char* match = getenv("TAVRO_HOLD_WRITE");
  if (match == NULL || *match == '\0' || fd < 0) return 0;
  char link[64];
  char path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  return strstr(path, match) != NULL;
}

static void Hold(void) {
  const char* signal = getenv("TAVRO_HOLD_WRITE_SIGNAL");
  if (signal != NULL && *signal != '\0') {
    const int fd = open(signal, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
  }
  for (;;) pause();
}

ssize_t write(int fd, const void* data, size_t size) {
  static ssize_t (*real)(int, const void*, size_t) = NULL;
  if (real == NULL) real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  if (size >= 2 && Matches(fd)) {
    real(fd, data, size / 2);
    Hold();
  }
  return real(fd, data, size);
}

size_t fwrite(const void* data, size_t size, size_t count, FILE* stream) {
  static size_t (*real)(const void*, size_t, size_t, FILE*) = NULL;
  if (real == NULL)
    real = (size_t(*)(const void*, size_t, size_t, FILE*))dlsym(RTLD_NEXT, "fwrite");
  const size_t bytes = size * count;
  if (bytes >= 2 && Matches(fileno(stream))) {
    real(data, 1, bytes / 2, stream);
    fflush(stream);
    Hold();
  }
  return real(data, size, count, stream);
}
