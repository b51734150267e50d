// bench_pipeline_check: what one more product costs an update check. A whole check
// (UpdateChecker::CheckKlovForUpdate: the product master through the update-service bundle
// and curl, then one bundle query per product) over a product master of 100 products,
// against the same check over a product master of 1 product, in turns in one run, against
// the sample update service on 127.0.0.1. Both results are checked (code, product count,
// every product's version as the catalogue gives it) before any time is reported; the
// figure is (T100 - T1) / 99 per product (target: below 50 ms).
//
// Usage: bench_pipeline_check [--rounds N] [--quick] [--corrupt-peer]
#include <fcntl.h>
#include <unistd.h>
#include <wx/event.h>
#include <wx/init.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_compare.h"
#include "bench_guard.h"
#include "eventids/eventids.h"
#include "pipeline/updatechecker.h"
#include "platform/paths.h"
#include "testsupport/sample_service.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kBench = "bench_pipeline_check";

// Keeps the one result event of a check.
class ResultSink : public wxEvtHandler {
 public:
  ResultSink() { Bind(wxEVT_THREAD, &ResultSink::OnThread, this); }
  void QueueEvent(wxEvent* event) override {
    wxEvtHandler::QueueEvent(event);
    ++queued_;
  }
  bool Take(long* code, UpdateCheckResult* result) {
    // One call handles one queued event.
    for (int n = queued_.exchange(0); n > 0; --n) ProcessPendingEvents();
    if (!seen_) return false;
    *code = code_;
    *result = result_;
    seen_ = false;
    return true;
  }

 private:
  void OnThread(wxThreadEvent& event) {
    if (event.GetId() != ID_UPDATE_CHECK_COMPLETED) return;
    seen_ = true;
    code_ = event.GetExtraLong();
    result_ = event.GetPayload<UpdateCheckResult>();
  }
  std::atomic<int> queued_{0};
  bool seen_ = false;
  long code_ = 0;
  UpdateCheckResult result_;
};

// A catalogue whose product master lists `products` standalone products, each with one
// package of version "2.<n>" in the service's update information.
void WriteCatalogue(const std::string& root, const std::string& baseUrl, int products) {
  fs::create_directories(root + "/updateinfo");
  std::ofstream master(root + "/ProductMaster.xml");
  master << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<products>\n";
  for (int i = 1; i <= products; ++i) {
    const std::string pid = std::to_string(20000000 + i);
    master << "  <product id=\"" << pid << "\" name=\"Product " << i
           << "\"><system_type>client</system_type></product>\n";
    std::ofstream(root + "/updateinfo/" + pid + ".json")
        << "{\"items\": [{\"version\": \"2." << i << "\", \"title\": \"Product " << i
        << "\", \"infoUrl\": \"\", \"action\": \"\", \"md5\": \"00\", \"size\": \"1\","
        << " \"params\": \"\", \"urls\": [\"" << baseUrl << "/pkgs/p" << i << ".pkg\"]}]}\n";
  }
  master << "</products>\n";
  std::ofstream(root + "/updateinfo/10000984.json")
      << "{\"items\": [{\"version\": \"1.0\", \"title\": \"Product master\", \"infoUrl\": \"\","
      << " \"action\": \"\", \"md5\": \"\", \"size\": \"\", \"params\": \"\", \"urls\": [\""
      << baseUrl << "/ProductMaster.xml\"]}]}\n";
}

// "code n v1 v2 ..." of a check's outcome, for the comparison with what the catalogue says.
std::string Summary(long code, const UpdateCheckResult& result) {
  std::string s = std::to_string(code) + " " + std::to_string(result.Products.size());
  for (const Product& p : result.Products) s += " " + p.GetAvailableVersion().utf8_string();
  return s;
}

