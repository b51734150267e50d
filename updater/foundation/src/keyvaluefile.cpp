// Reading and atomically rewriting the updater's key=value text files.
#include "foundation/keyvaluefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/convauto.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/atomicfile.h"
#include "platform/text_file.h"
#include "foundation/pathtext.h"

namespace tavro::keyvalue {

namespace {

// The umask without changing it (umask(2) would race with other threads).
mode_t CurrentUmask() {
  // Falls back to 022 when the status file cannot be opened or has no Umask line. The value is
  // read as octal, so a line "Umask:\t0077" gives 077.
  mode_t mask = 022;
  if (FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      if (std::strncmp(line, "Umask:", 6) == 0) {
        mask = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8));
        break;
      }
    }
    std::fclose(f);
  }
  return mask;
}

}  // namespace

ReadResult ReadLines(const wxString& path, std::vector<Line>& lines, size_t limit) {
  // The vector is emptied first, so an empty file and every result other than Ok leave it empty.
  lines.clear();
  std::string bytes;
  switch (tavro::text_file::ReadPlain(pathtext::PathToNative(path), limit, &bytes)) {
    case tavro::text_file::PlainFile::kRead:
      break;
    case tavro::text_file::PlainFile::kMissing:
      return ReadResult::Missing;
    case tavro::text_file::PlainFile::kRefused:
      return ReadResult::Refused;
    case tavro::text_file::PlainFile::kFailed:
      return ReadResult::Unreadable;
  }
  if (bytes.empty()) return ReadResult::Ok;

  wxConvAuto conv;
  wxString text(bytes.data(), conv, bytes.size());
  // Non-empty bytes that decode to an empty string count as a decoding failure.
  if (text.empty()) return ReadResult::Unreadable;

  // Line ends as the toolkit's text files know them: LF, CR LF and a lone CR.
  size_t start = 0;
  const size_t n = text.length();
  // For "a=1\r\nb=2\rc", the CR at index 3 is followed by LF, so the line gets "\r\n" and i skips
  // the LF. The next CR stands alone, which gives {"a=1","\r\n"}, {"b=2","\r"} and {"c",""}.
  for (size_t i = 0; i < n; ++i) {
    wxUniChar c = text[i];
    if (c == '\n' || c == '\r') {
      Line line;
      line.text = text.substr(start, i - start);
      if (c == '\r' && i + 1 < n && text[i + 1] == '\n') {
        line.eol = wxS("\r\n");
        ++i;
      } else {
        line.eol = wxString(c);
      }
      lines.push_back(std::move(line));
      start = i + 1;
    }
  }
  // Text after the last line end becomes a final line with an empty eol. A file that ends in a
  // line end gets no extra empty line.
  if (start < n) lines.push_back(Line{text.substr(start), wxString()});
  return ReadResult::Ok;
}

bool WriteLinesAtomically(const wxString& path, const std::vector<Line>& lines) {
  wxString content;
  // An empty eol is kept only on the last line: {"x",""},{"y","\n"} is written as "x\ny\n".
  for (size_t i = 0; i < lines.size(); ++i) {
    content << lines[i].text;
    if (!lines[i].eol.empty())
      content << lines[i].eol;
    else if (i + 1 < lines.size())
      content << wxS("\n");
  }
  const wxScopedCharBuffer utf8 = content.utf8_str();

  const std::string target = pathtext::PathToNative(path);
  // Never writable by others, whatever the umask: the preferences steer what gets installed.
  mode_t mode = 0644 & ~CurrentUmask();
  struct stat st {};
  // An existing file keeps its permission bits, masked to 0755, which drops write for group and
  // others and the special bits.
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 0755;

  return tavro::atomicfile::ReplaceFile(target, std::string_view(utf8.data(), utf8.length()), mode);
}

bool SplitEntry(const wxString& line, wxString& key, wxString& value) {
  // Only the first "=" splits, so "a=b=c" gives key "a" and value "b=c", and "=x" gives an empty
  // key.
  size_t eq = line.find('=');
  if (eq == wxString::npos) return false;
  key = line.substr(0, eq);
  value = line.substr(eq + 1);
  return true;
}

wxString TrimEnd(const wxString& text) {
  wxString t = text;
  t.Trim(true);
  return t;
}

wxString TrimBoth(const wxString& text) {
  wxString t = text;
  t.Trim(true).Trim(false);
  return t;
}

}  // namespace tavro::keyvalue
