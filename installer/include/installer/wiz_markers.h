// The phase-one marker files shared with the driver package's scripts. They keep their
// names ("zuv_wiz_install", ...) inside a private folder that the package's scripts pass in
// TAVRO_WIZ_DIR: a name in the shared /tmp would let any user plant or pre-empt them.
#pragma once

#include <string>

namespace tavro::installer::markers {

inline constexpr const char* kJqvDelete = "zuv_wiz_jqv_delete";
inline constexpr const char* kInstall = "zuv_wiz_install";
inline constexpr const char* kInstallDone = "zuv_wiz_install_done";
inline constexpr const char* kInstallDriverOnly = "zuv_wiz_install_drvr_only";
inline constexpr const char* kFinishSuccess = "zuv_wiz_finish_success";
inline constexpr const char* kFinishFail = "zuv_wiz_finish_fail";

// The environment variable that names the folder.
inline constexpr const char* kFolderVariable = "TAVRO_WIZ_DIR";

class WizardFolder {
 public:
  // Opens the folder without following a link. It is usable only when it is a folder owned
  // by root or by this process's user that nobody else may enter (no group or other bits).
  explicit WizardFolder(const std::string& path);
  // The folder named by TAVRO_WIZ_DIR; not valid when the variable is unset or empty.
  static WizardFolder FromEnvironment();
  ~WizardFolder();
  WizardFolder(WizardFolder&& other) noexcept;
  WizardFolder& operator=(WizardFolder&&) = delete;
  WizardFolder(const WizardFolder&) = delete;
  WizardFolder& operator=(const WizardFolder&) = delete;

  bool valid() const { return fd_ >= 0; }
  // Why the folder is not valid (empty when it is).
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }

  // Creates the marker `name` with `content` as a new file (O_CREAT|O_EXCL|O_NOFOLLOW
  // through the folder's descriptor); an entry of that name from an earlier run is removed
  // first (the entry itself, never what a link names). False when the folder is not valid
  // or the file cannot be made.
  bool Create(const std::string& name, const std::string& content = {});
  // True when `name` is a regular file in the folder (a link does not count).
  bool Exists(const std::string& name) const;
  // Removes the entry `name`; false when it cannot be removed (errno set).
  bool Remove(const std::string& name);

 private:
  std::string path_;
  std::string error_;
  int fd_ = -1;
};

}  // namespace tavro::installer::markers
