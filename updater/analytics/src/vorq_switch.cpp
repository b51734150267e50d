// The updater's own reads and writes of the usage switch file.
#include "analytics/vorq_switch.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "foundation/wzmconstants.h"
#include "foundation/wzmlogger.h"
#include "platform/paths.h"
#include "platform/shared_folder.h"

namespace {

// Looked up inside the install folder and passed to SharedFolder as a name relative to it.
constexpr const char* kSwitchFileName = "wxWidgets.conf.json";
// The switch file is a line; this bounds what a planted file can make us read.
constexpr size_t kMaxSwitchBytes = 1 << 20;

// The install folder under the system-wide application support directory.
std::string InstallDir() { return tavro::paths::SystemApplicationSupportDirectory() + "/zuvVORQ"; }

}  // namespace

wxString GetZuvVorqInstallDir() { return wxString::FromUTF8(InstallDir()); }

// Turning off with no file present writes nothing. An existing file must first be readable through
// the shared folder within kMaxSwitchBytes; if it is not, this is only logged and the file is left
// alone. Otherwise the whole file is replaced by one line with mode 0644.
void ToggleZUVVorqAnalyticsFlag(bool on) {
  const wxString folderPath = GetZuvVorqInstallDir();
  if (folderPath.empty()) return;
  tavro::shared_folder::SharedFolder folder(std::string(folderPath.fn_str()));
  if (!folder.valid()) return;
  const std::string path =
      std::string((folderPath + ZUV_PATH_SEPARATOR + kSwitchFileName).fn_str());
  struct stat st;
  // lstat does not follow links, so a link at this path counts as an existing file.
  const bool exists = lstat(path.c_str(), &st) == 0;
  if (!exists && !on) return;
  if (exists) {
    std::string ignored;
    if (!folder.ReadWholeFile(kSwitchFileName, kMaxSwitchBytes, &ignored)) {
      WriteLog("Failed to open wxWidgets.conf.json file", WZMLogger::WZM_LOG_INFO);
      return;
    }
  }
  const std::string line = on ? "{\"enabled\":true}\n" : "{\"enabled\":false}\n";
  folder.ReplaceFile(kSwitchFileName, line, 0644);
}

// True when any line contains both "enabled" and "true". An empty folder path, a missing file or
// an unreadable file gives false.
bool GetZUVVorqAnalyticsFlag() {
  const wxString folderPath = GetZuvVorqInstallDir();
  if (folderPath.empty()) return false;
  tavro::shared_folder::SharedFolder folder(std::string(folderPath.fn_str()));
  std::string content;
  if (!folder.ReadWholeFile(kSwitchFileName, kMaxSwitchBytes, &content)) return false;
  size_t start = 0;
  // The <= test makes a last line without a line feed count too. Empty content is read as one
  // empty line.
  while (start <= content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    const std::string_view line(content.data() + start, end - start);
    if (line.find("enabled") != std::string_view::npos &&
        line.find("true") != std::string_view::npos) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

// Installed means a regular file named zuvVORQ inside the install folder. stat follows links here.
bool CheckIfZuvVorqInstalled() {
  const std::string folder = InstallDir();
  struct stat st;
  return stat((folder + "/zuvVORQ").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
