// The hdiutil stand-in on one system root shared by several users and root: whoever comes
// first, every user's attach is recorded where no other user can remove or forge it, the
// records are never made through a link another user put on the way, the earlier versions'
// list still detaches what it names, and a volume is private at every moment of its attach.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "testsupport/as_nobody.h"
#include "testsupport/file_util.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"

namespace {

namespace fs = std::filesystem;
using tavro::testing::ReadFile;
using tavro::testing::TempDir;
using tavro::testing::WriteFile;

const std::string kHdiutil = std::string(TAVRO_TOOLS_DIR) + "/hdiutil";
constexpr uid_t kNobody = 65534;
constexpr uid_t kOther = 1001;  // a second plain user, with no entry in the user database

// argv run as `uid` with that uid's group and no other (root: as it is).
std::vector<std::string> As(uid_t uid, std::vector<std::string> argv) {
  if (uid == 0) return argv;
  return tavro::testing::AsUser(uid, uid, std::move(argv));
}

// Who owns `path` (not followed); -1 when nothing is there.
long OwnerOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_uid) : -1;
}

// The record files beneath the run folder, whoever's, and in whichever folder.
std::vector<std::string> Records(const std::string& run) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(run, ec); !ec && it != fs::end(it);
       it.increment(ec))
    if (it->path().extension() == ".mount") found.push_back(it->path().string());
  return found;
}

class HdiutilUsers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "other users' runs need root to become them";
    ASSERT_EQ(::chmod(temp_.path().c_str(), 0755), 0);
    fs::create_directories(temp_.file("stage/content/sub"));
    ASSERT_TRUE(WriteFile(temp_.file("stage/content/sub/file.txt"), "payload"));
    image_ = temp_.file("image.dmg");
    ASSERT_TRUE(tavro::process::Run({"tar", "-cf", image_, "-C", temp_.file("stage"), "content"})
                    .succeeded());
    ASSERT_EQ(::chmod(image_.c_str(), 0644), 0);
  }

  // A system root whose run folder and Volumes are root's and open to every user's runs
  // (sticky, as /run/lock and /tmp are).
  std::string MakeRoot(const std::string& name) const {
    const std::string root = temp_.mkdir(name);
    fs::create_directories(root + "/private/var/run");
    fs::create_directories(root + "/Volumes");
    for (const char* folder : {"", "/private", "/private/var"})
      EXPECT_EQ(::chmod((root + folder).c_str(), 0755), 0);
    EXPECT_EQ(::chmod((root + "/private/var/run").c_str(), 01777), 0);
    EXPECT_EQ(::chmod((root + "/Volumes").c_str(), 01777), 0);
    return root;
  }

  static tavro::process::Result Hdiutil(uid_t uid, const std::string& root,
                                        const std::vector<std::string>& args,
                                        const std::vector<std::string>& environment = {}) {
    std::vector<std::string> argv{kHdiutil};
    argv.insert(argv.end(), args.begin(), args.end());
    tavro::process::Options options;
    options.captureError = true;
    options.environment = {"TAVRO_SYSTEM_ROOT=" + root};
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    return tavro::process::Run(As(uid, argv), options);
  }
  // The exit status of each run, in turn.
  static std::string Statuses(uid_t uid, const std::string& root,
                              const std::vector<std::vector<std::string>>& runs) {
    std::string statuses;
    for (const auto& args : runs) statuses += std::to_string(Hdiutil(uid, root, args).exitCode());
    return statuses;
  }
  // What the shell text printed, run as `uid`.
  static std::string Shell(uid_t uid, const std::string& text) {
    tavro::process::Options options;
    options.captureError = true;
    return tavro::process::Run(As(uid, {"/bin/sh", "-c", text}), options).output;
  }

  TempDir temp_;
  std::string image_;
};

