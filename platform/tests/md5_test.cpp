// MD5 of bytes and files, against the RFC 1321 vectors and md5sum.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <string>

#include "platform/md5.h"
#include "platform/process.h"
#include "testsupport/file_util.h"
#include "testsupport/temp_dir.h"

namespace {

using tavro::testing::TempDir;
using tavro::testing::WriteFile;

// The table covers the empty input, one-block and multi-block messages, and bytes with an embedded
// NUL. The NUL input is built with an explicit length of 3, so std::string keeps all three bytes
// instead of stopping at the NUL.
TEST(Md5, BytesTableFromRfc1321) {
  struct Case {
    std::string bytes;
    const char* hash;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {std::string("a\0b", 3), "70350f6027bce3713f6b76473084309b"},
  };
  for (const auto& c : cases) EXPECT_EQ(tavro::md5::OfBytes(c.bytes), c.hash) << c.bytes;
}

// OfFile answers only for a regular file. A missing path, a folder, a FIFO and an empty path give
// no value. Opening a FIFO for reading blocks until a writer appears, and none is ever opened
// here, so that case would hang if OfFile opened it that way.
TEST(Md5, FilesTable) {
  TempDir tmp;
  // A name holding "=" must hash like any other file.
  ASSERT_TRUE(WriteFile(tmp.file("a=b.dmg"), "abc"));
  ASSERT_TRUE(WriteFile(tmp.file("empty"), ""));
  ASSERT_EQ(::mkfifo(tmp.file("fifo").c_str(), 0600), 0);
  tmp.mkdir("folder");
  struct Case {
    std::string path;
    const char* hash;  // nullptr: no answer
  };
  const Case cases[] = {
      {tmp.file("a=b.dmg"), "900150983cd24fb0d6963f7d28e17f72"},
      {tmp.file("empty"), "d41d8cd98f00b204e9800998ecf8427e"},
      {tmp.file("missing"), nullptr},
      {tmp.file("folder"), nullptr},
      {tmp.file("fifo"), nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const auto hash = tavro::md5::OfFile(c.path);
    if (c.hash == nullptr) {
      EXPECT_FALSE(hash.has_value()) << c.path;
    } else {
      ASSERT_TRUE(hash.has_value()) << c.path;
      EXPECT_EQ(*hash, c.hash) << c.path;
    }
  }
}

TEST(Md5, LargeFileAgreesWithMd5sum) {
  TempDir tmp;
  // Not a multiple of the read size, so the last partial read counts.
  std::string bytes(3 * (1 << 18) + 12345, '\0');
  // The fixed seed 42 gives the same pseudo-random content on every run, so a failure can be
  // reproduced.
  std::mt19937 rng(42);
  for (auto& b : bytes) b = static_cast<char>(rng());
  ASSERT_TRUE(WriteFile(tmp.file("big"), bytes));
  const auto result = tavro::process::Run({"md5sum", tmp.file("big")});
  ASSERT_TRUE(result.succeeded());
  const auto hash = tavro::md5::OfFile(tmp.file("big"));
  ASSERT_TRUE(hash.has_value());
  // md5sum prints the 32-digit hex digest before the file name, so only the first 32 characters
  // are compared.
  EXPECT_EQ(result.output.substr(0, 32), *hash);
  // Checking OfBytes against the same hash shows that the file route and the in-memory route agree
  // on 798,777 bytes (3 × 262,144 + 12,345).
  EXPECT_EQ(tavro::md5::OfBytes(bytes), *hash);
}

TEST(Md5, FileHookStandsInAndRestores) {
  TempDir tmp;
  ASSERT_TRUE(WriteFile(tmp.file("f"), "abc"));
  {
    // While the hook is in scope it supplies OfFile's answer, so even a readable file reports no
    // hash. After the block ends, the real digest of "abc" returns.
    tavro::md5::ScopedFileHook hook([](const std::string&) { return std::nullopt; });
    EXPECT_FALSE(tavro::md5::OfFile(tmp.file("f")).has_value());
  }
  EXPECT_EQ(tavro::md5::OfFile(tmp.file("f")).value_or(""), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
