// bench_download: ZUDownloader's transfer of a 512 MiB package from the sample update
// service on 127.0.0.1 against `curl -o` of the same address, in turns in one run, and the
// package check (size and MD5) against md5sum of the same file. Both downloaded files must
// be the catalogue's bytes, and both digests the catalogue's, before any time is reported.
//   bench_download [--rounds N] [--quick] [--corrupt-peer] [folder]
#include <fcntl.h>
#include <unistd.h>
#include <wx/init.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_compare.h"
#include "bench_guard.h"
#include "bench_files.h"
#include "eventids/eventids.h"
#include "pipeline/packagecheck.h"
#include "pipeline/zudownloader.h"
#include "platform/md5.h"
#include "platform/process.h"
#include "testsupport/sample_service.h"

namespace {

// The bench's name, given to the guard, to every report row and to the mismatch exit.
constexpr const char* kBench = "bench_download";

// The main window's place: the progress events are counted and dropped.
class CountingHandler : public wxEvtHandler {
 public:
  // Each queued event is owned and deleted here, so none reaches a window. Only the download
  // thread's update id is counted, and the count is printed with the results.
  void QueueEvent(wxEvent* event) override {
    if (event->GetId() == ID_DOWNLOAD_THREAD_UPDATE) ++progressEvents;
    delete event;
  }
  long progressEvents = 0;
};

// md5sum prints the 32-character hex digest before the file name, so the first 32 characters are
// the digest. A failed run gives an empty string.
std::string Md5sum(const std::string& path) {
  const auto r = tavro::process::Run({"md5sum", path});
  return r.succeeded() ? r.output.substr(0, 32) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  tavro::bench::GuardBenchmark(kBench);
  auto options = tavro::bench::ParseOptions(argc, argv, 5);
  wxInitializer toolkit;
  if (!toolkit.IsOk()) {
    std::fprintf(stderr, "bench_download: the toolkit does not start\n");
    return 1;
  }
  // Straight to 127.0.0.1 for both sides, whatever proxy the environment names.
  for (const char* name :
       {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
    ::unsetenv(name);

  // The folder is the first leftover argument, else TMPDIR when it is set and non-empty, else
  // /tmp.
  const char* base = std::getenv("TMPDIR");
  std::string dir =
      options.rest.empty() ? std::string(base && *base ? base : "/tmp") : options.rest[0];
  dir += "/tavro-download-bench-XXXXXX";
  // mkdtemp replaces the six X's in place, so from here on dir names the folder it created.
  if (::mkdtemp(dir.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  std::filesystem::create_directories(dir + "/catalogue/pkgs");
  std::filesystem::create_directories(dir + "/ours");
  std::filesystem::create_directories(dir + "/peer");
  const std::string source = dir + "/catalogue/pkgs/package.dmg";
  // With --quick the package is 4 << 20 = 4194304 bytes; otherwise it is 512 << 20 = 536870912
  // bytes.
  const size_t bytes = options.quick ? (size_t{4} << 20) : (size_t{512} << 20);
  if (!tavro::bench::MakeRandomFile(source, bytes, 7)) {
    std::perror("write");
    return 1;
  }
  // This digest, taken in-process from the source, is the reference for every later check of
  // either side.
  const std::string sourceMd5 = tavro::md5::OfFile(source).value_or("");

  // Nothing below changes status, so a run that reaches the end returns 0. Failures leave through
  // the early returns or through expect.
  int status = 0;
  {
    // The block ends the service's lifetime before its root and log folder is removed at the end
    // of main.
    tavro::testing::SampleService service(TAVRO_UPDATESERVICE_SCRIPT,
                                          {"--root", dir + "/catalogue"}, dir + "/service.log");
    if (!service.Start()) {
      std::fprintf(stderr, "bench_download: %s\n", service.error().c_str());
      std::filesystem::remove_all(dir);
      return 1;
    }
    const std::string url = service.Url("/pkgs/package.dmg");
    const std::string oursFile = dir + "/ours/package.dmg";
    const std::string peerFile = dir + "/peer/package.dmg";

    CountingHandler handler;
    Product product;
    product.SetButtonId(1);
    // The size goes in as decimal text, for example "4194304" with --quick. It is the same value
    // passed to DownloadPackage and held by VerifyPackageFile's product.
    product.SetPkgSize(wxString::Format(wxS("%zu"), bytes));
    product.SetMd5Signature(wxString::FromUTF8(sourceMd5.c_str()));
    // The -100 start values are non-zero, so the status check fails unless a run has stored its
    // own result.
    int oursResult = -100;
    int peerResult = -100;

    auto runOurs = [&] {
      // Removing the file first makes every round write the package anew rather than find it in
      // place.
      std::remove(oursFile.c_str());
      // The worker's transfer, on this thread: the thread start is not what is measured.
      auto* downloader = new ZUDownloader(&handler, &product);
      const auto start = std::chrono::steady_clock::now();
      downloader->DownloadPackage(wxString::FromUTF8(url.c_str()),
                                  wxString::FromUTF8(oursFile.c_str()), product.GetPkgSize());
      const double t = tavro::bench::Seconds(start);
      oursResult = downloader->GetResult();
      delete downloader;
      return t;
    };
    auto runPeer = [&] {
      std::remove(peerFile.c_str());
      tavro::process::Options quiet;
      quiet.captureError = true;  // curl's meter, as ours reads it
      const auto start = std::chrono::steady_clock::now();
      // -q skips any curlrc and -f turns an HTTP error into a non-zero exit. The timed span
      // includes starting the curl process.
      const auto r = tavro::process::Run({"curl", "-q", "-f", "-o", peerFile, url}, quiet);
      const double t = tavro::bench::Seconds(start);
      peerResult = r.exitCode();
      return t;
    };
    bool oursVerified = false;
    std::string peerDigest;
    auto verifyOurs = [&] {
      const auto start = std::chrono::steady_clock::now();
      oursVerified =
          tavro::pipeline::VerifyPackageFile(wxString::FromUTF8(oursFile.c_str()), product);
      return tavro::bench::Seconds(start);
    };
    auto verifyPeer = [&] {
      const auto start = std::chrono::steady_clock::now();
      // The peer's check is a whole md5sum process, timed from its start.
      peerDigest = Md5sum(peerFile);
      return tavro::bench::Seconds(start);
    };

    // A mismatch ends the program: the service and the folder go first.
    auto expect = [&](bool same, const std::string& what) {
      if (same) return;
      service.Stop();
      std::filesystem::remove_all(dir);
      tavro::bench::Mismatch(kBench, what);
    };

    // One round of each first: both must have fetched the catalogue's bytes.
    runOurs();
    runPeer();
    verifyOurs();
    verifyPeer();
    // --corrupt-peer flips the digest's first character ('0' becomes '1', anything else becomes
    // '0'), so the digest check below must fail.
    if (options.corruptPeer) peerDigest[0] = peerDigest[0] == '0' ? '1' : '0';
    expect(oursResult == 0 && peerResult == 0, "transfer status ours " +
                                                   std::to_string(oursResult) + ", curl " +
                                                   std::to_string(peerResult));
    // Our file is judged twice: by the package check against the product, and by an independent
    // MD5 of the downloaded file.
    expect(oursVerified && tavro::md5::OfFile(oursFile).value_or("") == sourceMd5,
           "our file is not the catalogue's package");
    expect(peerDigest == sourceMd5,
           "curl's file hashes to " + peerDigest + ", the catalogue's to " + sourceMd5);

    const auto transfer = tavro::bench::Alternate(options.rounds, runOurs, runPeer);
    // Every run overwrites the statuses, so only the last round of each side is seen here.
    expect(oursResult == 0 && peerResult == 0, "a timed transfer failed");
    const auto check = tavro::bench::Alternate(options.rounds, verifyOurs, verifyPeer);
    // The same holds for the check: only the last oursVerified and peerDigest remain.
    expect(oursVerified && peerDigest == sourceMd5, "a timed check disagreed");

    // For example, 536870912 / 1048576 gives 512.0 MiB.
    const double mib = static_cast<double>(bytes) / (1 << 20);
    std::vector<double> timeRatio;
    for (size_t i = 0; i < transfer.ours.size(); ++i)
      timeRatio.push_back(transfer.ours[i] / transfer.peer[i]);
    const auto spread = tavro::bench::SpreadOf(timeRatio);
    std::printf(
        "\n%.0f MiB from the sample update service on 127.0.0.1, %d pairs, %ld progress "
        "events; ours/curl transfer time median %.3f (%.3f..%.3f), target at most 1.10\n",
        mib, options.rounds, handler.progressEvents, spread.median, spread.min, spread.max);
    tavro::bench::Report(kBench, "transfer of a package", "MiB/s",
                         tavro::bench::Rates(mib, transfer.ours),
                         tavro::bench::Rates(mib, transfer.peer), transfer.ratio, "curl -o",
                         tavro::bench::RatioAtLeast(transfer.ratio, 0.91));
    // The check rows carry no target.
    tavro::bench::Report(kBench, "check of size and MD5", "MiB/s",
                         tavro::bench::Rates(mib, check.ours), tavro::bench::Rates(mib, check.peer),
                         check.ratio, "md5sum");
  }
  std::filesystem::remove_all(dir);
  return status;
}
