/* A library for LD_PRELOAD that holds a program at a chosen step, so that a test can end it
 * there (as a watcher's time limit, a kill or a power cut would):
 * - $TAVRO_HOLD_WRITE: the first write to a file whose path contains it writes the first half
 *   of its bytes and never returns. write(), fwrite() and copy_file_range() (cp's copy) are
 *   held, so a program is caught however it writes.
 * - $TAVRO_HOLD_RENAME: the first rename whose new name ends with it is done, and the program
 *   never returns from it (a move finished, the next one not begun).
 * - $TAVRO_HOLD_UNLINK: the first removal of a name that ends with it never starts.
 * - $TAVRO_HOLD_MKDIR: the first folder made whose name ends with it is made, and the program
 *   never returns from it.
 * A name relative to an open folder (the *at calls) is matched as the whole path it stands for.
 * On each hold the file $TAVRO_HOLD_CHANGE_SIGNAL is created. With $TAVRO_HOLD_UNTIL_GONE set
 * the program goes on, where it was held, once the test removes that file (a write then writes
 * the rest of its bytes); otherwise it is held until it is ended. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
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

/* Whether `path` ends with the value of the variable `name` (set and not empty). */
static int EndsWith(const char* path, const char* name) {
  const char* end = getenv(name);
  if (end == NULL || *end == '\0' || path == NULL) return 0;
  const size_t n = strlen(path), m = strlen(end);
  return n >= m && strcmp(path + n - m, end) == 0;
}

/* The path a name relative to the open folder `dir` stands for, as the *at calls take it:
 * what a program that works by descriptors names is matched as one that names whole paths. */
static const char* AtPath(int dir, const char* name, char* path, size_t size) {
  if (name == NULL || name[0] == '/' || dir == AT_FDCWD) return name;
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", dir);
  const ssize_t n = readlink(link, path, size - 1);
  if (n <= 0) return name;
  path[n] = '\0';
  if ((size_t)n + 1 + strlen(name) + 1 > size) return name;
  strcat(path, "/");
  strcat(path, name);
  return path;
}

static void Hold(void) {
  /* Once per program: released, it goes on without being held again. */
  static int held = 0;
  if (held) return;
  held = 1;
  const char* signal = getenv("TAVRO_HOLD_CHANGE_SIGNAL");
  if (signal != NULL && *signal != '\0') {
    const int fd = open(signal, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
    const char* untilGone = getenv("TAVRO_HOLD_UNTIL_GONE");
    if (untilGone != NULL && *untilGone != '\0') {
      while (access(signal, F_OK) == 0) usleep(20000);
      return;
    }
  }
  for (;;) pause();
}

ssize_t write(int fd, const void* data, size_t size) {
  static ssize_t (*real)(int, const void*, size_t) = NULL;
  if (real == NULL) real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  if (size >= 2 && Matches(fd)) {
    const ssize_t first = real(fd, data, size / 2);
    Hold();
    if (first < 0) return first;
    const ssize_t rest = real(fd, (const char*)data + first, size - (size_t)first);
    return rest < 0 ? first : first + rest;
  }
  return real(fd, data, size);
}

size_t fwrite(const void* data, size_t size, size_t count, FILE* stream) {
  static size_t (*real)(const void*, size_t, size_t, FILE*) = NULL;
  if (real == NULL)
    real = (size_t(*)(const void*, size_t, size_t, FILE*))dlsym(RTLD_NEXT, "fwrite");
  const size_t bytes = size * count;
  if (bytes >= 2 && Matches(fileno(stream))) {
    const size_t first = real(data, 1, bytes / 2, stream);
    fflush(stream);
    Hold();
    const size_t rest = real((const char*)data + first, 1, bytes - first, stream);
    return size == 0 ? 0 : (first + rest) / size;
  }
  return real(data, size, count, stream);
}

ssize_t copy_file_range(int in, off_t* inAt, int out, off_t* outAt, size_t size,
                        unsigned int flags) {
  static ssize_t (*real)(int, off_t*, int, off_t*, size_t, unsigned int) = NULL;
  if (real == NULL)
    real = (ssize_t(*)(int, off_t*, int, off_t*, size_t, unsigned int))dlsym(RTLD_NEXT,
                                                                             "copy_file_range");
  if (size >= 2 && Matches(out)) {
    const ssize_t first = real(in, inAt, out, outAt, size / 2, flags);
    Hold();
    return first; /* a short copy: the caller copies the rest */
  }
  return real(in, inAt, out, outAt, size, flags);
}

int rename(const char* from, const char* to) {
  static int (*real)(const char*, const char*) = NULL;
  if (real == NULL) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  const int done = real(from, to);
  if (done == 0 && EndsWith(to, "TAVRO_HOLD_RENAME")) Hold();
  return done;
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  static int (*real)(int, const char*, int, const char*) = NULL;
  if (real == NULL)
    real = (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
  char path[4096];
  const int done = real(fromDir, from, toDir, to);
  if (done == 0 && EndsWith(AtPath(toDir, to, path, sizeof path), "TAVRO_HOLD_RENAME")) Hold();
  return done;
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
  static int (*real)(int, const char*, int, const char*, unsigned int) = NULL;
  if (real == NULL)
    real = (int (*)(int, const char*, int, const char*, unsigned int))dlsym(RTLD_NEXT, "renameat2");
  char path[4096];
  const int done = real(fromDir, from, toDir, to, flags);
  if (done == 0 && EndsWith(AtPath(toDir, to, path, sizeof path), "TAVRO_HOLD_RENAME")) Hold();
  return done;
}

int unlink(const char* path) {
  static int (*real)(const char*) = NULL;
  if (real == NULL) real = (int (*)(const char*))dlsym(RTLD_NEXT, "unlink");
  if (EndsWith(path, "TAVRO_HOLD_UNLINK")) Hold();
  return real(path);
}

int unlinkat(int dir, const char* path, int flags) {
  static int (*real)(int, const char*, int) = NULL;
  if (real == NULL) real = (int (*)(int, const char*, int))dlsym(RTLD_NEXT, "unlinkat");
  char full[4096];
  if (EndsWith(AtPath(dir, path, full, sizeof full), "TAVRO_HOLD_UNLINK")) Hold();
  return real(dir, path, flags);
}

int mkdir(const char* path, mode_t mode) {
  static int (*real)(const char*, mode_t) = NULL;
  if (real == NULL) real = (int (*)(const char*, mode_t))dlsym(RTLD_NEXT, "mkdir");
  const int done = real(path, mode);
  if (done == 0 && EndsWith(path, "TAVRO_HOLD_MKDIR")) Hold();
  return done;
}

int mkdirat(int dir, const char* path, mode_t mode) {
  static int (*real)(int, const char*, mode_t) = NULL;
  if (real == NULL) real = (int (*)(int, const char*, mode_t))dlsym(RTLD_NEXT, "mkdirat");
  char full[4096];
  const int done = real(dir, path, mode);
  if (done == 0 && EndsWith(AtPath(dir, path, full, sizeof full), "TAVRO_HOLD_MKDIR")) Hold();
  return done;
}
