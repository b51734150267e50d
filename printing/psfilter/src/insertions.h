#ifndef TAVRO_PSFILTER_INSERTIONS_H
#define TAVRO_PSFILTER_INSERTIONS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <cups/cups.h>

namespace tavro::psfilter {

// One item of the insertion list: the list holds pairs of a code (a number)
// followed by a byte string, in the shape of the transfer file's array.
struct InsertionItem {
  enum class Kind { Number, Bytes, Other };
  Kind kind = Kind::Other;
  int64_t number = 0;
  std::string bytes;
};
using InsertionList = std::vector<InsertionItem>;

// Code that names the file which takes the output instead of standard output.
constexpr int kOutputFileCode = 900;

// The folder where the print dialog leaves its transfer files; transfer files
// and output files are only taken from there.
constexpr const char* kTransferFolder = "/Library/Caches/ZUV";

// Writes bytes >= 0x80 as a backslash and three octal digits. `destination` needs
// 4 * strlen(source) + 1 bytes.
void OctalizeString(const char* source, char* destination);
std::string OctalizeString(std::string_view source);

void PackageInsertionAndText(InsertionList& list, int32_t code, std::string_view text);

// Appends the items of the transfer file at `path` (an option value) and deletes
// the file.
InsertionList& ExtractDataArray(const char* path, InsertionList& list);

InsertionList& CreateSpecialInsertions(InsertionList& list, cups_option_t* options, int count,
                                       const char* user);

// The code of item `index` as an int (0 for anything that is not a number).
int InsertionCode(const InsertionList& list, size_t index);

// Opens `name` inside the transfer folder (path must lie directly in it). Returns a
// descriptor or -1; `flags` are those of openat. O_NOFOLLOW is always added.
int OpenInTransferFolder(const std::string& path, int flags, std::string* nameOut = nullptr,
                         int* dirFdOut = nullptr);

// Removes CR and LF from text that goes into a one-line PostScript comment.
std::string SingleLine(std::string_view text);

}  // namespace tavro::psfilter

#endif
