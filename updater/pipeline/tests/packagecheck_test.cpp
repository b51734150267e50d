// The package check: exact size and MD5 against the service's texts, nothing else passes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "pipeline/packagecheck.h"
#include "testsupport/file_util.h"
#include "testsupport/temp_dir.h"

namespace {

using tavro::pipeline::VerifyPackageFile;
using tavro::pipeline::VerifyPackageFileAgainst;
using tavro::testing::TempDir;
using tavro::testing::WriteFile;

// The checksum text the service would send for the five bytes every test here writes; the table
// cases change its letter case, padding and length around it.
constexpr const char* kHelloMd5 = "5d41402abc4b2a76b9719d911017c592";  // "hello"

// Turns a UTF-8 byte string into a wxString, so paths with non-ASCII bytes reach the check as the
// same characters.
wxString W(const std::string& s) { return wxString::FromUTF8(s.c_str()); }

// Only these texts pass against a five-byte file: an exact decimal size, and an MD5 in any mix of
// letter cases, with whitespace around either one trimmed. Signs, fractions, hex, inner spaces,
// sizes past 64 bits, wrong-length or non-hex digests and a checksum-tool line all fail.
TEST(PackageCheck, ExpectedTexts) {
  TempDir dir;
  const std::string file = dir.file("pkg.dmg");
  ASSERT_TRUE(WriteFile(file, "hello"));
  struct Case {
    const char* size;
    std::string md5;
    bool ok;
  };
  const Case cases[] = {
      {"5", kHelloMd5, true},
      {"5", "5D41402ABC4B2A76B9719D911017C592", true},
      {"5", "5d41402ABC4b2a76b9719d911017c592", true},
      {" 5\n", std::string("\t") + kHelloMd5 + " ", true},
      {"6", kHelloMd5, false},
      {"4", kHelloMd5, false},
      {"", kHelloMd5, false},
      {"  ", kHelloMd5, false},
      {"five", kHelloMd5, false},
      {"-5", kHelloMd5, false},
      {"+5", kHelloMd5, false},
      {"5.0", kHelloMd5, false},
      {"5 5", kHelloMd5, false},
      {"0x5", kHelloMd5, false},
      {"18446744073709551621", kHelloMd5, false},  // 2^64 + 5: no wrap-around to 5
      {"99999999999999999999999999", kHelloMd5, false},
      {"5", "", false},
      {"5", std::string(kHelloMd5).substr(0, 31), false},
      {"5", std::string(kHelloMd5) + "0", false},
      {"5", "5d41402abc4b2a76b9719d911017c59g", false},
      {"5", "5d41402abc4b2a76b9719d911017c593", false},
      {"5", "5d41402abc4b2a76 9719d911017c592", false},
      {"5", std::string("MD5 (pkg.dmg) = ") + kHelloMd5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.size) + " / " + c.md5);
    wxString why;
    EXPECT_EQ(VerifyPackageFileAgainst(W(file), W(c.size), W(c.md5), &why), c.ok);
    // On a pass `why` stays empty. Every failure must fill it, so the log always says which text
    // was refused.
    EXPECT_EQ(why.empty(), c.ok) << why;
  }
}

// Only what reads as a regular file can pass: an empty file or one reached through a symlink still
// passes. A missing path, a folder, a named pipe, a dangling link and an empty path all fail,
// whatever the texts.
TEST(PackageCheck, WhatIsAtThePath) {
  TempDir dir;
  // Spaces, quotes, an equals sign and non-ASCII bytes in the name must not stop a matching file
  // from passing.
  const std::string plain = dir.file("name with 'quotes' = and \xc3\xa9.dmg");
  ASSERT_TRUE(WriteFile(plain, "hello"));
  const std::string empty = dir.file("empty.dmg");
  ASSERT_TRUE(WriteFile(empty, ""));
  const std::string folder = dir.mkdir("folder.dmg");
  const std::string fifo = dir.file("fifo.dmg");
  // No writer ever opens this pipe, so a check that opened it to read would block here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = dir.file("link.dmg");
  ASSERT_EQ(::symlink(plain.c_str(), link.c_str()), 0);
  const std::string dangling = dir.file("dangling.dmg");
  // The target is never created, so this link dangles.
  ASSERT_EQ(::symlink(dir.file("nothing").c_str(), dangling.c_str()), 0);
  struct Case {
    std::string path;
    const char* size;
    const char* md5;
    bool ok;
  };
  const Case cases[] = {
      {plain, "5", kHelloMd5, true},
      {empty, "0", "d41d8cd98f00b204e9800998ecf8427e", true},
      {empty, "0", kHelloMd5, false},
      {dir.file("missing.dmg"), "5", kHelloMd5, false},
      {folder, "0", "d41d8cd98f00b204e9800998ecf8427e", false},
      // A FIFO would block a reader that opened it: it is refused without waiting.
      {fifo, "0", "d41d8cd98f00b204e9800998ecf8427e", false},
      {link, "5", kHelloMd5, true},
      {dangling, "0", "d41d8cd98f00b204e9800998ecf8427e", false},
      {"", "0", "d41d8cd98f00b204e9800998ecf8427e", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    wxString why;
    EXPECT_EQ(VerifyPackageFileAgainst(W(c.path), c.size, c.md5, &why), c.ok) << why;
  }
}

// This overload takes the size and MD5 texts from the product's record, not from arguments.
TEST(PackageCheck, ReadsThePackageRecordOfTheProduct) {
  TempDir dir;
  const std::string file = dir.file("pkg.dmg");
  ASSERT_TRUE(WriteFile(file, "hello"));
  Product product;
  product.SetPkgSize(wxS("5"));
  product.SetMd5Signature(wxString(kHelloMd5));
  EXPECT_TRUE(VerifyPackageFile(W(file), product));

  // A default product has no size text, so the check fails and its reason mentions the size.
  Product noValues;
  wxString why;
  EXPECT_FALSE(VerifyPackageFile(W(file), noValues, &why));
  EXPECT_TRUE(why.Contains(wxS("size"))) << why;

  // The size still matches, so the failure comes from the signature alone and the reason names
  // MD5.
  product.SetMd5Signature(wxS("00000000000000000000000000000000"));
  EXPECT_FALSE(VerifyPackageFile(W(file), product, &why));
  EXPECT_TRUE(why.Contains(wxS("MD5"))) << why;
  // The file itself is left alone: deleting it is the caller's decision.
  EXPECT_TRUE(std::filesystem::exists(file));
}

}  // namespace
