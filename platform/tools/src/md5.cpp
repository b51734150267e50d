// md5 stand-in: the BSD tool's output forms over the platform's MD5.
//   md5 [-q] [-r] [-s TEXT] [FILE ...]    no FILE and no -s: standard input
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/md5.h"

namespace {

// Set by -q, which Print checks first, so "-q -r" still prints the bare hash.
bool g_quiet = false;
bool g_reverse = false;

// Chooses one of three output forms: with -q the bare hash, with -r the hash followed by the
// label, otherwise "MD5 (label) = hash".
void Print(const std::string& hash, const std::string& label) {
  if (g_quiet)
    std::printf("%s\n", hash.c_str());
  else if (g_reverse)
    std::printf("%s %s\n", hash.c_str(), label.c_str());
  else
    std::printf("MD5 (%s) = %s\n", label.c_str(), hash.c_str());
}

// Appends everything read from fd until end of file. A failed read returns false at once, and the
// bytes read before it stay in out.
bool ReadAll(int fd, std::string& out) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) return false;
    out.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> texts;
  int i = 1;
  for (; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--") == 0) {
      ++i;
      break;
    }
    // Option parsing stops at the first argument that does not start with '-', and at a lone "-".
    // From that argument on, everything is taken as a FILE operand.
    if (a[0] != '-' || a[1] == '\0') break;
    if (std::strcmp(a, "-q") == 0) {
      g_quiet = true;
    } else if (std::strcmp(a, "-r") == 0) {
      g_reverse = true;
    } else if (std::strcmp(a, "-s") == 0) {
      // "-s" as the last argument has no text to hash, so the run ends with status 1.
      if (i + 1 >= argc) {
        std::fprintf(stderr, "md5: option requires an argument -- s\n");
        return 1;
      }
      texts.push_back(argv[++i]);
    } else {
      std::fprintf(stderr, "md5: illegal option %s\nusage: md5 [-q] [-r] [-s string] [files ...]\n",
                   a);
      return 1;
    }
  }
  // Strings are hashed before any file, in the order given, and each is labelled with its text in
  // double quotes: "-s abc" prints MD5 ("abc") = <hash>.
  for (const auto& t : texts) Print(tavro::md5::OfBytes(t), "\"" + t + "\"");

  int status = 0;
  if (i >= argc) {
    // Standard input is read only when there is neither a FILE nor an -s string. Its hash is
    // printed bare, whatever -q and -r say.
    if (texts.empty()) {
      std::string bytes;
      if (!ReadAll(0, bytes)) {
        std::fprintf(stderr, "md5: stdin: read error\n");
        return 1;
      }
      std::printf("%s\n", tavro::md5::OfBytes(bytes).c_str());
    }
    return status;
  }
  for (; i < argc; ++i) {
    const auto hash = tavro::md5::OfFile(argv[i]);
    if (!hash) {
      // When OfFile fails without setting errno, ENOENT's message is printed. A failed file only
      // sets status 1, and the remaining files are still hashed.
      std::fprintf(stderr, "md5: %s: %s\n", argv[i], std::strerror(errno ? errno : ENOENT));
      status = 1;
      continue;
    }
    Print(*hash, argv[i]);
  }
  return status;
}
