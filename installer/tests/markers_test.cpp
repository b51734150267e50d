// The phase-one marker folder: only a private folder counts, markers never follow links.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "installer/wiz_markers.h"
#include "installer_fixture.h"

namespace tavro::installer::markers {
namespace {

using tavro::testing::ReadFile;
using tavro::testing::TempDir;

// The folder is set to 0700 first, since the table below expects any other mode to make it
// invalid. Create with a payload writes its bytes exactly, so the marker must read back equal to
// the command, trailing NUL included.
TEST(WizardFolder, PrivateFolderTakesMarkers) {
  TempDir temp;
  std::string dir = temp.mkdir("wiz");
  ::chmod(dir.c_str(), 0700);
  WizardFolder folder(dir);
  ASSERT_TRUE(folder.valid()) << folder.error();
  std::string command = "'/x' -S $USER -d 'P'";
  // Pushed separately, because a NUL inside the literal would end the std::string built from it.
  command.push_back('\0');
  EXPECT_TRUE(folder.Create(kJqvDelete, command));
  EXPECT_EQ(ReadFile(dir + "/zuv_wiz_jqv_delete"), command);
  EXPECT_TRUE(folder.Create(kInstall));
  EXPECT_TRUE(folder.Exists(kInstall));
  EXPECT_TRUE(folder.Create(kInstall));  // a marker of an earlier run is replaced
  EXPECT_TRUE(folder.Remove(kInstall));
  EXPECT_FALSE(folder.Exists(kInstall));
}

struct FolderCase {
  const char* name;
  mode_t mode;
  bool link;
  bool valid;
};
class FolderTable : public ::testing::TestWithParam<FolderCase> {};
// Only the path given to WizardFolder changes with `link`; the folder keeps its mode, so the Link
// row, at 0700, is refused for the symlink alone.
TEST_P(FolderTable, OnlyPrivateFoldersAreUsable) {
  TempDir temp;
  std::string dir = temp.mkdir("wiz");
  ::chmod(dir.c_str(), GetParam().mode);
  std::string path = dir;
  if (GetParam().link) {
    path = temp.file("link");
    std::filesystem::create_directory_symlink(dir, path);
  }
  EXPECT_EQ(WizardFolder(path).valid(), GetParam().valid);
}
INSTANTIATE_TEST_SUITE_P(Folders, FolderTable,
                         ::testing::Values(FolderCase{"Private", 0700, false, true},
                                           FolderCase{"GroupReadable", 0750, false, false},
                                           FolderCase{"WorldWritable", 01777, false, false},
                                           FolderCase{"Link", 0700, true, false}),
                         [](const ::testing::TestParamInfo<FolderCase>& i) {
                           // The row's name becomes the test's suffix, so names must be unique and
                           // made of letters, digits and underscores.
                           return i.param.name;
                         });

// The planted symlink points outside the folder: Create must succeed without writing through it
// and leave a plain entry under that name. A name climbing out with .. is refused, and an empty
// path never makes a valid folder.
TEST(WizardFolder, PlantedLinkIsReplacedNotFollowed) {
  TempDir temp;
  std::string dir = temp.mkdir("wiz");
  ::chmod(dir.c_str(), 0700);
  std::string victim = temp.file("victim");
  tavro::testing::WriteFile(victim, "keep");
  std::filesystem::create_symlink(victim, dir + "/" + kFinishFail);
  WizardFolder folder(dir);
  EXPECT_TRUE(folder.Create(kFinishFail));
  EXPECT_EQ(ReadFile(victim), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(dir + "/" + kFinishFail));
  EXPECT_FALSE(folder.Create("../escape"));
  EXPECT_FALSE(WizardFolder("").valid());
}

}  // namespace
}  // namespace tavro::installer::markers
