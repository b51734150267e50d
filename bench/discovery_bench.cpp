// bench_discovery: one discovery of 1, 10 and 100 simulated print servers (fixtures made
// here, announced by the presence tool by SLP and through an avahi-daemon, all inside a
// network namespace of the benchmark's own), run by the headless probe; its Bonjour pass
// side by side with `avahi-browse -rpt _printer._tcp` resolving the same services.
//
//   bench_discovery [--rounds N] [--quick] [--corrupt-peer]
//
// Checked first, and after every run: the probe lists every server and avahi-browse
// resolves every service. Needs root (namespaces) and avahi-daemon, dbus-daemon and
// avahi-utils; without them it says why and ends with status 0 and no figures.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_compare.h"
#include "bench_guard.h"
#include "platform/process.h"
#include "testsupport/file_util.h"
#include "testsupport/netns.h"
#include "testsupport/private_avahi.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"

namespace {

constexpr char kBench[] = "bench_discovery";
constexpr char kProduct[] = "Tavro Bench";

using tavro::testing::NetNamespace;
using tavro::testing::PrivateAvahi;

std::string Address(int i) { return "127.0.2." + std::to_string(i + 1); }

// The presence tool's process group, ended at exit: a mismatch ends the benchmark through
// std::exit, which runs no destructor, and the tool would outlive it holding its output.
pid_t gPresenceGroup = -1;
void EndPresence() {
  if (gPresenceGroup > 0) ::kill(-gPresenceGroup, SIGTERM);
}

// N servers of kProduct, each announced by SLP and Bonjour, with one virtual printer.
void MakeFixtures(const tavro::testing::TempDir& root, int servers) {
  for (int i = 0; i < servers; ++i) {
    const std::string n = std::to_string(i);
    tavro::testing::WriteFile(
        root.mkdir(Address(i)) + "/server.json",
        "{\"product\": \"" + std::string(kProduct) +
            "\", \"locale\": \"en_US\", \"virtualPrinters\": [\"Bench " + n +
            " print\"], \"presence\": {\"slp\": true, \"bonjour\": true, \"serverName\": "
            "\"bench-" +
            n + "\", \"serviceName\": \"Bench " + n + "\", \"hostName\": \"bench-" + n + "\"}}\n");
  }
}

// Resolved IPv4 services of avahi-browse's parsable output ("=" lines).
int ResolvedServices(const std::string& output) {
  int count = 0;
  size_t at = 0;
  while ((at = output.find("\n=;", at)) != std::string::npos) {
    const size_t end = output.find('\n', at + 1);
    const std::string line = output.substr(at + 1, end - at - 1);
    if (line.find(";IPv4;") != std::string::npos && line.find(";127.0.2.") != std::string::npos) {
      ++count;
    }
    at = end == std::string::npos ? output.size() : end;
  }
  if (output.rfind("=;", 0) == 0) ++count;  // a first line has no line feed before it
  return count;
}

// The number after `label` in `text`, or -1.
double NumberAfter(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  return at == std::string::npos ? -1.0 : std::atof(text.c_str() + at + label.size());
}

}  // namespace

