// Zip archives made byte by byte for tests: any stored name (absolute, "..", empty, not
// UTF-8), any Unix mode (set-id bits, links), a damaged checksum, sizes that lie, data cut
// short, deflated bombs, 64-bit records and data in front, which a well-behaved zip writer
// would never produce. Tests that use it link zlib.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tavro::testing {

struct ZipItem {
  std::string name;
  std::string data;
  unsigned mode = 0100644;  // Unix type and permission bits, as "made by Unix" stores them
  bool badCrc = false;
  bool deflate = false;      // stored deflated instead of as it is
  std::uint64_t zeros = 0;   // when not 0: the data is this many zero bytes instead of `data`
  std::int64_t claimedSize = -1;  // when not -1: the uncompressed size the records claim
  std::int64_t keepBytes = -1;    // when not -1: only this many bytes of the data are written
  bool utf8Flag = false;     // general purpose flag bit 11: the name is UTF-8
};

struct ZipOptions {
  std::string comment;  // after the end record
  std::string prefix;   // bytes in front of the archive (offsets not moved, as `cat` leaves them)
  bool zip64 = false;   // 64-bit extra fields and end records, the 32-bit fields all ones
};

inline std::uint32_t Crc32(const std::string& data) {
  return static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// The item's data as written into the archive and its size and checksum uncompressed.
struct ZipPayload {
  std::string bytes;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
};

inline ZipPayload ZipPayloadOf(const ZipItem& item) {
  ZipPayload p;
  if (!item.deflate) {
    p.bytes = item.zeros != 0 ? std::string(static_cast<std::size_t>(item.zeros), '\0') : item.data;
    p.size = p.bytes.size();
    p.crc = Crc32(p.bytes);
    return p;
  }
  p.size = item.zeros != 0 ? item.zeros : item.data.size();
  p.crc = Crc32(item.data);
  // Deflated in pieces so that a bomb of zeros never sits in memory whole.
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  const std::string zeros(1 << 20, '\0');
  std::uint64_t left = p.size;
  uLong crc = crc32(0L, Z_NULL, 0);
  char out[1 << 16];
  for (;;) {
    const std::string* piece = &item.data;
    std::size_t length = item.data.size();
    if (item.zeros != 0) {
      piece = &zeros;
      length = static_cast<std::size_t>(left < zeros.size() ? left : zeros.size());
      crc = crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(length));
    }
    left -= item.zeros != 0 ? length : 0;
    const bool last = item.zeros == 0 || left == 0;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece->data()));
    z.avail_in = static_cast<uInt>(length);
    int r;
    do {
      z.next_out = reinterpret_cast<Bytef*>(out);
      z.avail_out = sizeof out;
      r = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      p.bytes.append(out, sizeof out - z.avail_out);
    } while (z.avail_out == 0 || (last && r != Z_STREAM_END));
    if (last) break;
  }
  deflateEnd(&z);
  if (item.zeros != 0) p.crc = static_cast<std::uint32_t>(crc);
  return p;
}

// An archive of the items in the given order.
inline std::string BuildZip(const std::vector<ZipItem>& items, const ZipOptions& options) {
  auto le = [](std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  const std::uint64_t ones32 = 0xFFFFFFFFu;
  std::string body, directory;
  for (const ZipItem& item : items) {
    ZipPayload payload = ZipPayloadOf(item);
    const std::uint32_t crc = payload.crc ^ (item.badCrc ? 1u : 0u);
    const std::uint64_t size =
        item.claimedSize >= 0 ? static_cast<std::uint64_t>(item.claimedSize) : payload.size;
    const std::uint64_t packed = payload.bytes.size();
    const std::uint64_t offset = body.size();
    const unsigned flags = item.utf8Flag ? 0x0800 : 0;
    const unsigned method = item.deflate ? 8 : 0;
    std::string localExtra, centralExtra;
    if (options.zip64) {
      le(localExtra, 0x0001, 2);
      le(localExtra, 16, 2);
      le(localExtra, size, 8);
      le(localExtra, packed, 8);
      le(centralExtra, 0x0001, 2);
      le(centralExtra, 24, 2);
      le(centralExtra, size, 8);
      le(centralExtra, packed, 8);
      le(centralExtra, offset, 8);
    }
    le(body, 0x04034b50, 4);
    le(body, options.zip64 ? 45 : 20, 2);  // version needed
    le(body, flags, 2);
    le(body, method, 2);
    le(body, 0, 4);  // time, date
    le(body, crc, 4);
    le(body, options.zip64 ? ones32 : packed, 4);
    le(body, options.zip64 ? ones32 : size, 4);
    le(body, item.name.size(), 2);
    le(body, localExtra.size(), 2);
    body += item.name;
    body += localExtra;
    if (item.keepBytes >= 0)
      body += payload.bytes.substr(0, static_cast<std::size_t>(item.keepBytes));
    else
      body += payload.bytes;

    le(directory, 0x02014b50, 4);
    le(directory, 0x0314, 2);  // made by Unix, version 2.0
    le(directory, options.zip64 ? 45 : 20, 2);
    le(directory, flags, 2);
    le(directory, method, 2);
    le(directory, 0, 4);
    le(directory, crc, 4);
    le(directory, options.zip64 ? ones32 : packed, 4);
    le(directory, options.zip64 ? ones32 : size, 4);
    le(directory, item.name.size(), 2);
    le(directory, centralExtra.size(), 2);
    le(directory, 0, 2);  // comment
    le(directory, 0, 2);  // disk
    le(directory, 0, 2);  // internal attributes
    bool dir = !item.name.empty() && item.name.back() == '/';
    le(directory, (static_cast<std::uint32_t>(item.mode) << 16) | (dir ? 0x10 : 0), 4);
    le(directory, options.zip64 ? ones32 : offset, 4);
    directory += item.name;
    directory += centralExtra;
  }
  std::string out = body + directory;
  if (options.zip64) {
    const std::uint64_t end64 = out.size();
    le(out, 0x06064b50, 4);
    le(out, 44, 8);  // the record's size after this field
    le(out, 45, 2);
    le(out, 45, 2);
    le(out, 0, 4);
    le(out, 0, 4);
    le(out, items.size(), 8);
    le(out, items.size(), 8);
    le(out, directory.size(), 8);
    le(out, body.size(), 8);
    le(out, 0x07064b50, 4);
    le(out, 0, 4);
    le(out, end64, 8);
    le(out, 1, 4);
  }
  le(out, 0x06054b50, 4);
  le(out, 0, 2);
  le(out, 0, 2);
  le(out, options.zip64 ? 0xFFFF : items.size(), 2);
  le(out, options.zip64 ? 0xFFFF : items.size(), 2);
  le(out, options.zip64 ? ones32 : directory.size(), 4);
  le(out, options.zip64 ? ones32 : body.size(), 4);
  le(out, options.comment.size(), 2);
  out += options.comment;
  return options.prefix + out;
}

inline std::string BuildZip(const std::vector<ZipItem>& items, const std::string& comment = "") {
  ZipOptions options;
  options.comment = comment;
  return BuildZip(items, options);
}

}  // namespace tavro::testing
