// MD5 through OpenSSL's digest interface.
#include "platform/md5.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

namespace tavro::md5 {

namespace {

// Guards g_hook. When a hook is set, OfFile calls it instead of reading the file.
std::mutex g_hookMutex;
FileHook g_hook;

struct CtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_MD_CTX, CtxFree>;

std::string Hex(const unsigned char* digest, unsigned int length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kDigits[digest[i] >> 4]);
    out.push_back(kDigits[digest[i] & 0x0f]);
  }
  return out;
}

// Returns the digest as lowercase hex, two characters per byte, or nullopt if finalizing fails.
std::optional<std::string> Finish(EVP_MD_CTX* ctx) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx, digest, &length) != 1) return std::nullopt;
  return Hex(digest, length);
}

// Refuses anything but a regular file. It then clears O_NONBLOCK so reads block normally and
// streams the file in 256 KiB reads, retrying reads cut by EINTR. Any failure gives nullopt.
std::optional<std::string> HashFile(const std::string& path) {
  // O_NONBLOCK keeps a FIFO from blocking the open; it is refused right after.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  Ctx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) {
    ::close(fd);
    return std::nullopt;
  }
  // Large reads keep the system-call count low; the digest runs at several hundred MB/s.
  std::vector<unsigned char> buffer(1 << 18);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(n)) != 1) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return Finish(ctx.get());
}

}  // namespace

// Hashes in one call; an empty string signals failure.
std::string OfBytes(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1) return {};
  return Hex(digest, length);
}

// Copies the hook under the lock and calls it after the lock is released. A hook that itself made
// or dropped a ScopedFileHook would otherwise deadlock on the non-recursive mutex.
std::optional<std::string> OfFile(const std::string& path) {
  FileHook hook;
  {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    hook = g_hook;
  }
  return hook ? hook(path) : HashFile(path);
}

// Installs the hook and saves the one it replaces. Nested scopes must end in reverse order for
// each destructor to restore the right hook.
ScopedFileHook::ScopedFileHook(FileHook hook) {
  std::lock_guard<std::mutex> lock(g_hookMutex);
  previous_ = g_hook;
  g_hook = std::move(hook);
}

ScopedFileHook::~ScopedFileHook() {
  std::lock_guard<std::mutex> lock(g_hookMutex);
  g_hook = previous_;
}

}  // namespace tavro::md5
