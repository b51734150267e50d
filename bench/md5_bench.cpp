// bench_md5: the platform's MD5 of a 1 GiB file against md5sum of the same file, page cache
// warm, in turns in one run; the two hashes must agree before any time is reported.
//   bench_md5 [--rounds N] [--quick] [--corrupt-peer] [folder]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_compare.h"
#include "bench_files.h"
#include "platform/md5.h"
#include "platform/process.h"

namespace {

constexpr const char* kBench = "bench_md5";

}  // namespace

int main(int argc, char** argv) {
  auto options = tavro::bench::ParseOptions(argc, argv, 5);
  // An empty TMPDIR counts as unset.
  const char* base = std::getenv("TMPDIR");
  std::string dir =
      options.rest.empty() ? std::string(base && *base ? base : "/tmp") : options.rest[0];
  dir += "/tavro-md5-bench-XXXXXX";
  // mkdtemp writes the made name over the XXXXXX in dir's own buffer.
  if (::mkdtemp(dir.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string file = dir + "/payload.bin";
  // 16 MiB with --quick, otherwise 1 GiB.
  const size_t bytes = options.quick ? (size_t{16} << 20) : (size_t{1} << 30);
  if (!tavro::bench::MakeRandomFile(file, bytes, 1)) {
    std::perror("write");
    return 1;
  }

  std::string ours, peer;
  auto runOurs = [&] {
    const auto start = std::chrono::steady_clock::now();
    ours = tavro::md5::OfFile(file).value_or("");
    return tavro::bench::Seconds(start);
  };
  auto runPeer = [&] {
    const auto start = std::chrono::steady_clock::now();
    const auto r = tavro::process::Run({"md5sum", file});
    const double t = tavro::bench::Seconds(start);
    // The first 32 characters are md5sum's hex digest. A failed run leaves peer empty.
    peer = r.succeeded() ? r.output.substr(0, 32) : std::string();
    return t;
  };
  // Warm the page cache: both sides then read from memory.
  runOurs();
  runPeer();
  // Flips the first hex digit, '0' to '1' and anything else to '0', to show that a mismatch is
  // caught.
  if (options.corruptPeer) peer[0] = peer[0] == '0' ? '1' : '0';
  tavro::bench::Expect(!ours.empty() && ours == peer, kBench,
                       "hash " + ours + " vs md5sum " + peer);

  const auto paired = tavro::bench::Alternate(options.rounds, runOurs, runPeer);
  // Every turn overwrites ours and peer, so this checks the last pair.
  tavro::bench::Expect(ours == peer, kBench, "hash changed during the run");
  std::remove(file.c_str());
  ::rmdir(dir.c_str());

  const double mib = static_cast<double>(bytes) / (1 << 20);
  // Best means fastest, the minimum time. At 1024 MiB in 2.0 s that is 512 MiB/s.
  double bestOurs = 1e9, bestPeer = 1e9;
  for (double t : paired.ours) bestOurs = std::min(bestOurs, t);
  for (double t : paired.peer) bestPeer = std::min(bestPeer, t);
  std::printf(
      "%.0f MiB, page cache warm, %d pairs; best: ours %.3f s (%.0f MiB/s), md5sum %.3f s "
      "(%.0f MiB/s); best ours/md5sum time %.3f\n",
      mib, options.rounds, bestOurs, mib / bestOurs, bestPeer, mib / bestPeer, bestOurs / bestPeer);
  // Uses RatioAtLeast with 0.91 as the bound on the paired ratios.
  tavro::bench::Report(kBench, "MD5 of a file", "MiB/s", tavro::bench::Rates(mib, paired.ours),
                       tavro::bench::Rates(mib, paired.peer), paired.ratio, "md5sum",
                       tavro::bench::RatioAtLeast(paired.ratio, 0.91));
  return 0;
}
