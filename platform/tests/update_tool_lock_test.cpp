// The update tool's lock in an Applications folder that others than root may write: what
// stands at the lock's name is judged on what was opened, and root takes only its own.
#include "platform/update_tool_lock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using tavro::testing::TempDir;

// The owner given to folders and planted entries so that they belong to a user other than root.
constexpr uid_t kNobody = 65534;

// Every kind of folder is crossed with every entry planted at the lock's name; only an empty name
// may yield a lock.
TEST(UpdateToolLock, RootTakesOnlyItsOwnLockWhereOthersMayWriteTable) {
  // chown to another owner works only as root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders to other owners";
  const struct {
    const char* folder;
    uid_t owner;
    mode_t mode;
  } folders[] = {{"a group's", 0, 0775}, {"a plain owner's", kNobody, 0755}};
  const struct {
    const char* name;
    // What another put at the lock's name, given the lock's path and a folder of root's.
    std::function<void(const std::string& lock, const std::string& roots)> put;
    // Whether TryTake must succeed for this entry.
    bool taken;
  } atTheName[] = {
      {"nothing: the lock is made root's", [](const std::string&, const std::string&) {}, true},
      {"a link to a folder of root's",
       [](const std::string& lock, const std::string& roots) {
         // A link to a folder of root's: taking the lock through it would hand root's folder over.
         fs::create_directory_symlink(roots, lock);
       },
       false},
      {"a link to a name in a folder of root's",
       [](const std::string& lock, const std::string& roots) {
         fs::create_symlink(roots + "/made", lock);
       },
       false},
      {"a closed folder of another user's",
       [](const std::string& lock, const std::string&) {
         fs::create_directory(lock);
         // A folder closed to others and owned by another user; root could enter it but must not
         // take it as its own.
         ASSERT_EQ(::chmod(lock.c_str(), 0700), 0);
         ASSERT_EQ(::chown(lock.c_str(), kNobody, kNobody), 0);
       },
       false},
  };
  for (const auto& f : folders) {
    for (const auto& a : atTheName) {
      SCOPED_TRACE(std::string(f.folder) + ", " + a.name);
      TempDir dir;
      const std::string apps = dir.mkdir("Applications");
      const std::string installed = dir.mkdir("Applications/Foo.app");
      const std::string roots = dir.mkdir("roots");
      // Only root can write here, so anything found in it afterwards was made through a planted
      // link.
      ASSERT_EQ(::chmod(roots.c_str(), 0700), 0);
      const std::string lock = tavro::update_tool_lock::LockPath(installed);
      // The entry is planted while root still owns Applications; ownership and mode are given
      // afterwards.
      a.put(lock, roots);
      ASSERT_EQ(::chown(apps.c_str(), f.owner, kNobody), 0);
      ASSERT_EQ(::chmod(apps.c_str(), f.mode), 0);

      std::string why;
      // Starting true proves that TryTake clears busy when it fails for a reason other than
      // another holder.
      bool busy = true;
      const tavro::update_tool_lock::Lock taken =
          tavro::update_tool_lock::TryTake(installed, &why, &busy);
      EXPECT_EQ(taken.held(), a.taken) << why;
      EXPECT_FALSE(busy);
      EXPECT_TRUE(fs::is_empty(roots)) << "something was made through the link";
      struct stat st {};
      // lstat inspects the name itself, never a link's target.
      ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
      if (a.taken) {
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        // A taken lock is a folder of root's with mode exactly 0700.
        EXPECT_EQ(st.st_mode & 07777, 0700u);
      } else {
        // Every refusal must say why.
        EXPECT_FALSE(why.empty());
      }
    }
  }
}

}  // namespace
