/*
 * Decodes chunked entries, either from PPD message lines split into key=value items or from data
 * files of "<name><4 hex>: <value>" lines. ReassembleEntry looks up a name's pieces in order from
 * 0000, base64-decodes each one and inflates them together as one zlib stream. ReadDataFileEntry
 * chains ParseDataFile and ReassembleEntry, then reads the payload as wide characters.
 * CompressedSize and PayloadWithStreamOf build payloads whose compressed stream has a chosen size.
 */
#include "serverdata/testing/chunked_reader.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <random>

namespace tavro::chunked {

// Keeps each newline-separated line that starts with "PPD:", in order, including a last line that
// has no newline; a line shorter than the prefix never matches.
std::vector<std::string> PpdMessageLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line =
        text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (line.compare(0, 4, "PPD:") == 0) lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Splits each PPD line after its 4-byte prefix into space-separated tokens and stores those that
// have "=" as key and value. Tokens without "=" are skipped, a later key overwrites an earlier
// one, and a value of two double quotes becomes empty: "PPD: a=1 b=\"\" c" gives a -> "1" and b ->
// "".
std::map<std::string, std::string> ParsePpdMessages(const std::string& text) {
  std::map<std::string, std::string> items;
  for (const std::string& line : PpdMessageLines(text)) {
    size_t pos = 4;
    while (pos < line.size()) {
      while (pos < line.size() && line[pos] == ' ') ++pos;
      if (pos >= line.size()) break;
      size_t end = line.find(' ', pos);
      std::string item = line.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
      size_t eq = item.find('=');
      if (eq != std::string::npos) {
        std::string value = item.substr(eq + 1);
        if (value == "\"\"") value.clear();
        items[item.substr(0, eq)] = value;
      }
      if (end == std::string::npos) break;
      pos = end;
    }
  }
  return items;
}

// Each character adds 6 bits, and a byte is emitted once 8 are held, so two characters give one
// byte with 4 bits left over. Decoding stops at the first "=", leftover bits are dropped, and any
// other character outside the alphabet, whitespace included, makes it fail.
bool DecodeBase64(const std::string& text, std::string& bytes) {
  bytes.clear();
  unsigned value = 0;
  int bits = 0;
  for (char c : text) {
    int d;
    if (c >= 'A' && c <= 'Z')
      d = c - 'A';
    else if (c >= 'a' && c <= 'z')
      d = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      d = c - '0' + 52;
    else if (c == '+')
      d = 62;
    else if (c == '/')
      d = 63;
    else if (c == '=')
      break;
    else
      return false;
    value = (value << 6) | static_cast<unsigned>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((value >> bits) & 0xFF));
    }
  }
  return true;
}

// Feeds keyword+"0000", keyword+"0001" and so on into one inflate stream until a key is missing or
// a piece decodes to no bytes. An entry whose 0000 piece is already empty gives an empty payload.
// It fails on bad base64, on a piece over 158 bytes, on a zlib error, on output passing 16 MiB
// while pieces are inflated, or when the stream never ends, which includes a keyword with no 0000
// piece.
bool ReassembleEntry(const PieceLookup& lookup, const std::string& keyword, std::string& payload) {
  payload.clear();
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  if (inflateInit(&zs) != Z_OK) return false;
  const size_t limit = 16u * 1024u * 1024u;
  std::string out;
  char buffer[65536];
  bool ended = false;
  bool ok = true;
  bool present = false;
  unsigned pieces = 0;
  for (unsigned number = 0; ok; ++number) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04x", number);
    std::string value;
    if (!lookup(keyword + digits, value)) break;
    present = true;
    std::string bytes;
    if (!DecodeBase64(value, bytes)) {
      ok = false;
      break;
    }
    if (bytes.empty()) break;
    if (bytes.size() > 158) {
      ok = false;
      break;
    }
    ++pieces;
    zs.next_in = reinterpret_cast<Bytef*>(&bytes[0]);
    zs.avail_in = static_cast<uInt>(bytes.size());
    // Once the stream has ended, later pieces are still decoded and size-checked but no longer
    // inflated.
    while (zs.avail_in > 0 && !ended) {
      zs.next_out = reinterpret_cast<Bytef*>(buffer);
      zs.avail_out = sizeof buffer;
      int rc = inflate(&zs, Z_NO_FLUSH);
      out.append(buffer, sizeof buffer - zs.avail_out);
      if (out.size() > limit) {
        ok = false;
        break;
      }
      if (rc == Z_STREAM_END)
        ended = true;
      else if (rc != Z_OK) {
        ok = false;
        break;
      }
    }
  }
  if (ok && present && pieces == 0) {  // an empty entry: its closing piece alone
    inflateEnd(&zs);
    return true;
  }
  // Drain whatever the last pieces left in the window.
  while (ok && !ended) {
    zs.next_out = reinterpret_cast<Bytef*>(buffer);
    zs.avail_out = sizeof buffer;
    int rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - zs.avail_out);
    if (rc == Z_STREAM_END)
      ended = true;
    else if (rc != Z_OK || zs.avail_out == sizeof buffer)
      break;
  }
  inflateEnd(&zs);
  if (!ok || !ended) return false;
  payload.swap(out);
  return true;
}