// Two plain users in both orders, then root; and root first: each user's attach is recorded
// wherever the first made the records, no plain user takes, mounts over, removes or moves what
// another recorded, each detaches their own, root anyone's.
TEST_F(HdiutilUsers, EveryUserAndRootAttachInAnyOrderTable) {
  const std::vector<std::vector<uid_t>> orders = {
      {kNobody, kOther, 0}, {kOther, kNobody, 0}, {0, kNobody, kOther}};
  int n = 0;
  for (const std::vector<uid_t>& order : orders) {
    std::string trace;
    for (uid_t uid : order) trace += std::to_string(uid) + " ";
    SCOPED_TRACE("in turn: " + trace);
    const std::string root = MakeRoot("root" + std::to_string(n++));
    const std::string run = root + "/private/var/run", volumes = root + "/Volumes";
    auto own = [&](uid_t uid) { return volumes + "/own" + std::to_string(uid); };
    auto left = [&](uid_t uid) { return volumes + "/left" + std::to_string(uid); };

    // Each attaches two volumes and detaches neither yet.
    for (uid_t uid : order) {
      EXPECT_EQ(Statuses(uid, root,
                         {{"attach", image_, "-mountpoint", own(uid)},
                          {"attach", image_, "-mountpoint", left(uid)}}),
                "00")
          << "user " << uid;
      EXPECT_EQ(ReadFile(own(uid) + "/content/sub/file.txt"), "payload") << "user " << uid;
      EXPECT_EQ(OwnerOf(own(uid)), static_cast<long>(uid));
    }
    // A plain user can neither detach another's volume nor mount over it, nor remove, move
    // or rewrite another's record or the folder that holds it.
    for (uid_t uid : order) {
      if (uid == 0) continue;
      for (uid_t other : order) {
        if (other == uid) continue;
        EXPECT_EQ(Statuses(uid, root,
                           {{"detach", own(other)}, {"attach", image_, "-mountpoint", own(other)}}),
                  "11")
            << "user " << uid << " at " << other << "'s";
      }
      const std::string me = std::to_string(uid);
      EXPECT_EQ(Shell(uid, "cd '" + run +
                               "' || exit\n"
                               "for f in $(find . -name '*.mount' ! -user " +
                               me +
                               " 2>/dev/null); do\n"
                               "  rm -f \"$f\" 2>/dev/null && echo \"removed $f\"\n"
                               "  mv \"$f\" \"$f.x\" 2>/dev/null && echo \"moved $f\"\n"
                               "  (printf x > \"$f\") 2>/dev/null && echo \"rewrote $f\"\n"
                               "done\n"
                               "for d in $(find . -mindepth 1 -maxdepth 1 ! -user " +
                               me +
                               "); do\n"
                               "  mv \"$d\" \"$d.x\" 2>/dev/null && echo \"moved $d\"\n"
                               "done\n"),
                "")
          << "user " << uid;
    }
    EXPECT_EQ(Records(run).size(), 2 * order.size());
    // Each detaches their own; root what is left, whoever attached it.
    for (uid_t uid : order) {
      EXPECT_EQ(Statuses(uid, root, {{"detach", own(uid)}}), "0") << "user " << uid;
      EXPECT_FALSE(fs::exists(own(uid)));
    }
    for (uid_t uid : order) {
      EXPECT_EQ(Statuses(0, root, {{"detach", left(uid)}}), "0") << "user " << uid << "'s";
      EXPECT_FALSE(fs::exists(left(uid)));
    }
    EXPECT_TRUE(Records(run).empty());
    // And each attaches again as freely.
    for (uid_t uid : order) {
      EXPECT_EQ(
          Statuses(uid, root, {{"attach", image_, "-mountpoint", own(uid)}, {"detach", own(uid)}}),
          "00")
          << "user " << uid;
    }
  }
}