int main(int argc, char** argv) {
  tavro::bench::GuardBenchmark(kBench);
  tavro::bench::Options options = tavro::bench::ParseOptions(argc, argv, 3);
  std::atexit(EndPresence);
  for (const std::string& why : {NetNamespace::Unavailable(), PrivateAvahi::Unavailable()}) {
    if (!why.empty()) {
      std::printf("%s: not run: %s\n", kBench, why.c_str());
      return tavro::bench::kNotRunStatus;
    }
  }
  std::printf("%s: peer avahi-browse -rpt _printer._tcp (avahi-daemon in the namespace)\n", kBench);
  const std::vector<int> sizes =
      options.quick ? std::vector<int>{1, 2} : std::vector<int>{1, 10, 100};
  for (int servers : sizes) {
    tavro::testing::TempDir root("tavro-bench-discovery");
    MakeFixtures(root, servers);
    NetNamespace ns;
    tavro::bench::Expect(ns.Start(), kBench, "namespace: " + ns.error());
    PrivateAvahi avahi;
    tavro::bench::Expect(avahi.StartInNamespace(ns.path()), kBench, "avahi: " + avahi.error());

    tavro::process::Options env;
    env.environment = {"DBUS_SYSTEM_BUS_ADDRESS=" + avahi.busAddress(),
                       "TAVRO_PRINTSERVER_FIXTURES=" + root.path()};
    tavro::process::Child presence;
    tavro::bench::Expect(presence.Start(ns.Command({TAVRO_PRESENCE_TOOL, "--fixtures", root.path(),
                                                    "--interface", "127.0.0.1"}),
                                        env),
                         kBench, "the presence tool did not start");
    gPresenceGroup = presence.pid();

    auto browse = [&] {
      return tavro::process::Run(ns.Command({"avahi-browse", "-rpt", "_printer._tcp"}), env);
    };
    tavro::testing::WaitUntil([&] { return ResolvedServices(browse().output) >= servers; },
                              std::chrono::seconds(60));

    tavro::process::Options probeOptions = env;
    probeOptions.mergeError = true;  // the Bonjour pass's time is in the installer's log
    std::vector<double> fullList;
    auto ours = [&] {
      const auto start = std::chrono::steady_clock::now();
      const tavro::process::Result r = tavro::process::Run(
          ns.Command({TAVRO_DISCOVERY_PROBE, "--product", kProduct}), probeOptions);
      fullList.push_back(tavro::bench::Seconds(start));
      const int rows = static_cast<int>(NumberAfter(r.output, "rows: "));
      tavro::bench::Expect(rows == servers, kBench,
                           "the probe listed " + std::to_string(rows) + " of " +
                               std::to_string(servers) + " servers");
      // Every server was heard by both passes, so the Bonjour pass resolved every service.
      int both = 0;
      for (size_t at = 0; (at = r.output.find("found by: SLP Bonjour\n", at)) != std::string::npos;
           ++at) {
        ++both;
      }
      tavro::bench::Expect(both == servers, kBench,
                           "the Bonjour pass marked " + std::to_string(both) + " of " +
                               std::to_string(servers) + " servers");
      const double bonjour = NumberAfter(r.output, "Bonjour searched ");
      tavro::bench::Expect(bonjour >= 0, kBench, "no Bonjour pass in the probe's log");
      return bonjour;
    };
    auto peer = [&] {
      const auto start = std::chrono::steady_clock::now();
      const tavro::process::Result r = browse();
      const double seconds = tavro::bench::Seconds(start);
      int resolved = ResolvedServices(r.output);
      if (options.corruptPeer) --resolved;
      tavro::bench::Expect(resolved == servers, kBench,
                           "avahi-browse resolved " + std::to_string(resolved) + " of " +
                               std::to_string(servers) + " services");
      return seconds;
    };
    // Both sides agree before any time counts.
    ours();
    peer();
    fullList.clear();
    const tavro::bench::Paired paired = tavro::bench::Alternate(options.rounds, ours, peer);
    presence.Stop(SIGTERM);
    presence.Wait();
    gPresenceGroup = -1;

    const std::string n = std::to_string(servers);
    tavro::bench::Report(kBench, n + " servers: Bonjour pass", "s", paired.ours, paired.peer,
                         paired.ratio, "avahi-browse");
    std::vector<double> fullRatio;
    for (size_t i = 0; i < fullList.size() && i < paired.peer.size(); ++i) {
      fullRatio.push_back(paired.peer[i] / fullList[i]);
    }
    // A user with 100 servers on the network has the full list within 10 s, every time.
    const double slowest = tavro::bench::SpreadOf(fullList).max;
    tavro::bench::Report(kBench, n + " servers: time to the full list", "s", fullList, paired.peer,
                         fullRatio, "avahi-browse",
                         servers == 100
                             ? tavro::bench::Verdict("at most 10 s, every run", slowest <= 10.0,
                                                     tavro::bench::Figure("slowest %.2f s", slowest))
                             : tavro::bench::Target{});
  }
  return 0;
}
