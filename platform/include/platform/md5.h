// MD5 digests of files and bytes, as the system asks the md5 tool for them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The system reads checksums by running `md5` and cutting its output; here the digest is
// computed in-process with OpenSSL, so no path or text ever becomes part of a command
// line and a path holding "=" gets its right digest.
namespace tavro::md5 {

// 32 lower-case hexadecimal digits of the bytes' MD5.
std::string OfBytes(std::string_view bytes);

// The MD5 of the whole file at `path` (read through one descriptor, never a folder or a
// FIFO); std::nullopt when it cannot be opened or read.
std::optional<std::string> OfFile(const std::string& path);

// Test double: while alive, OfFile answers through `hook`. Scopes nest.
using FileHook = std::function<std::optional<std::string>(const std::string& path)>;
class ScopedFileHook {
 public:
  explicit ScopedFileHook(FileHook hook);
  ~ScopedFileHook();
  ScopedFileHook(const ScopedFileHook&) = delete;
  ScopedFileHook& operator=(const ScopedFileHook&) = delete;

 private:
  FileHook previous_;
};

}  // namespace tavro::md5
