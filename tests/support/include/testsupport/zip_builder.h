// Zip archives made byte by byte for tests: any stored name (absolute, "..", empty), any
// Unix mode (set-id bits, links) and a damaged checksum, which a well-behaved zip writer
// would never produce.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavro::testing {

struct ZipItem {
  std::string name;
  std::string data;
  unsigned mode = 0100644;  // Unix type and permission bits, as "made by Unix" stores them
  bool badCrc = false;
};

inline std::uint32_t Crc32(const std::string& data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// An archive of stored (uncompressed) entries in the given order, with an optional
// comment after the end record.
inline std::string BuildZip(const std::vector<ZipItem>& items, const std::string& comment = "") {
  auto le = [](std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  std::string body, directory;
  for (const ZipItem& item : items) {
    std::uint32_t crc = Crc32(item.data) ^ (item.badCrc ? 1u : 0u);
    std::uint32_t offset = static_cast<std::uint32_t>(body.size());
    le(body, 0x04034b50, 4);
    le(body, 10, 2);  // version needed
    le(body, 0, 2);   // flags
    le(body, 0, 2);   // stored
    le(body, 0, 4);   // time, date
    le(body, crc, 4);
    le(body, item.data.size(), 4);
    le(body, item.data.size(), 4);
    le(body, item.name.size(), 2);
    le(body, 0, 2);
    body += item.name;
    body += item.data;

    le(directory, 0x02014b50, 4);
    le(directory, 0x0314, 2);  // made by Unix, version 2.0
    le(directory, 10, 2);
    le(directory, 0, 2);
    le(directory, 0, 2);
    le(directory, 0, 4);
    le(directory, crc, 4);
    le(directory, item.data.size(), 4);
    le(directory, item.data.size(), 4);
    le(directory, item.name.size(), 2);
    le(directory, 0, 2);  // extra
    le(directory, 0, 2);  // comment
    le(directory, 0, 2);  // disk
    le(directory, 0, 2);  // internal attributes
    bool dir = !item.name.empty() && item.name.back() == '/';
    le(directory, (static_cast<std::uint32_t>(item.mode) << 16) | (dir ? 0x10 : 0), 4);
    le(directory, offset, 4);
    directory += item.name;
  }
  std::string out = body + directory;
  le(out, 0x06054b50, 4);
  le(out, 0, 2);
  le(out, 0, 2);
  le(out, items.size(), 2);
  le(out, items.size(), 2);
  le(out, directory.size(), 4);
  le(out, body.size(), 4);
  le(out, comment.size(), 2);
  out += comment;
  return out;
}

}  // namespace tavro::testing
