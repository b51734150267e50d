// The insertion list: the transfer file's items, the special insertions built from
// the job options, and the escaping of their texts.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <cups/cups.h>

namespace tavro::psfilter {

class FilterState;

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

// A transfer file holds a few insertion texts and deletion patterns; anything larger
// is not the dialog's and is not read.
constexpr size_t kMaxTransferFileBytes = 16u << 20;

// Writes bytes >= 0x80 as a backslash and three octal digits. `destination` needs
// 4 * strlen(source) + 1 bytes.
void OctalizeString(const char* source, char* destination);
std::string OctalizeString(std::string_view source);

void PackageInsertionAndText(InsertionList& list, int32_t code, std::string_view text);

// Appends the items of the transfer file at `path` (an option value) and deletes
// the file. The file must lie directly in the shared cache folder and be a regular
// file with a single link of at most kMaxTransferFileBytes; anything else adds nothing
// and is left in place (logged as a read failure). The file is deleted only when it
// belongs to `jobUser` (the job's user, whose print dialog wrote it) or to root: a job
// may name any file of the shared folder, and must not remove another user's.
InsertionList& ExtractDataArray(FilterState& state, const char* path, InsertionList& list,
                                uid_t jobUser);

// The user id of the job's user name, or (uid_t)-1 when the name is unknown (then only
// root's files count as the job's own).
uid_t JobUserId(const char* userName);

InsertionList& CreateSpecialInsertions(InsertionList& list, cups_option_t* options, int count,
                                       const char* user);

// The code of item `index` as an int (0 for anything that is not a number).
int InsertionCode(const InsertionList& list, size_t index);

// The plain file name of `path` when the path names a file directly in the shared
// cache folder, given either in its macOS form or as the folder is mapped here; false
// for any other path (another folder, a sub-folder, "." or "..").
bool NameInCacheFolder(const std::string& path, std::string* name);

// Removes CR and LF from text that goes into a one-line PostScript comment.
std::string SingleLine(std::string_view text);

}  // namespace tavro::psfilter
