// The room a driver patch is judged to take, against what the copies really take of small
// file systems of the test's own.
#include "patchroom.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "testsupport/file_util.h"
#include "testsupport/small_disk.h"
#include "testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using tavro::pipeline::CopyCost;
using tavro::pipeline::CostOfCopy;
using tavro::pipeline::CostOfListing;
using tavro::pipeline::JudgePatchRoom;
using tavro::pipeline::ListImage;
using tavro::pipeline::PatchRoom;
using tavro::pipeline::RoomAt;
using tavro::testing::SmallDisk;
using tavro::testing::TempDir;
using tavro::testing::WriteFile;

void MakeFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  ASSERT_TRUE(WriteFile(path, text)) << path;
}

// What the file system of `folder` has free: bytes, and entries.
CopyCost FreeOn(const std::string& folder) {
  struct statvfs fs {};
  EXPECT_EQ(::statvfs(folder.c_str(), &fs), 0) << folder;
  return {static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize,
          static_cast<unsigned long long>(fs.f_favail)};
}

// Fills the file system of `folder` but for `leave` bytes.
void FillLeaving(const std::string& folder, unsigned long long leave) {
  ASSERT_TRUE(tavro::process::Run({"sh", "-c", tavro::testing::FillLine(folder)}).succeeded());
  const std::string filler = folder + "/.filler";
  ASSERT_GE(fs::file_size(filler), leave) << "the disk holds less than " << leave << " bytes";
  fs::resize_file(filler, fs::file_size(filler) - leave);
}

