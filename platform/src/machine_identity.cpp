// Machine identifier from machine-id; default browser from xdg-settings.
#include "platform/machine_identity.h"

#include <cctype>
#include <fstream>

#include "platform/paths.h"
#include "platform/process.h"

namespace tavro::machine_identity {

// Takes the first line of the mapped machine-id file and strips trailing CR and spaces. It
// requires exactly 32 hex digits and returns them uppercased, with hyphens after digits 8, 12, 16
// and 20, in the 8-4-4-4-12 form. Any failure gives an empty string.
std::string MachineUuid() {
  std::ifstream in(paths::MapPath("/etc/machine-id"));
  std::string id;
  if (!in || !std::getline(in, id)) return {};
  while (!id.empty() && (id.back() == '\r' || id.back() == ' ')) id.pop_back();
  if (id.size() != 32) return {};
  std::string uuid;
  for (size_t i = 0; i < id.size(); ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(id[i]))) return {};
    if (i == 8 || i == 12 || i == 16 || i == 20) uuid += '-';
    uuid += static_cast<char>(std::toupper(static_cast<unsigned char>(id[i])));
  }
  return uuid;
}

// Uses the command's first output line, trims trailing whitespace and drops a ".desktop" suffix,
// so "firefox.desktop" gives "firefox". A failed command gives an empty string.
std::string DefaultBrowserName() {
  process::Result r = process::Run({"xdg-settings", "get", "default-web-browser"});
  if (!r.succeeded()) return {};
  std::string name = r.output.substr(0, r.output.find('\n'));
  while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
  constexpr const char kSuffix[] = ".desktop";
  constexpr size_t kSuffixLen = sizeof kSuffix - 1;
  if (name.size() >= kSuffixLen && name.compare(name.size() - kSuffixLen, kSuffixLen, kSuffix) == 0)
    name.resize(name.size() - kSuffixLen);
  return name;
}

}  // namespace tavro::machine_identity
