// The driver rollback (rollbackCurrentMacDriver) of a driver tree of about 2,000 files through
// the real privileged path (the system's privilege backend: as root the GNU tools run
// directly), against a shell doing the same work (`mv` the driver aside, `mv` the backup into
// its place, `rm -rf` the replaced driver and the backup's status), in turns in one run. Both
// are timed over the whole: the rollback from its call to its return, which is when it has
// done everything (the checks, the busy test, the moves and the removal; its message is taken
// by a hook), the shell from its start to its end. Setting the state up for each round (a
// fresh backup of the old driver by backUpCurrentMacDriver, the new driver in place, both
// synced to disk as a user's long-installed driver is) is the same for both and not timed.
// Before any time is reported both results are checked against the old driver: every entry's
// kind, bytes, link, mode and modification time (the rolled-back folders are 0555, as the
// backup makes them), and nothing left of the replaced driver, the backup or its status.
//
// Usage: bench_rollback [--rounds N] [--quick] [--corrupt-peer] [<files>]
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "bench_compare.h"
#include "bench_files.h"
#include "foundation/driverbackup.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kBench = "bench_rollback";

// A driver folder as an installed driver looks: the plug-in bundle, PDE folders with many
// small resource files, a link.
void MakeDriver(const std::string& driver, int files, const std::string& tag) {
  const std::string plugin = driver + "/Model (KP).plugin/Contents";
  fs::create_directories(plugin + "/MacOS");
  std::ofstream(plugin + "/MacOS/Model (KP)") << std::string(200000, 'x') << tag;
  std::ofstream(plugin + "/Info.plist") << "<plist>" << tag << "</plist>";
  const int perFolder = 50;
  for (int i = 0; i < files; ++i) {
    std::string folder = driver + "/Resources/group " + std::to_string(i / perFolder) + ".lproj";
    if (i % perFolder == 0) fs::create_directories(folder);
    std::ofstream(folder + "/item" + std::to_string(i) + ".strings")
        << tag << std::string(1000 + (i * 37) % 3000, static_cast<char>('a' + i % 26));
  }
  fs::create_symlink("Resources", driver + "/Current");
}

void Run(const std::vector<std::string>& argv) {
  if (!tavro::process::Run(argv).succeeded()) {
    std::fprintf(stderr, "%s: %s failed\n", kBench, argv[0].c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  tavro::bench::Options options = tavro::bench::ParseOptions(argc, argv, 9);
  int files = options.rest.empty() ? 2000 : std::atoi(options.rest[0].c_str());
  if (options.quick) files = 40;
  if (::geteuid() != 0) {
    std::printf(
        "%s: not run: the backup is given to root, and the privileged path runs the "
        "tools directly only as root (else through pkexec's prompt); run it as root\n",
        kBench);
    return tavro::bench::kNotRunStatus;
  }
  static std::string work = tavro::bench::MakeWorkFolder("tavro-bench-rollback");
  if (work.empty()) return 1;
  std::atexit([] { fs::remove_all(work); });
  ::setenv("TAVRO_SYSTEM_ROOT", (work + "/root").c_str(), 1);
  ::setenv("HOME", (work + "/home").c_str(), 1);
  // The privileged path runs the driver's tools beside the rights keeper, which the updater
  // finds in its bundle's Resources.
  tavro::paths::OverrideResourcesDirectory(TAVRO_UPDATER_RESOURCES);
  const std::string driver = tavro::paths::PrintersDirectory() + "/Tavro/Model";
  const std::string backup = GetDriverBackupDirectory();
  const std::string oldSource = work + "/old";
  const std::string newSource = work + "/new";
  MakeDriver(oldSource, files, "old");
  MakeDriver(newSource, files + 7, "new");
  fs::create_directories(tavro::paths::PrintersDirectory() + "/Tavro");
  const auto wantRolledBack = tavro::bench::TreeSnapshot(oldSource, true);

  Product product;
  product.SetPluginPath(wxString::FromUTF8(driver + "/Model (KP).plugin"));
  tavro::foundation::ScopedMessageBoxHook quiet([](const wxString&, const wxString&) {});

  // The state before a rollback: a complete backup of the old driver, the new one installed,
  // on disk.
  auto setUp = [&] {
    fs::remove_all(driver);
    Run({"cp", "-a", oldSource, driver});
    AuthorizationRef auth = nullptr;
    if (!registerAuthorizations(auth) || !backUpCurrentMacDriver(&product, auth)) {
      tavro::bench::Mismatch(kBench, "the backup before the rollback failed");
    }
    unregisterAuthorizations(auth);
    fs::remove_all(driver);
    Run({"cp", "-a", newSource, driver});
    Run({"sync", "-f", driver});
  };
  // What either side must leave: the old driver in place, nothing else.
  auto check = [&](const char* side) {
    tavro::bench::Expect(tavro::bench::TreeSnapshot(driver, false) == wantRolledBack, kBench,
                         std::string(side) + ": the rolled-back driver differs from the old one");
    tavro::bench::Expect(!fs::exists(driver + "_old"), kBench,
                         std::string(side) + ": the replaced driver stayed");
    tavro::bench::Expect(fs::is_empty(backup), kBench,
                         std::string(side) + ": the backup or its status stayed");
  };
  auto ours = [&] {
    setUp();
    auto start = std::chrono::steady_clock::now();
    bool rolledBack = rollbackCurrentMacDriver(&product);
    double seconds = tavro::bench::Seconds(start);
    tavro::bench::Expect(rolledBack, kBench, "the rollback failed");
    check("ours");
    return seconds;
  };
  auto peer = [&] {
    setUp();
    auto start = std::chrono::steady_clock::now();
    Run({"/bin/sh", "-c",
         "mv -- \"$1\" \"$1_old\" && mv -- \"$2\" \"$1\" && rm -rf -- \"$1_old\" \"$3\"", "sh",
         driver, backup + "/Model", backup + "/RESULT_Model"});
    double seconds = tavro::bench::Seconds(start);
    if (options.corruptPeer)
      std::ofstream(driver + "/Model (KP).plugin/Contents/Info.plist", std::ios::app) << "!";
    check("mv, mv, rm -rf");
    return seconds;
  };
  // One untimed pair first, so both sides are checked before anything is timed.
  ours();
  peer();
  tavro::bench::Paired paired = tavro::bench::Alternate(options.rounds, ours, peer);
  tavro::bench::Report(kBench, "rollback of " + std::to_string(wantRolledBack.size()) + " entries",
                       "s", paired.ours, paired.peer, paired.ratio, "mv, mv, rm -rf");
  return 0;
}