std::string Expected(int products) {
  std::string s = "0 " + std::to_string(products);
  for (int i = 1; i <= products; ++i) s += " 2." + std::to_string(i);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  tavro::bench::GuardBenchmark(kBench);
  auto options = tavro::bench::ParseOptions(argc, argv, 5);
  wxInitializer init;
  if (!init.IsOk()) return 1;

  tavro::testing::TempDir tmp("tavro-check-bench");
  tavro::testing::ScopedEnv home("HOME", tmp.mkdir("home").c_str());
  tavro::testing::ScopedEnv root("TAVRO_SYSTEM_ROOT", tmp.mkdir("root").c_str());
  fs::create_directories(tmp.path() + "/home/Library/Preferences");
  tavro::paths::OverrideResourcesDirectory(TAVRO_UPDATER_RESOURCES);
  // Every address is on 127.0.0.1: no proxy of the machine may stand between.
  for (const char* name :
       {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    ::unsetenv(name);

  // One service per catalogue, both up for the whole run.
  const int large = options.quick ? 10 : 100;
  struct Side {
    int products;
    std::string catalogue;
    std::unique_ptr<tavro::testing::SampleService> service;
  } sides[2] = {{1, tmp.mkdir("one"), nullptr}, {large, tmp.mkdir("many"), nullptr}};
  for (Side& side : sides) {
    side.service = std::make_unique<tavro::testing::SampleService>(
        TAVRO_UPDATESERVICE_SCRIPT, std::vector<std::string>{"--root", side.catalogue},
        side.catalogue + ".log");
    if (!side.service->Start()) {
      std::fprintf(stderr, "%s: sample service: %s\n", kBench, side.service->error().c_str());
      return 1;
    }
    WriteCatalogue(side.catalogue, side.service->Url(""), side.products);
  }

  auto check = [&](Side& side, std::string* summary) {
    const std::string base = side.service->Url("");
    ::setenv("TAVRO_KLOV_SERVICE", base.c_str(), 1);
    ResultSink sink;
    // The check's log lines echo on standard output: away with them while it runs, so
    // that the figures stay readable.
    std::fflush(stdout);
    const int savedOut = ::dup(1);
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(devNull, 1);
    const auto start = std::chrono::steady_clock::now();
    {
      UpdateChecker checker(&sink);
      checker.CheckKlovForUpdate();
    }
    const double t = tavro::bench::Seconds(start);
    std::fflush(stdout);
    ::dup2(savedOut, 1);
    ::close(savedOut);
    ::close(devNull);
    long code = -99;
    UpdateCheckResult result;
    if (!sink.Take(&code, &result)) code = -99;
    *summary = Summary(code, result);
    return t;
  };

  std::string many, one;
  // A first pair warms the bundle's loading and the service's start-up.
  check(sides[1], &many);
  check(sides[0], &one);
  const auto paired = tavro::bench::Alternate(
      options.rounds, [&] { return check(sides[1], &many); },
      [&] { return check(sides[0], &one); });
  // The services go before any verdict: a mismatch ends the program at once, and a
  // service left running would hold its output open.
  for (Side& side : sides) side.service->Stop();
  if (options.corruptPeer) one += " extra";
  tavro::bench::Expect(many == Expected(large), kBench,
                       "check of " + std::to_string(large) + " products answered: " + many);
  tavro::bench::Expect(one == Expected(1), kBench, "check of 1 product answered: " + one);

  tavro::bench::Report(kBench, "check of " + std::to_string(large) + " vs 1 product", "s",
                       paired.ours, paired.peer, paired.ratio, "1 product");
  std::vector<double> perProduct;
  for (size_t i = 0; i < paired.ours.size(); ++i)
    perProduct.push_back((paired.ours[i] - paired.peer[i]) / (large - 1) * 1000.0);
  const auto spread = tavro::bench::SpreadOf(perProduct);
  std::printf("%-44s %.2f ms (%.2f..%.2f), target below 50 ms\n", "per further product",
              spread.median, spread.min, spread.max);
  // No peer does this work: the row sets the figure against its target.
  tavro::bench::PrintRow(
      kBench, "per further product", "ms", tavro::bench::Figure("%.3f", spread.median), "", "",
      "no peer: (T" + std::to_string(large) + " - T1) / " + std::to_string(large - 1) + " over " +
          std::to_string(perProduct.size()) + " pairs, " +
          tavro::bench::Figure("%.2f", spread.min) + ".." +
          tavro::bench::Figure("%.2f", spread.max) + " ms",
      tavro::bench::Verdict("below 50 ms", spread.median < 50,
                            tavro::bench::Figure("%.2f ms", spread.median)));
  tavro::paths::OverrideResourcesDirectory("");
  return 0;
}
