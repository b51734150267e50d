// bench_installer_update: the installer's "update" re-creating 1, 10 and 50 queues of its
// product against a shell loop of one `lpadmin -p Q ... -E` per queue (adds the queue, enables
// it and lets it accept jobs: what lpadmin, cupsenable and cupsaccept do, in one program), on
// the same private cupsd, in turns, with avahi-daemon on the bus as on a desktop (the bench's
// own, in a network namespace of its own: nothing is announced beyond it). Ours also reads
// every queue (uninstaller, one request to the scheduler), runs the uninstaller and the
// driver package and rewrites each PPD copy; it adds, enables and starts each queue with the
// tools' requests through libcups. The four tool runs an update makes (the driver list, the
// queue report, the removal, the package) are timed on their own in each round as well, next
// to that round's update, and each update less its own round's tool runs is set against the
// peer of that round. Targets: at 10 and 50 queues the update at least 1.5 times the peer's
// speed; at 1 queue everything but the four tool runs under the peer's own time.
// Checked: what the scheduler holds of every queue after ours and after the peer (description,
// device URI, shared, enabled, accepting, make-and-model, the PPD) is the same, and after
// the runs the same device lines, every queue enabled and accepting. --corrupt-peer makes
// the peer leave its queues shared and adds a device line: both checks must fail.
//
//   bench_installer_update [--rounds N] [--quick] [--corrupt-peer] [--no-avahi]
#include <cups/cups.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "bench_compare.h"
#include "bench_guard.h"
#include "testsupport/private_avahi.h"
#include "testsupport/private_cupsd.h"
#include "testsupport/temp_dir.h"

namespace fs = std::filesystem;
using tavro::testing::PrivateCupsd;

namespace {

const char kBench[] = "bench_installer_update";
const std::string kApp = TAVRO_INSTALLER_APP;
const std::string kProgram = kApp + "/Contents/MacOS/Tavro Printer Driver Installer";
const std::string kUninstaller = kApp + "/Contents/MacOS/Tavro Software Uninstaller";
const std::string kPackage = fs::path(kApp).parent_path().string() + "/OSX installer.pkg";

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

// What the scheduler holds of the queues Q0..Q<count-1>, one line each (the attributes that
// lpadmin, cupsenable and cupsaccept set, and the make-and-model), then each queue's PPD.
std::string QueueState(const PrivateCupsd& cupsd, int count) {
  static const char* const kWanted[] = {
      "printer-name",          "printer-info",  "device-uri",
      "printer-is-shared",     "printer-state", "printer-is-accepting-jobs",
      "printer-make-and-model"};
  std::map<std::string, std::string> lines;
  http_t* http = httpConnect2("127.0.0.1", cupsd.port(), nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1,
                              5000, nullptr);
  if (http == nullptr) return "no connection";
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(sizeof kWanted / sizeof kWanted[0]), nullptr, kWanted);
  ipp_t* response = cupsDoRequest(http, request, "/");
  std::string name, line;
  auto flush = [&] {
    if (!name.empty()) lines[name] = line;
    name.clear();
    line.clear();
  };
  for (ipp_attribute_t* a = ippFirstAttribute(response); a != nullptr;
       a = ippNextAttribute(response)) {
    if (ippGetName(a) == nullptr) {
      flush();
      continue;
    }
    if (ippGetGroupTag(a) != IPP_TAG_PRINTER) continue;
    char value[2048];
    ippAttributeString(a, value, sizeof value);
    if (std::string(ippGetName(a)) == "printer-name") name = value;
    line += std::string(ippGetName(a)) + "=" + value + " ";
  }
  flush();
  ippDelete(response);
  httpClose(http);
  std::string state;
  for (int i = 0; i < count; ++i) {
    const std::string q = "Q" + std::to_string(i);
    state += lines.count(q) ? lines[q] + "\n" : q + " missing\n";
    state += cupsd.ReadQueuePpd(q);
  }
  return state;
}

// The first line (split at line feeds and carriage returns) where two texts differ.
std::string FirstDifference(const std::string& ours, const std::string& peer) {
  std::istringstream a(ours), b(peer);
  std::string lineA, lineB;
  while (true) {
    bool moreA = static_cast<bool>(std::getline(a, lineA, '\n'));
    bool moreB = static_cast<bool>(std::getline(b, lineB, '\n'));
    if (!moreA && !moreB) return "none";
    if (lineA != lineB || moreA != moreB) return "ours '" + lineA + "', peer '" + lineB + "'";
  }
}

}  // namespace

