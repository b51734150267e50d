// The driver backup an install takes (BackUpDriverBeforeInstall) of a driver of many small
// files, through the real privileged path (the system's privilege backend: as root the GNU
// tools run directly), against the backup's road of 1e2214f as a command sequence: `cp -R
// --preserve=mode,timestamps` of the driver, the copy's folders made 0555, and every file and
// folder of the copy synced with `find <copy> -depth ( -type f -o -type d ) -exec /bin/sync {}
// +`. In turns in one run. Timed: the backup from its call to its return, whatever it does
// to put its copy on disk (the checks, the copy, its sync, its status and record, the swap),
// and the sequence from its start to its end. Before each run, untimed and the same for both:
// the backup folder emptied and the file system synced, so neither side pays for the other's
// writes. Before any time is reported both copies are checked against the driver: every
// entry's kind, bytes, link, mode (the folders 0555) and modification time; ours also has its
// status.
//
// Usage: bench_backup [--rounds N] [--quick] [--corrupt-peer] [<files>]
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
#include "platform/driver_guard.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kBench = "bench_backup";

// A driver folder of many small files, as the maker's drivers are: the plug-in bundle and
// localised resources of a few hundred bytes to a few kilobytes, fifty to a folder.
void MakeDriver(const std::string& driver, int files) {
  const std::string plugin = driver + "/Model (KP).plugin/Contents";
  fs::create_directories(plugin + "/MacOS");
  std::ofstream(plugin + "/MacOS/Model (KP)") << std::string(200000, 'x');
  std::ofstream(plugin + "/Info.plist")
      << "<plist><dict><key>CFBundleVersion</key><string>6.3.0</string></dict></plist>";
  const int perFolder = 50;
  for (int i = 0; i < files; ++i) {
    std::string folder = driver + "/Resources/group " + std::to_string(i / perFolder) + ".lproj";
    if (i % perFolder == 0) fs::create_directories(folder);
    std::ofstream(folder + "/item" + std::to_string(i) + ".strings")
        << std::string(100 + (i * 37) % 2000, static_cast<char>('a' + i % 26));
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
  tavro::bench::Options options = tavro::bench::ParseOptions(argc, argv, 5);
  int files = options.rest.empty() ? 10000 : std::atoi(options.rest[0].c_str());
  if (options.quick) files = 60;
  if (::geteuid() != 0) {
    std::printf(
        "%s: not run: the backup is given to root, and the privileged path runs the "
        "tools directly only as root (else through pkexec's prompt); run it as root\n",
        kBench);
    return tavro::bench::kNotRunStatus;
  }
  static std::string work = tavro::bench::MakeWorkFolder("tavro-bench-backup");
  if (work.empty()) return 1;
  std::atexit([] { fs::remove_all(work); });
  ::setenv("TAVRO_SYSTEM_ROOT", (work + "/root").c_str(), 1);
  ::setenv("HOME", (work + "/home").c_str(), 1);
  // The privileged path runs the driver's tools beside the rights keeper, which the updater
  // finds in its bundle's Resources.
  tavro::paths::OverrideResourcesDirectory(TAVRO_UPDATER_RESOURCES);
  const std::string driver = tavro::paths::PrintersDirectory() + "/Tavro/Model";
  const std::string backup = GetDriverBackupDirectory();
  const std::string copy = backup + "/Model";
  MakeDriver(driver, files);
  fs::create_directories(tavro::paths::SystemApplicationSupportDirectory() + "/Tavro");
  Run({"sync", "-f", driver});
  const auto wantBackedUp = tavro::bench::TreeSnapshot(driver, true);

  Product product;
  product.SetPluginPath(wxString::FromUTF8(driver + "/Model (KP).plugin"));

  // Both sides start from an empty backup folder with nothing of it left unwritten.
  auto setUp = [&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(backup, ec)) fs::remove_all(e.path());
    Run({"sync", "-f", work});
  };
  auto check = [&](const char* side) {
    tavro::bench::Expect(tavro::bench::TreeSnapshot(copy, false) == wantBackedUp, kBench,
                         std::string(side) + ": the backup differs from the driver");
  };
  auto ours = [&] {
    setUp();
    // The install holds the driver guard across its backup.
    tavro::driver_guard::Guard guard = tavro::driver_guard::TryTake();
    AuthorizationRef auth = nullptr;
    if (!guard.held() || !registerAuthorizations(auth))
      tavro::bench::Mismatch(kBench, "no driver guard or no rights for the backup");
    auto start = std::chrono::steady_clock::now();
    const bool backedUp = BackUpDriverBeforeInstall(&product, auth);
    double seconds = tavro::bench::Seconds(start);
    tavro::bench::Expect(backedUp, kBench, "the backup failed");
    tavro::bench::Expect(GetDriverBackupStatus(wxS("Model")), kBench, "the backup has no status");
    // The install it was taken for succeeds: its record goes.
    KeepDriverInstall(&product, auth);
    unregisterAuthorizations(auth);
    check("ours");
    return seconds;
  };
  auto peer = [&] {
    setUp();
    auto start = std::chrono::steady_clock::now();
    Run({"/bin/cp", "-R", "--preserve=mode,timestamps", driver, copy});
    Run({"/usr/bin/find", copy, "-mindepth", "1", "-type", "d", "-exec", "/bin/chmod", "0555", "{}",
         "+"});
    Run({"/usr/bin/find", copy, "-depth", "(", "-type", "f", "-o", "-type", "d", ")", "-exec",
         "/bin/sync", "{}", "+"});
    double seconds = tavro::bench::Seconds(start);
    if (options.corruptPeer) {
      const std::string info = copy + "/Model (KP).plugin/Contents/Info.plist";
      ::chmod(info.c_str(), 0644);
      std::ofstream(info, std::ios::app) << "!";
    }
    check("cp -R, per-file sync");
    return seconds;
  };
  // One untimed pair first, so both sides are checked before anything is timed.
  ours();
  peer();
  tavro::bench::Paired paired = tavro::bench::Alternate(options.rounds, ours, peer);
  tavro::bench::Report(kBench, "backup of " + std::to_string(wantBackedUp.size()) + " entries", "s",
                       paired.ours, paired.peer, paired.ratio, "cp -R, per-file sync");
  return 0;
}
