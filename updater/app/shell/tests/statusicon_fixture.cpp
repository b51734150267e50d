/*
 * Builds a gettext catalogue file in memory, so that tests can load translations that msgfmt would
 * refuse. The given entries, plus a header entry declaring UTF-8, are sorted by original and
 * written as little-endian 4-byte words in this order: header, original table, translation table,
 * strings.
 */
#include "statusicon_fixture.h"

#include <algorithm>
#include <cstdint>

namespace tavro::shell::testing {

std::string MoFileBytes(std::vector<std::pair<std::string, std::string>> entries) {
  entries.emplace_back("", "Content-Type: text/plain; charset=UTF-8\n");
  std::sort(entries.begin(), entries.end());
  const auto count = static_cast<std::uint32_t>(entries.size());
  // The header takes seven words, 28 bytes. With one given entry, count is 2, so the originals
  // table is at 28, the translations table at 44 and the strings start at 60.
  const std::uint32_t originals = 28;
  const std::uint32_t translations = originals + 8 * count;
  std::uint32_t at = translations + 8 * count;
  std::string tables, strings;
  auto put = [](std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
  };
  std::string originalTable, translationTable;
  for (int column = 0; column < 2; ++column)
    for (const auto& entry : entries) {
      const std::string& text = column == 0 ? entry.first : entry.second;
      std::string& table = column == 0 ? originalTable : translationTable;
      put(table, static_cast<std::uint32_t>(text.size()));
      put(table, at);
      strings += text;
      strings += '\0';
      at += static_cast<std::uint32_t>(text.size()) + 1;
    }
  std::string file;
  for (std::uint32_t value : {0x950412deu, 0u, count, originals, translations, 0u, at})
    put(file, value);
  return file + originalTable + translationTable + strings;
}

}  // namespace tavro::shell::testing
