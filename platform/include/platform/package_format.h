// The installer package of the Linux build: a folder or a tar archive holding PackageInfo,
// Payload/ and Scripts/ (platform/tools/README.md). The one reader of that format, shared by
// the pkgutil and installer stand-ins.
#pragma once

#include <string>
#include <vector>

namespace tavro::package_format {

// The facts of "PackageInfo": lines "identifier=..." and "version=...".
struct PackageInfo {
  std::string identifier;
  std::string version;
};

// An opened package: where it lies and whether it is an archive.
class Package {
 public:
  // Opens a package folder or tar archive (compressed ones too, as tar reads them). False,
  // with a reason in `error`, when the path is missing, is neither, or an archive entry is
  // absolute or climbs out with "..".
  bool Open(const std::string& path, std::string* error);

  // Reads PackageInfo; false when it is missing or lacks the identifier or the version.
  bool ReadInfo(PackageInfo* info, std::string* error) const;

  // Every path in Payload/ as the installed system would see it, in the macOS pkgutil form:
  // "." first, then "./Applications", "./Applications/Tavro", ... (folders and files, sorted).
  std::vector<std::string> PayloadFiles() const;

  // Makes the package's content available as a folder: the package itself when it is one,
  // else the archive unpacked beneath `workDir` (which must exist and be private to the
  // caller). Answers the folder, or empty with a reason in `error`.
  std::string Unpack(const std::string& workDir, std::string* error) const;

  const std::string& path() const { return path_; }
  bool isArchive() const { return archive_; }

 private:
  std::string path_;
  bool archive_ = false;
  std::vector<std::string> entries_;  // relative names without "./", folders with no "/"
  std::string infoMember_;            // the archive's own name of PackageInfo
};

// Parses PackageInfo text.
bool ParsePackageInfo(const std::string& text, PackageInfo* info, std::string* error);

}  // namespace tavro::package_format