// A shared records folder that a plain user made (as an earlier version let the first user do)
// serves the others too, and root takes it back: its maker no longer removes what others
// record in it.
TEST_F(HdiutilUsers, ARecordsFolderAPlainUserMadeServesEveryoneAndIsTakenBackByRoot) {
  const std::string root = MakeRoot("root");
  const std::string shared = root + "/private/var/run/hdiutil.mounts";
  fs::create_directory(shared);
  ASSERT_EQ(::chown(shared.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const std::string nobodys = root + "/Volumes/nobody", others = root + "/Volumes/other";
  EXPECT_EQ(Statuses(kNobody, root, {{"attach", image_, "-mountpoint", nobodys}}), "0");
  EXPECT_EQ(Statuses(kOther, root, {{"attach", image_, "-mountpoint", others}}), "0");
  const std::string rootsVolume = root + "/Volumes/root";
  EXPECT_EQ(Statuses(0, root, {{"attach", image_, "-mountpoint", rootsVolume}}), "0");
  EXPECT_EQ(OwnerOf(shared), 0) << "root's from root's first run on";
  // Its maker can no longer remove anything of root's or the other user's.
  EXPECT_EQ(Shell(kNobody, "for f in $(find '" + root +
                               "/private/var/run' -name '*.mount' ! -user 65534); do\n"
                               "  rm -f \"$f\" 2>/dev/null && echo \"removed $f\"\n"
                               "done\n"),
            "");
  EXPECT_EQ(Statuses(kNobody, root, {{"detach", nobodys}}), "0");
  EXPECT_EQ(Statuses(kOther, root, {{"detach", others}}), "0");
  EXPECT_EQ(Statuses(0, root, {{"detach", rootsVolume}}), "0");
  EXPECT_TRUE(Records(root + "/private/var/run").empty());
}

// Root's attach in a system root where another user put a link on the way to the run folder
// makes nothing where the link leads; root's own link in a folder of root's (as /var/run leads
// to /run) is followed.
TEST_F(HdiutilUsers, ALinkOnTheWayToTheRecordsIsNeverMadeIntoTable) {
  struct Case {
    const char* name;
    const char* link;  // beneath the system root
    uid_t linkOwner;
    int status;
  };
  const std::vector<Case> cases = {
      {"another user's private", "private", kOther, 1},
      {"another user's private/var", "private/var", kNobody, 1},
      {"root's own private", "private", 0, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string root = temp_.mkdir("root" + std::to_string(n));
    const std::string elsewhere = temp_.mkdir("elsewhere" + std::to_string(n++));
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    fs::create_directories(root + "/" + c.link);
    fs::remove(root + "/" + c.link);
    fs::create_directory_symlink(elsewhere, root + "/" + c.link);
    ASSERT_EQ(::lchown((root + "/" + c.link).c_str(), c.linkOwner, c.linkOwner), 0);
    const std::string mp = root + "/Volumes/v";
    tavro::process::Result attach = Hdiutil(0, root, {"attach", image_, "-mountpoint", mp});
    EXPECT_EQ(attach.exitCode(), c.status) << attach.error;
    if (c.status != 0) {
      EXPECT_TRUE(fs::is_empty(elsewhere)) << "made where the link leads";
      EXPECT_FALSE(fs::exists(mp));
    } else {
      EXPECT_EQ(Records(elsewhere).size(), 1u);
      EXPECT_EQ(Statuses(0, root, {{"detach", mp}}), "0");
    }
  }
}

// A volume recorded only in the earlier versions' list is detached by its own user (the list's
// entry dropped from a list of theirs) and by root, never by another user, and never through a
// list another user wrote.
TEST_F(HdiutilUsers, AVolumeInTheEarlierListIsDetachedByItsOwnUserTable) {
  struct Case {
    const char* name;
    uid_t listOwner, mountOwner, detacher;
    int status;
    bool dropped;  // the entry left the list
  };
  const std::vector<Case> cases = {
      {"its user, from their own list", kNobody, kNobody, kNobody, 0, true},
      {"root, from that user's list", kNobody, kNobody, 0, 0, false},
      {"root, from root's list", 0, kNobody, 0, 0, true},
      {"another user", kNobody, kNobody, kOther, 1, false},
      {"its user, from another user's list", kOther, kNobody, kNobody, 1, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string root = MakeRoot("root" + std::to_string(n++));
    const std::string mp = root + "/Volumes/zuv_WZMPackage";
    const std::string kept = root + "/Volumes/kept";
    const std::string list = root + "/private/var/run/hdiutil.attached";
    fs::create_directories(mp + "/Tavro Driver Updater.app/Contents");
    ASSERT_TRUE(WriteFile(mp + "/Tavro Driver Updater.app/Contents/version", "1.3"));
    ASSERT_TRUE(
        tavro::process::Run({"chown", "-R", std::to_string(c.mountOwner), "--", mp}).succeeded());
    ASSERT_EQ(::chmod(mp.c_str(), 0700), 0);
    ASSERT_TRUE(WriteFile(list, kept + "\n" + mp + "\n"));
    ASSERT_EQ(::chown(list.c_str(), c.listOwner, c.listOwner), 0);
    ASSERT_EQ(::chmod(list.c_str(), 0600), 0);

    tavro::process::Result detach = Hdiutil(c.detacher, root, {"detach", mp});
    EXPECT_EQ(detach.exitCode(), c.status) << detach.error;
    EXPECT_EQ(fs::exists(mp), c.status != 0);
    EXPECT_EQ(ReadFile(list), c.dropped ? kept + "\n" : kept + "\n" + mp + "\n");
    // Detached, the name serves its user's next attach.
    if (c.status == 0) {
      EXPECT_EQ(
          Statuses(c.mountOwner, root, {{"attach", image_, "-mountpoint", mp}, {"detach", mp}}),
          "00");
    }
  }
}

// Root's attach of an image whose own "." is 0777, under umask 000: while the volume is being
// made (held right after tar has extracted it, when tar has given its folder the image's mode),
// another user finds no folder of it to write in or to move the package out of; the volume
// arrives at its mount point whole, private, and as the image had it.
TEST_F(HdiutilUsers, AVolumeIsNeverOpenToAnotherUserWhileItIsAttached) {
  const std::string root = MakeRoot("root");
  const std::string stage = temp_.mkdir("open");
  fs::create_directories(stage + "/pkg/Scripts");
  ASSERT_TRUE(WriteFile(stage + "/pkg/PackageInfo", "identifier=com.tavro.driver\n"));
  ASSERT_TRUE(WriteFile(stage + "/pkg/Scripts/preinstall", "#!/bin/sh\nexit 0\n"));
  ASSERT_EQ(::chmod(stage.c_str(), 0777), 0);
  const std::string image = temp_.file("open.dmg");
  ASSERT_TRUE(tavro::process::Run({"tar", "-cf", image, "-C", stage, "."}).succeeded());

  // A tar that stops once it has extracted, until the test lets it go on.
  const std::string bin = temp_.mkdir("bin");
  const std::string held = temp_.file("held");
  ASSERT_TRUE(WriteFile(bin + "/tar",
                        "#!/bin/sh\n/usr/bin/tar \"$@\"; status=$?\n"
                        "case \"$1\" in -x*) : > '" +
                            held +
                            "'\n"
                            "  while [ -e '" +
                            held +
                            "' ]; do sleep 0.02; done;; esac\n"
                            "exit $status\n"));
  ASSERT_EQ(::chmod((bin + "/tar").c_str(), 0755), 0);

  const std::string mp = root + "/Volumes/Tavro Printer Driver";
  tavro::process::Options options;
  options.mergeError = true;
  options.environment = {"TAVRO_SYSTEM_ROOT=" + root,
                         "PATH=" + bin + ":" + std::string(std::getenv("PATH"))};
  tavro::process::Child attach;
  const mode_t umask = ::umask(0);
  const bool started = attach.Start({kHdiutil, "attach", image, "-mountpoint", mp}, options);
  ::umask(umask);
  ASSERT_TRUE(started);
  ASSERT_TRUE(
      tavro::testing::WaitUntil([&] { return fs::exists(held); }, tavro::testing::kSignBound));
  const std::string tried =
      Shell(kNobody, "find '" + root +
                         "/Volumes' -mindepth 1 -type d 2>/dev/null | while IFS= read -r d; do\n"
                         "  (: > \"$d/planted\") 2>/dev/null && echo \"wrote in $d\"\n"
                         "  [ -d \"$d/pkg\" ] && mv \"$d/pkg\" \"$d/pkg.old\" 2>/dev/null && "
                         "echo \"moved $d/pkg\"\n"
                         "done\n");
  fs::remove(held);
  std::string said;
  const int status = attach.Wait(&said);
  EXPECT_EQ(tried, "") << "another user's hand in the volume while it was made";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
  struct stat st {};
  ASSERT_EQ(::lstat(mp.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(ReadFile(mp + "/pkg/Scripts/preinstall"), "#!/bin/sh\nexit 0\n");
  EXPECT_EQ(ReadFile(mp + "/pkg/PackageInfo"), "identifier=com.tavro.driver\n");
  EXPECT_FALSE(fs::exists(mp + "/planted"));
  EXPECT_FALSE(fs::exists(mp + "/pkg.old"));
  // Nothing of the attach's own is left beside the volume.
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(root + "/Volumes"))
    beside.push_back(e.path().filename().string());
  EXPECT_EQ(beside, std::vector<std::string>{"Tavro Printer Driver"});
  EXPECT_EQ(Statuses(0, root, {{"detach", mp}}), "0");
}

}  // namespace
