// Size and digest check of a downloaded package against its service description.
#include "pipeline/packagecheck.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "foundation/pathtext.h"
#include "platform/md5.h"

namespace tavro::pipeline {

namespace {

// Converts to UTF-8 and strips spaces, tabs, CR and LF from both ends; text that is all blanks
// becomes empty, which both parsers reject.
std::string Trimmed(const wxString& text) {
  std::string s = text.utf8_string();
  const char* blanks = " \t\r\n";
  const auto first = s.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  const auto last = s.find_last_not_of(blanks);
  return s.substr(first, last - first + 1);
}

// A plain decimal byte count: digits only, no sign, no overflow.
std::optional<std::uint64_t> ParseSize(const std::string& text) {
  // Twenty digits is the length of UINT64_MAX; a twenty-digit text can still be larger, which the
  // check in the loop catches.
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Rejects a digit that would overflow. For "18446744073709551616", at the last digit value is
    // 1844674407370955161 and (UINT64_MAX - 6) / 10 is 1844674407370955160, so nullopt is
    // returned.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// 32 hexadecimal digits, folded to lower case.
std::optional<std::string> ParseDigest(const std::string& text) {
  // Exactly 32 characters, so a prefix, inner blanks or a longer hash fail here before any
  // character is looked at.
  if (text.size() != 32) return std::nullopt;
  std::string out;
  out.reserve(32);
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      out.push_back(c);
    } else if (c >= 'a' && c <= 'f') {
      out.push_back(c);
    } else if (c >= 'A' && c <= 'F') {
      // Upper-case hex is folded, so "ABCD…" and "abcd…" from the service give the same expected
      // digest.
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::optional<struct stat> RegularFileStat(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link to a regular file passes; directories, devices and missing paths
  // yield nullopt.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return st;
}

// Always returns false, so callers can write return Fail(...); why may be null.
bool Fail(wxString* why, const wxString& text) {
  if (why != nullptr) *why = text;
  return false;
}

}  // namespace

bool VerifyPackageFile(const wxString& path, const Product& product, wxString* why) {
  return VerifyPackageFileAgainst(path, product.GetPkgSize(), product.GetMd5Signature(), why);
}

bool VerifyPackageFileAgainst(const wxString& path, const wxString& sizeText,
                              const wxString& md5Text, wxString* why) {
  // Both described values are parsed before the file is touched: a malformed description fails
  // without any read.
  const auto expectedSize = ParseSize(Trimmed(sizeText));
  if (!expectedSize) {
    return Fail(why, wxString::Format(wxS("package size \"%s\" is not a byte count"), sizeText));
  }
  const auto expectedDigest = ParseDigest(Trimmed(md5Text));
  if (!expectedDigest) {
    return Fail(why,
                wxString::Format(wxS("package checksum \"%s\" is not an MD5 digest"), md5Text));
  }

  const std::string native = tavro::pathtext::PathToNative(path);
  const auto before = RegularFileStat(native);
  if (!before) {
    return Fail(why, wxString::Format(wxS("package %s is missing or not a regular file"), path));
  }
  // Size is compared before hashing, so a file of the wrong length is refused without being read.
  if (static_cast<std::uint64_t>(before->st_size) != *expectedSize) {
    return Fail(why, wxString::Format(wxS("package %s holds %llu bytes, expected %llu"), path,
                                      static_cast<unsigned long long>(before->st_size),
                                      static_cast<unsigned long long>(*expectedSize)));
  }
  const auto digest = tavro::md5::OfFile(native);
  if (!digest) {
    return Fail(why, wxString::Format(wxS("package %s could not be read"), path));
  }
  // A file replaced or grown while it was read proves nothing about what is there now.
  const auto after = RegularFileStat(native);
  // Inode, device, size and modification time (seconds and nanoseconds) must all match the stat
  // taken before hashing.
  if (!after || after->st_ino != before->st_ino || after->st_dev != before->st_dev ||
      after->st_size != before->st_size || after->st_mtim.tv_sec != before->st_mtim.tv_sec ||
      after->st_mtim.tv_nsec != before->st_mtim.tv_nsec) {
    return Fail(why, wxString::Format(wxS("package %s changed while it was checked"), path));
  }
  // Compared only after the file is known unchanged, so a match speaks for the file as it is now.
  if (*digest != *expectedDigest) {
    return Fail(why,
                wxString::Format(wxS("package %s has MD5 %s, expected %s"), path,
                                 wxString::FromUTF8(*digest), wxString::FromUTF8(*expectedDigest)));
  }
  return true;
}

}  // namespace tavro::pipeline
