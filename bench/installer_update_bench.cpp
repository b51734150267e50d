// bench_installer_update: the installer's "update" re-creating 1, 10 and 50 queues of its
// product against a shell loop of the three bare CUPS tools (lpadmin, cupsenable,
// cupsaccept) per queue, on the same private cupsd, in turns. Ours also reads every queue
// (uninstaller, lpstat, libcups), runs the uninstaller and the driver package and rewrites
// each PPD copy; it runs lpadmin per queue and enables the queue and lets it accept jobs
// through libcups. Checked after the runs: the same device lines, every queue enabled and
// accepting.
//
//   bench_installer_update [--rounds N] [--quick] [--corrupt-peer]
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "bench_compare.h"
#include "testsupport/private_cupsd.h"
#include "testsupport/temp_dir.h"

namespace fs = std::filesystem;
using tavro::testing::PrivateCupsd;

namespace {

const char kBench[] = "installer_update";
const std::string kApp = TAVRO_INSTALLER_APP;
const std::string kProgram = kApp + "/Contents/MacOS/Tavro Printer Driver Installer";

// The device lines of lpstat -v, as a set: what both sides must leave behind.
std::set<std::string> Devices(const PrivateCupsd& cupsd) {
  std::set<std::string> lines;
  std::istringstream out(cupsd.RunClient({"lpstat", "-v"}).output);
  std::string line;
  while (std::getline(out, line)) lines.insert(line);
  return lines;
}

// How many lines of a CUPS client's output hold `text`.
int LinesWith(const PrivateCupsd& cupsd, const std::vector<std::string>& client,
              const std::string& text) {
  std::istringstream out(cupsd.RunClient(client).output);
  std::string line;
  int n = 0;
  while (std::getline(out, line)) n += line.find(text) != std::string::npos ? 1 : 0;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  tavro::bench::Options options = tavro::bench::ParseOptions(argc, argv, 3);
  tavro::testing::TempDir temp("tavro-bench-installer");
  PrivateCupsd cupsd;
  if (!cupsd.Start()) {
    std::printf("bench_installer_update: no cupsd (%s), nothing measured\n", cupsd.error().c_str());
    return 0;
  }
  const std::string root = temp.mkdir("root");
  fs::create_directories(root + "/usr/sbin");
  fs::create_symlink(std::string(TAVRO_TOOLS_DIR) + "/installer", root + "/usr/sbin/installer");
  fs::create_directories(root + "/System/Library/CoreServices");
  tavro::testing::WriteFile(root + "/System/Library/CoreServices/SystemVersion.plist",
                            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                            "<key>ProductVersion</key><string>10.15.7</string></dict></plist>\n");
  const std::map<std::string, std::string> env = {{"CUPS_SERVER", cupsd.server()},
                                                  {"CUPS_ENCRYPTION", "Never"},
                                                  {"TAVRO_SYSTEM_ROOT", root},
                                                  {"TMPDIR", temp.mkdir("tmp")},
                                                  {"LANG", "C"},
                                                  {"LANGUAGE", "en_US"}};
  auto installer = [&env](const std::vector<std::string>& items) {
    std::vector<std::string> args{kProgram};
    args.insert(args.end(), items.begin(), items.end());
    return tavro::testing::RunProgram(args, env);
  };
  if (installer({"install"}).exitStatus != 0) tavro::bench::Mismatch(kBench, "install failed");
  const std::string ppd =
      root + "/Library/Printers/PPDs/Contents/Resources/en.lproj/Tavro Press 7 PS US";

  for (int count : options.quick ? std::vector<int>{1} : std::vector<int>{1, 10, 50}) {
    for (int i = 0; i < count; ++i) {
      std::string q = "Q" + std::to_string(i);
      cupsd.AddQueue(q, ppd, "lpd://127.0.0.11/print", {"-D", q});
    }
    const std::set<std::string> before = Devices(cupsd);
    auto ours = [&] {
      auto start = std::chrono::steady_clock::now();
      installer({"update"});
      return tavro::bench::Seconds(start);
    };
    auto peer = [&] {
      std::string script;
      for (int i = 0; i < count; ++i) {
        std::string q = "Q" + std::to_string(i);
        script += "lpadmin -p " + q + " -D " + q + " -v lpd://127.0.0.11/print -P '" + ppd +
                  "' -o printer-is-shared=false && cupsenable " + q + " && cupsaccept " + q +
                  " || exit 1\n";
      }
      auto start = std::chrono::steady_clock::now();
      tavro::testing::RunProgram({"sh", "-c", script}, env);
      return tavro::bench::Seconds(start);
    };
    tavro::bench::Paired times = tavro::bench::Alternate(options.rounds, ours, peer);
    std::set<std::string> after = Devices(cupsd);
    if (options.corruptPeer) after.insert("device for Extra: file:///dev/null");
    tavro::bench::Expect(after == before, kBench, "the queues differ after the runs");
    tavro::bench::Expect(LinesWith(cupsd, {"lpstat", "-a"}, "accepting requests") == count &&
                             LinesWith(cupsd, {"lpstat", "-p"}, "enabled") == count,
                         kBench, "a queue is not enabled and accepting after the runs");
    tavro::bench::Report(kBench, "update re-creating " + std::to_string(count) + " queues", "s",
                         times.ours, times.peer, times.ratio, "sh loop");
  }
  return 0;
}
