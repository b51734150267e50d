// The installed-drivers report: a first pass that keeps only well-formed driver groups,
// then the toolkit's file-configuration reader for the keys and values.
#include "driverinventory_report.h"

#include <wx/convauto.h>
#include <wx/fileconf.h>
#include <wx/sstream.h>

#include <cwctype>
#include <map>
#include <string>
#include <utility>

#include "platform/shared_folder.h"
#include "foundation/pathtext.h"

namespace tavro::analytics {

namespace {

// The report's bytes as text: a byte-order mark decides, else UTF-8, else Latin-1, so
// that no report turns into nothing for one stray byte.
std::wstring Decode(const std::string& bytes) {
  if (bytes.empty()) return std::wstring();
  wxConvAuto conv(wxFONTENCODING_ISO8859_1);
  size_t length = 0;
  const wxWCharBuffer wide = conv.cMB2WC(bytes.data(), bytes.size(), &length);
  if (wide.data() == nullptr || length == wxCONV_FAILED) return std::wstring();
  return std::wstring(wide.data(), length);
}

// Lines as the reader splits them (line feed, carriage return, or both), each cut at a
// NUL, where the reader's own scan of a line ends too.
std::vector<std::wstring> SplitLines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  std::wstring line;
  bool cut = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c == L'\n' || c == L'\r') {
      if (c == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') ++i;
      lines.push_back(line);
      line.clear();
      cut = false;
    } else if (c == L'\0') {
      cut = true;
    } else if (!cut) {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::wstring TrimLeft(const std::wstring& s) {
  size_t i = 0;
  while (i < s.size() && std::iswspace(static_cast<wint_t>(s[i]))) ++i;
  return s.substr(i);
}

std::wstring Trim(const std::wstring& s) {
  std::wstring t = TrimLeft(s);
  while (!t.empty() && std::iswspace(static_cast<wint_t>(t.back()))) t.pop_back();
  return t;
}

// A group header "[name]" read as the reader reads it: a backslash takes the next
// character as it is, the first other "]" ends the name, anything after it is ignored.
// False for a header without its "]", which the reader ignores.
bool ParseHeader(const std::wstring& line, std::wstring& name) {
  name.clear();
  for (size_t i = 1; i < line.size(); ++i) {
    if (line[i] == L']') return true;
    if (line[i] == L'\\') {
      if (++i >= line.size()) return false;
    }
    name += line[i];
  }
  return false;
}

// The header that the reader reads back as exactly `name`.
std::wstring Header(const std::wstring& name) {
  std::wstring header = L"[";
  for (wchar_t c : name) {
    if (c == L'\\' || c == L']') header += L'\\';
    header += c;
  }
  return header + L"]\n";
}

// Only these keys are read; every other line stays out of the reader, which would stop
// on some of them (an empty key name) instead of ignoring them.
bool IsReadKeyLine(const std::wstring& line) {
  const size_t eq = line.find(L'=');
  if (eq == std::wstring::npos) return false;
  const wxString key(Trim(line.substr(0, eq)));
  return key.IsSameAs(wxS("plugins"), false) || key.IsSameAs(wxS("models"), false);
}

struct Group {
  std::wstring name;
  std::wstring lines;
};

// The report cut down to well-formed groups with acceptable names, each once (the first
// spelling of a name that differs only in case, with the lines of every spelling in
// order), holding only their "plugins" and "models" lines. The reader turns a header
// such as "[../x]" or "[a/b]" into another group's path, so such a group must never
// reach it.
std::wstring Prepare(const std::string& output) {
  std::vector<Group> groups;
  std::map<wxString, size_t> indexByName;  // lower-cased name: the reader ignores case
  Group* current = nullptr;
  for (const std::wstring& raw : SplitLines(Decode(output))) {
    const std::wstring line = TrimLeft(raw);
    if (line.empty() || line[0] == L';' || line[0] == L'#') continue;
    if (line[0] == L'[') {
      std::wstring name;
      if (!ParseHeader(line, name)) continue;  // the reader ignores the line, as here
      if (!IsAcceptableDriverName(wxString(name))) {
        current = nullptr;  // its lines go nowhere
        continue;
      }
      const auto [it, added] = indexByName.emplace(wxString(name).Lower(), groups.size());
      if (added) groups.push_back(Group{name, std::wstring()});
      current = &groups[it->second];
      continue;
    }
    if (current != nullptr && IsReadKeyLine(line)) current->lines += line + L"\n";
  }
  std::wstring text;
  for (const auto& g : groups) text += Header(g.name) + g.lines;
  return text;
}

}  // namespace

bool IsAcceptableDriverName(const wxString& name) {
  if (name.find(wxUniChar(0)) != wxString::npos) return false;
  return tavro::shared_folder::IsPlainFileName(tavro::pathtext::PathToNative(name));
}

bool IsAcceptablePluginPath(const wxString& path) {
  if (path.empty() || path[0] != '/') return false;
  if (path.find(wxUniChar(0)) != wxString::npos) return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == wxString::npos) slash = path.size();
    if (path.substr(start, slash - start) == wxS("..")) return false;
    start = slash + 1;
  }
  return true;
}

std::vector<DriverReportEntry> ReadDriverReport(const std::string& output) {
  std::vector<DriverReportEntry> entries;
  const std::wstring text = Prepare(output);
  if (text.empty()) return entries;

  wxStringInputStream stream{wxString(text)};
  wxFileConfig config(stream, wxConvUTF8);
  // The values are the tool's text: "$NAME" in them must not pull this process's
  // environment (and whatever secret it holds) into a model name that is then reported.
  config.SetExpandEnvVars(false);

  wxString group;
  long cookie = 0;
  std::vector<wxString> names;
  for (bool more = config.GetFirstGroup(group, cookie); more;
       more = config.GetNextGroup(group, cookie))
    names.push_back(group);

  for (const wxString& name : names) {
    if (!IsAcceptableDriverName(name)) continue;
    config.SetPath(wxS("/") + name);
    DriverReportEntry entry;
    entry.name = name;
    config.Read(wxS("plugins"), &entry.plugins, wxString());
    config.Read(wxS("models"), &entry.models, wxString());
    config.SetPath(wxS("/"));
    if (!IsAcceptablePluginPath(entry.plugins)) continue;
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace tavro::analytics