// The trees a driver holds, each copied as the backup copies it onto an empty small disk:
// what the copy took is never more than the count, and the count is at most a block per entry
// more (a folder or a link may take none). A count of the files' bytes misses the blocks of
// small files; one that follows a link counts what the link names.
TEST(PatchRoom, CountCoversWhatTheBackupsCopyTakesTable) {
  if (::geteuid() != 0) GTEST_SKIP() << "a small file system is mounted as root only";
  struct Case {
    const char* name;
    std::function<void(const std::string& tree)> make;
  };
  const std::vector<Case> cases = {
      {"many small files",
       [](const std::string& tree) {
         for (int i = 0; i < 300; ++i)
           MakeFile(tree + "/Resources/group" + std::to_string(i / 100) + "/item" +
                        std::to_string(i) + ".strings",
                    std::string(100, 's'));
       }},
      {"a large file, an empty one, one of a block and one a byte over",
       [](const std::string& tree) {
         MakeFile(tree + "/MacOS/driver", std::string(700 * 1024 + 3, 'x'));
         MakeFile(tree + "/empty", "");
         MakeFile(tree + "/block", std::string(4096, 'b'));
         MakeFile(tree + "/over", std::string(4097, 'o'));
       }},
      {"deep folders",
       [](const std::string& tree) {
         std::string folder = tree;
         for (int i = 0; i < 40; ++i) {
           folder += "/d" + std::to_string(i);
           MakeFile(folder + "/f", "1");
         }
       }},
      {"links, one to a big folder outside, and a named pipe",
       [](const std::string& tree) {
         MakeFile(tree + "/Resources/a", "a");
         fs::create_symlink("Resources", tree + "/Current");
         fs::create_symlink(std::string(200, 'n'), tree + "/long");
         MakeFile(tree + "/../Outside/big", std::string(2 << 20, 'o'));
         fs::create_symlink(tree + "/../Outside", tree + "/outside");
         ASSERT_EQ(::mkfifo((tree + "/pipe").c_str(), 0600), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    const std::string tree = temp.mkdir("Tavro");
    ASSERT_NO_FATAL_FAILURE(c.make(tree));
    SmallDisk disk(temp.mkdir("disk"), "4m");
    if (!disk.why().empty()) GTEST_SKIP() << disk.why();
    const std::string target = temp.path() + "/disk";
    const std::optional<tavro::pipeline::Room> room = RoomAt(target + "/Backup/.Tavro.partial");
    ASSERT_TRUE(room.has_value());
    const CopyCost counted = CostOfCopy(tree, room->blockSize);

    const CopyCost before = FreeOn(target);
    ASSERT_TRUE(
        tavro::process::Run({"/bin/cp", "-R", "--preserve=mode,timestamps", tree, target + "/copy"})
            .succeeded());
    const CopyCost after = FreeOn(target);
    const CopyCost taken{before.bytes - after.bytes, before.entries - after.entries};
    EXPECT_GE(counted.bytes, taken.bytes);
    EXPECT_GE(counted.entries, taken.entries);
    EXPECT_LE(counted.bytes, taken.bytes + counted.entries * room->blockSize);
    EXPECT_LE(counted.entries, taken.entries);
  }
}

// A disk image, plain or compressed, counted from its listing before anything is extracted:
// as many entries and blocks as the tree it was made of takes, small files a block each,
// whatever the image's own size. What is no archive cannot be listed.
TEST(PatchRoom, AnImagesListingCountsWhatItsTreeTakesTable) {
  TempDir temp;
  const std::string tree = temp.mkdir("stage/patch.pkg");
  MakeFile(tree + "/PackageInfo", "identifier=com.zuv.driver.patch\nversion=6.3.2\n");
  for (int i = 0; i < 40; ++i)
    MakeFile(tree + "/Payload/Library/Printers/Tavro/item" + std::to_string(i), "s");
  MakeFile(tree + "/Payload/Library/Printers/Tavro/Resources.bin", std::string(10000, 'r'));
  MakeFile(tree + "/Payload/Library/Printers/Tavro/empty", "");
  fs::create_symlink("Resources.bin", tree + "/Payload/Library/Printers/Tavro/link");
  const unsigned long long kBlock = 4096;
  const CopyCost onDisk = CostOfCopy(tree, kBlock);
  // The top folder, PackageInfo, 4 folders of the payload, 40 + 3 entries in the last.
  ASSERT_EQ(onDisk.entries, 49u);
  for (const char* compression : {"", "-z"}) {
    SCOPED_TRACE(*compression ? compression : "plain");
    const std::string image = temp.file(std::string("patch") + compression + ".dmg");
    std::vector<std::string> tar = {"tar", "-cf", image, "-C", temp.file("stage"), "patch.pkg"};
    if (*compression) tar.insert(tar.begin() + 1, compression);
    ASSERT_TRUE(tavro::process::Run(tar).succeeded());
    const auto listed = ListImage(image);
    ASSERT_TRUE(listed.has_value());
    const CopyCost counted = CostOfListing(*listed, kBlock);
    EXPECT_EQ(counted.entries, onDisk.entries);
    EXPECT_EQ(counted.bytes, onDisk.bytes);
    EXPECT_GT(counted.bytes, fs::file_size(image));
  }
  MakeFile(temp.file("not.dmg"), "no archive at all");
  EXPECT_FALSE(ListImage(temp.file("not.dmg")).has_value());
}

// Where each copy goes: the backup onto the backup folder's disk, the payload beside the
// driver, both together only where they share a disk. A backup folder not made yet is judged
// on the disk of the nearest folder above it.
TEST(PatchRoom, EachCopyIsJudgedOnTheDiskItGoesToTable) {
  if (::geteuid() != 0) GTEST_SKIP() << "a small file system is mounted as root only";
  struct Case {
    const char* name;
    bool backupBesideTheDriver;                 // the backup folder on the driver's disk
    unsigned long long driverFree, backupFree;  // bytes left free on each disk
    PatchRoom verdict;
  };
  // The driver takes about 200 kB, the payload 300 kB.
  const unsigned long long kB = 1024;
  const std::vector<Case> cases = {
      {"one disk: each fits, both do not", true, 400 * kB, 0, PatchRoom::NoRoomForPayload},
      {"one disk: both fit", true, 600 * kB, 0, PatchRoom::Fits},
      {"one disk: the backup alone does not fit", true, 150 * kB, 0, PatchRoom::NoRoomForBackup},
      {"two disks: each fits its own", false, 400 * kB, 300 * kB, PatchRoom::Fits},
      {"two disks: the backup's is too small", false, 700 * kB, 150 * kB,
       PatchRoom::NoRoomForBackup},
      {"two disks: the driver's is too small for the payload", false, 250 * kB, 900 * kB,
       PatchRoom::NoRoomForPayload},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    const std::string library = temp.mkdir("Library");
    SmallDisk driverDisk(library, "1m");
    if (!driverDisk.why().empty()) GTEST_SKIP() << driverDisk.why();
    const std::string driver = library + "/Printers/Tavro";
    MakeFile(driver + "/TavroPDE.plugin/Contents/MacOS/driver", std::string(180 * 1024, 'd'));
    for (int i = 0; i < 4; ++i)
      MakeFile(driver + "/Resources/item" + std::to_string(i), std::string(10, 'r'));
    std::unique_ptr<SmallDisk> backupDisk;
    std::string support = library + "/Application Support";
    if (!c.backupBesideTheDriver) {
      support = temp.mkdir("Support");
      backupDisk = std::make_unique<SmallDisk>(support, "1m");
      ASSERT_NO_FATAL_FAILURE(FillLeaving(support, c.backupFree));
    }
    ASSERT_NO_FATAL_FAILURE(FillLeaving(library, c.driverFree));
    EXPECT_EQ(
        JudgePatchRoom(driver, support + "/ZUV/Tavro Driver Updater/Backup", {{S_IFREG, 300 * kB}}),
        c.verdict);
  }
}

}  // namespace
