// Buffered writer of one file, in a narrow form (8-bit pending text, used by tavrobidi
// for its data file) and a wide form (4-byte characters written in machine order).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

template <class CharT>
class CFileHdlrT {
 public:
  using String = std::basic_string<CharT>;

  // An empty path leaves the writer without a file; otherwise the file is created or
  // replaced by an empty one at once. A file that cannot be made (no folder, no rights) is
  // not reported here: every later Commit returns -1.
  //
  // The file is never written in place: each change goes into a new file beside it that is
  // renamed over it when whole, so a reader (tavrod publishing the data file, or a second
  // writer of the same file) sees the file as it was before or after a commit, never a mix
  // of two writers or the front of an interrupted write.
  explicit CFileHdlrT(const std::string& path);
  int64_t AddString(const String& text);
  int64_t AddInt(int32_t value);
  int64_t AddFloat(float value);

  // Appends the whole pending text to the file (the file is replaced by everything
  // committed so far) and empties it; returns its former length, or -1 without a file or
  // with nothing pending. Successive commits append.
  int64_t Commit();
  // Drops the pending text; returns its former length, or -1 when it was empty.
  int64_t Discard();

  // Appends the lines of one data-file entry to `output` and echoes them on standard
  // error; writes nothing to the file itself. Each piece of the chunked encoding becomes
  // the line name + four hexadecimal digits + ": " + its Base64 text, and a closing line
  // name + the piece count + ": " ends the entry (alone, numbered 0000, for no data). An
  // entry that cannot be written whole (a null or over-36-character name, missing data
  // with a non-zero length, above 16 MiB or a stream too long for four-digit numbers)
  // adds nothing, not even its closing line. The lines are gathered in a block of 1024
  // bytes, so that each echo is one write of whole lines.
  static void fileWriteData(const char* name, const void* data, size_t length, std::string& output);

  bool IsOpen() const { return m_open; }
  const std::string& Path() const { return m_path; }
  const String& Pending() const { return m_text; }

 protected:
  bool m_open = false;
  std::string m_path;
  String m_text;
  std::string m_committed;  // the file's bytes as the last commit left them
};

using CFileHdlr = CFileHdlrT<char>;
using CFileHdlrW = CFileHdlrT<wchar_t>;

extern template class CFileHdlrT<char>;
extern template class CFileHdlrT<wchar_t>;