bool ReassembleEntry(const std::map<std::string, std::string>& items, const std::string& keyword,
                     std::string& payload) {
  return ReassembleEntry(
      [&](const std::string& key, std::string& value) {
        auto it = items.find(key);
        if (it == items.end()) return false;
        value = it->second;
        return true;
      },
      keyword, payload);
}

namespace {

// Splits "<name><4 hex>: <value>" into the piece keyword and its value.
bool SplitDataFileLine(const std::string& line, std::string& keyword, std::string& value) {
  // The colon must leave room for at least one name byte and four lowercase hex digits, and the
  // keyword keeps those digits: "Ab0001: xy" gives keyword "Ab0001" and value "xy".
  const size_t colon = line.find(": ");
  if (colon == std::string::npos || colon < 5) return false;
  for (size_t i = colon - 4; i < colon; ++i) {
    const char c = line[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  keyword = line.substr(0, colon);
  value = line.substr(colon + 2);
  return true;
}

// A final newline adds no empty line, but an empty line between others does: "a\n\nb\n" gives "a",
// "", "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

// Rejects the whole file when it lacks a final newline or when any line, blank ones included, is
// malformed. An empty text gives true with no items, and a repeated keyword keeps its last value.
bool ParseDataFile(const std::string& fileText, std::map<std::string, std::string>& items) {
  items.clear();
  if (!fileText.empty() && fileText.back() != '\n') return false;
  for (const std::string& line : Lines(fileText)) {
    std::string keyword, value;
    if (!SplitDataFileLine(line, keyword, value)) return false;
    items[keyword] = value;
  }
  return true;
}

// Names of entries whose piece 0000 appears, in file order; malformed lines are skipped here
// instead of failing.
std::vector<std::string> DataFileEntryNames(const std::string& fileText) {
  std::vector<std::string> names;
  for (const std::string& line : Lines(fileText)) {
    std::string keyword, value;
    if (SplitDataFileLine(line, keyword, value) &&
        keyword.compare(keyword.size() - 4, 4, "0000") == 0)
      names.push_back(keyword.substr(0, keyword.size() - 4));
  }
  return names;
}

bool ReadDataFileEntry(const std::string& fileText, const std::string& name, std::wstring& text) {
  std::map<std::string, std::string> items;
  std::string payload;
  if (!ParseDataFile(fileText, items) || !ReassembleEntry(items, name, payload)) return false;
  text = WideFromPayload(payload);
  return true;
}

size_t CompressedSize(const std::string& payload) {
  uLongf length = compressBound(payload.size());
  std::vector<Bytef> out(length);
  compress2(out.data(), &length, reinterpret_cast<const Bytef*>(payload.data()), payload.size(), 9);
  return length;
}

// Seeded by the size itself, so a call with the same size always gives the same payload. It tries
// fresh pseudo-random payloads of lengths from streamBytes-40 (at least 1) up to streamBytes+39
// and returns the first whose compressed size is exactly streamBytes, else an empty string. For
// 200 it tries lengths 160 to 239.
std::string PayloadWithStreamOf(size_t streamBytes) {
  std::mt19937 random(static_cast<unsigned>(streamBytes));
  for (size_t n = streamBytes > 40 ? streamBytes - 40 : 1; n < streamBytes + 40; ++n) {
    std::string payload(n, '\0');
    for (char& c : payload) c = static_cast<char>(random());
    if (CompressedSize(payload) == streamBytes) return payload;
  }
  return std::string();
}

// Takes 4 bytes per character and drops any trailing remainder: 10 bytes give 2 characters.
std::wstring WideFromPayload(const std::string& payload) {
  std::wstring text(payload.size() / 4, L'\0');
  std::memcpy(&text[0], payload.data(), text.size() * 4);
  return text;
}

std::string PayloadFromWide(const std::wstring& text) {
  std::string payload(text.size() * 4, '\0');
  std::memcpy(&payload[0], text.data(), payload.size());
  return payload;
}

}  // namespace tavro::chunked
