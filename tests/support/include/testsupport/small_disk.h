// A folder on a small file system of the test's own, as a nearly full startup disk or home.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace tavro::testing {

// `folder` (made when missing) on a tmpfs of `size` ("2m"), mounted in the mount namespace
// the test program runs in as root (tests/support/own_pids.sh makes one), so nothing outside
// sees it; unmounted when it goes. why() says why none could be mounted (not root, no
// namespace of its own), empty when mounted.
class SmallDisk {
 public:
  SmallDisk(const std::string& folder, const char* size) : folder_(folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::string options = std::string("size=") + size + ",mode=0755";
    if (::mount("tavro-small", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
      why_ = std::string("no tmpfs can be mounted here: ") + std::strerror(errno);
  }
  ~SmallDisk() {
    if (why_.empty()) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  const std::string& why() const { return why_; }
  // The same file system with other options ("nr_inodes=300"), what it holds kept; false
  // when they cannot be changed.
  bool Remount(const std::string& options) const {
    return why_.empty() &&
           ::mount("tavro-small", folder_.c_str(), "tmpfs", MS_REMOUNT, options.c_str()) == 0;
  }

 private:
  std::string folder_, why_;
};

// A shell line that fills the file system of `folder` to its last block (with the file
// <folder>/.filler).
inline std::string FillLine(const std::string& folder) {
  return "dd if=/dev/zero of='" + folder + "/.filler' bs=4096 2>/dev/null; sync\n";
}

}  // namespace tavro::testing