int main(int argc, char** argv) {
  tavro::bench::GuardBenchmark(kBench);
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
  std::map<std::string, std::string> env = {{"CUPS_SERVER", cupsd.server()},
                                            {"CUPS_ENCRYPTION", "Never"},
                                            {"TAVRO_SYSTEM_ROOT", root},
                                            {"TMPDIR", temp.mkdir("tmp")},
                                            {"LANG", "C"},
                                            {"LANGUAGE", "en_US"}};
  // A desktop's avahi-daemon, with a printer of its own to browse.
  tavro::testing::PrivateAvahi avahi;
  const bool withAvahi =
      std::find(options.rest.begin(), options.rest.end(), "--no-avahi") == options.rest.end();
  if (withAvahi) {
    if (!avahi.Start()) {
      std::printf("bench_installer_update: no avahi-daemon (%s), nothing measured\n",
                  avahi.error().c_str());
      return 0;
    }
    env["DBUS_SYSTEM_BUS_ADDRESS"] = avahi.busAddress();
  }
  const std::string on = withAvahi ? " (avahi-daemon on the bus)" : " (no avahi-daemon)";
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
    std::string oursState, peerState;  // after the first run of each side
    auto ours = [&] {
      auto start = std::chrono::steady_clock::now();
      installer({"update"});
      double seconds = tavro::bench::Seconds(start);
      if (oursState.empty()) oursState = QueueState(cupsd, count);
      return seconds;
    };
    auto peer = [&] {
      std::string script;
      for (int i = 0; i < count; ++i) {
        std::string q = "Q" + std::to_string(i);
        script += "lpadmin -p " + q + " -D " + q + " -v lpd://127.0.0.11/print -P '" + ppd +
                  "' -o printer-is-shared=" + (options.corruptPeer ? "true" : "false") +
                  " -E || exit 1\n";
      }
      auto start = std::chrono::steady_clock::now();
      tavro::testing::RunProgram({"sh", "-c", script}, env);
      double seconds = tavro::bench::Seconds(start);
      if (peerState.empty()) peerState = QueueState(cupsd, count);
      return seconds;
    };
    // The four tool runs of an update, as it makes them: the driver list, the queue report,
    // the removal of the product's driver, the package.
    std::vector<double> toolTimes;
    auto runTools = [&] {
      auto start = std::chrono::steady_clock::now();
      for (const char* form : {"-getInstalledDrivers", "-getInstalledPrinters"}) {
        tavro::testing::RunProgram({kUninstaller, "-S", "\"$USER\"", form}, env);
      }
      tavro::testing::RunProgram({kUninstaller, "-S", "\"$USER\"", "-d", "Tavro Press 7 PS US"},
                                 env);
      tavro::testing::RunProgram(
          {root + "/usr/sbin/installer", "-allow", "-verboseR", "-pkg", kPackage, "-target", "/"},
          env);
      toolTimes.push_back(tavro::bench::Seconds(start));
    };
    tavro::bench::Paired times = tavro::bench::Alternate(options.rounds, ours, [&] {
      runTools();
      return peer();
    });
    tavro::bench::Expect(oursState == peerState, kBench,
                         "the scheduler holds other queues after ours than after the peer: " +
                             FirstDifference(oursState, peerState));
    std::set<std::string> after = Devices(cupsd);
    if (options.corruptPeer) after.insert("device for Extra: file:///dev/null");
    tavro::bench::Expect(after == before, kBench, "the queues differ after the runs");
    tavro::bench::Expect(LinesWith(cupsd, {"lpstat", "-a"}, "accepting requests") == count &&
                             LinesWith(cupsd, {"lpstat", "-p"}, "enabled") == count,
                         kBench, "a queue is not enabled and accepting after the runs");
    const std::string what = "update re-creating " + std::to_string(count) + " queues";
    // At 10 queues and more the update as a whole is held to 1.5 times the peer's speed; at 1
    // queue the update's own tool runs outweigh one lpadmin, so there only the rest is judged.
    tavro::bench::Report(kBench, what + on, "s", times.ours, times.peer, times.ratio, "lpadmin -E",
                         count >= 10 ? tavro::bench::RatioAtLeast(times.ratio, 1.5)
                                     : tavro::bench::Target{});
    // The split: each update less the tool runs of its own round (run beside it, under the
    // same load), against that round's peer. A round whose tool runs alone took as long as
    // its whole update says nothing of the rest: it is left out and counted.
    std::vector<double> rest, restPeer, restRatio;
    int without = 0;
    for (size_t r = 0; r < times.ours.size() && r < toolTimes.size(); ++r) {
      const double left = times.ours[r] - toolTimes[r];
      std::printf("  %s, round %zu: update %.4g s, its four tool runs %.4g s, the rest %.4g s\n",
                  what.c_str(), r + 1, times.ours[r], toolTimes[r], left);
      if (left <= 0) {
        ++without;
        continue;
      }
      rest.push_back(left);
      restPeer.push_back(times.peer[r]);
      restRatio.push_back(times.peer[r] / left);
    }
    // At 1 queue: everything the update does besides its four tool runs, under the peer's own
    // time (ratio above 1).
    const std::string restTarget = "the rest under the peer's time (ratio above 1.00)";
    if (rest.empty()) {
      std::printf("  %s: no round whose update outlasted its tool runs; no split\n", what.c_str());
      if (count == 1)
        tavro::bench::PrintRow(kBench, what + " less its four tool runs" + on, "s", "", "", "",
                               "lpadmin -E",
                               {restTarget, "not judged (no round whose update outlasted its "
                                            "tool runs)"});
      continue;
    }
    const double restMedian = tavro::bench::SpreadOf(restRatio).median;
    tavro::bench::Report(kBench,
                         what + " less its four tool runs" + on +
                             (without > 0 ? " (" + std::to_string(without) +
                                                " rounds left out: tools outlasted the update)"
                                          : std::string()),
                         "s", rest, restPeer, restRatio, "lpadmin -E",
                         count == 1 ? tavro::bench::Verdict(restTarget, restMedian > 1.0,
                                                            tavro::bench::Figure("%.3f", restMedian))
                                    : tavro::bench::Target{});
  }
  return 0;
}
