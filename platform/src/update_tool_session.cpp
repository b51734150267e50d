// The session file between the updater and the update tool it starts with rights.
#include "platform/update_tool_session.h"

#include "platform/atomicfile.h"

namespace tavro::update_tool_session {

std::string PathBeside(const std::string& toolPath) {
  const size_t slash = toolPath.rfind('/');
  if (slash == std::string::npos) return {};
  return toolPath.substr(0, slash + 1) + "updatehelper.session";
}

bool IsSessionVariable(const std::string& name) {
  static const char* const kNames[] = {
      "HOME", "DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
      "XDG_RUNTIME_DIR", "LANG", "LANGUAGE",
      // how the user's updater reaches the service
      "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
      "no_proxy", "NO_PROXY", "CURL_CA_BUNDLE"};
  for (const char* n : kNames)
    if (name == n) return true;
  // The program's own settings, by the prefix only it uses.
  if (name.rfind("TAVRO_", 0) == 0 && name.size() > 6) return true;
  return name.rfind("LC_", 0) == 0 && name.size() > 3;
}

namespace {

bool Accepted(const std::string& entry) {
  const size_t eq = entry.find('=');
  return eq != std::string::npos && eq > 0 && entry.size() <= kLongestEntry &&
         IsSessionVariable(entry.substr(0, eq));
}

}  // namespace

std::string TextOf(const char* const* environment) {
  std::string text;
  size_t count = 0;
  for (const char* const* e = environment; e != nullptr && *e != nullptr; ++e) {
    const std::string entry(*e);
    if (count == kMostEntries || !Accepted(entry)) continue;
    text += entry;
    text.push_back('\0');
    ++count;
  }
  return text;
}

std::vector<std::string> EntriesOf(const std::string& text) {
  std::vector<std::string> entries;
  size_t at = 0;
  while (at < text.size() && entries.size() < kMostEntries) {
    size_t end = text.find('\0', at);
    if (end == std::string::npos) break;  // a cut last entry is no entry
    std::string entry = text.substr(at, end - at);
    if (Accepted(entry)) entries.push_back(std::move(entry));
    at = end + 1;
  }
  return entries;
}

bool Write(const std::string& path, const char* const* environment) {
  return !path.empty() && atomicfile::ReplaceFile(path, TextOf(environment), 0600);
}

}  // namespace tavro::update_tool_session
