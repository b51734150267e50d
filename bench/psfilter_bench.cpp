// tavrocupsfilter against `cat` on two generated jobs: the usual one (about 5.5 KB
// a page, 100,000 pages, > 512 MiB) and one of many small pages (about 100 bytes
// each). Both programs run as processes, in turns, two ways:
//   pipe       the job arrives on standard input through a pipe and the output
//              leaves through a pipe, as cupsd connects the filters of a job;
//   /dev/null  the job is a file named on the command line (cat: its argument),
//              the output goes to /dev/null.
// Before any time is reported, one run of each program is read back whole: cat's
// output must be the job, the filter's output without its inserted "%%ZU" lines
// must be the job without the deleted feature block, with one text before and
// one after every page. Every timed run must give the byte count of that run.
//
// Then the filter against itself: a job of "%%BeginDocument" lines never ended
// against a job of the same size of begin and end pairs (16 MiB each), both to
// /dev/null, in turns; each must come out as it went in.
//
// Usage: bench_psfilter [--rounds N] [--quick] [--corrupt-peer]
//                       [<path of tavrocupsfilter>] [<pages of the big job>]
//                       [<MiB of the embedded-document jobs>]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_compare.h"
#include "platform/paths.h"
#include "platform/plist.h"

namespace fs = std::filesystem;
using tavro::bench::Expect;

namespace {

constexpr const char* kBench = "bench_psfilter";
constexpr char kDeletedBlock[] =
    "%%BeginFeature: *Duplex DuplexNoTumble\n<</Duplex true>> setpagedevice\n%%EndFeature";

// 64-bit FNV-1a, fed in pieces.
struct Hash {
  std::uint64_t h = 14695981039346656037ull;
  void Add(const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * 1099511628211ull;
  }
};

// What came out of one run.
struct Output {
  double seconds = 0;
  long maxRssKiB = 0;
  int status = -1;
  std::uint64_t bytes = 0;
  // Only when the output was examined: the hash of all bytes, the hash of the
  // bytes without lines that begin with "%%ZU", and counts of the page texts.
  std::uint64_t hashAll = 0;
  std::uint64_t hashWithoutZu = 0;
  long before = 0;
  long after = 0;
};

// Reads the output pipe: by default only counts (splice into /dev/null, no copy
// into this process), when `examine` is set reads and hashes every byte.
void Drain(int fd, bool examine, Output& out) {
  if (!examine) {
    int devnull = open("/dev/null", O_WRONLY);
    for (;;) {
      ssize_t n = splice(fd, nullptr, devnull, nullptr, 1 << 20, SPLICE_F_MOVE);
      if (n <= 0) break;
      out.bytes += static_cast<std::uint64_t>(n);
    }
    close(devnull);
    return;
  }
  Hash all, withoutZu;
  std::vector<char> buf(1 << 20);
  std::string line;
  auto endLine = [&] {
    if (line.compare(0, 4, "%%ZU") == 0) {
      if (line == "%%ZUBeforePage\n") ++out.before;
      if (line == "%%ZUAfterPage\n") ++out.after;
    } else {
      withoutZu.Add(line.data(), line.size());
    }
    line.clear();
  };
  for (;;) {
    ssize_t n = read(fd, buf.data(), buf.size());
    if (n <= 0) break;
    out.bytes += static_cast<std::uint64_t>(n);
    all.Add(buf.data(), static_cast<size_t>(n));
    const char* p = buf.data();
    const char* end = p + n;
    while (p < end) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      if (nl == nullptr) {
        line.append(p, end);
        break;
      }
      line.append(p, nl + 1);
      endLine();
      p = nl + 1;
    }
  }
  if (!line.empty()) endLine();
  out.hashAll = all.h;
  out.hashWithoutZu = withoutZu.h;
}

enum class Way { kPipe, kDevNull };

// Runs argv with env; through pipes (the job fed in from `job`, the output
// drained) or from the file to /dev/null. Times from the start of the process to
// the end of its output.
Output Run(const std::vector<std::string>& argv, const std::vector<std::string>& env, Way way,
           const fs::path& job, bool examine) {
  std::vector<char*> a, e;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
  e.push_back(nullptr);
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  if (way == Way::kPipe || examine) {
    if (pipe2(out, O_CLOEXEC) != 0) std::exit(1);
  }
  if (way == Way::kPipe) {
    if (pipe2(in, O_CLOEXEC) != 0) std::exit(1);
  }
  const int jobFd = open(job.c_str(), O_RDONLY | O_CLOEXEC);
  Output o;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (way == Way::kPipe) dup2(in[0], 0);
    if (out[1] >= 0) {
      dup2(out[1], 1);
    } else {
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
    }
    int err = open("/dev/null", O_WRONLY);
    dup2(err, 2);
    execve(a[0], a.data(), e.data());
    _exit(127);
  }
  std::thread feeder;
  if (way == Way::kPipe) {
    close(in[0]);
    feeder = std::thread([&] {
      // The page cache's pages go into the pipe without a copy here.
      for (;;) {
        ssize_t n = splice(jobFd, nullptr, in[1], nullptr, 1 << 20, SPLICE_F_MOVE);
        if (n <= 0) break;
      }
      close(in[1]);
    });
  }
  if (out[1] >= 0) {
    close(out[1]);
    Drain(out[0], examine, o);
    close(out[0]);
  }
  if (feeder.joinable()) feeder.join();
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  o.seconds = tavro::bench::Seconds(start);
  o.maxRssKiB = ru.ru_maxrss;
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  close(jobFd);
  return o;
}

// The job's expected forms: its hash, and the hash of what the filter's output
// must be once its "%%ZU" lines are taken out (the Duplex block deleted, its line
// feed kept).
struct Job {
  fs::path path;
  std::uint64_t bytes = 0;
  long pages = 0;
  std::uint64_t hash = 0;
  std::uint64_t strippedHash = 0;
};

const char* const kHeader =
    "%!PS-Adobe-3.0\n%%Title: bench\n%%Creator: Writer\n%%For: bench\n%%Pages: ";

Job Generate(const fs::path& file, long pages, bool smallPages) {
  Job job;
  job.path = file;
  job.pages = pages;
  std::ofstream out(file, std::ios::binary);
  Hash h, stripped;
  auto put = [&](const std::string& s, bool deleted = false) {
    out << s;
    h.Add(s.data(), s.size());
    if (!deleted) stripped.Add(s.data(), s.size());
    job.bytes += s.size();
  };
  put(kHeader + std::to_string(pages) +
      "\n%%EndComments\n%%BeginProlog\n/pgsv { } def\n/F { /Helvetica findfont 10 scalefont "
      "setfont } bind def\n%%EndProlog\n%%BeginSetup\n");
  put(kDeletedBlock, true);
  put("\n%%BeginFeature: *PageSize Letter\n<</PageSize [612 792]>> setpagedevice\n"
      "%%EndFeature\n%%EndSetup\n");
  std::string body;
  if (smallPages) {
    body = "F 72 700 moveto (small page) show\n";
  } else {
    for (int line = 0; line < 110; ++line)
      body += "F 72 " + std::to_string(700 - line * 6) + " moveto (The quick brown fox jumps " +
              std::to_string(line) + ") show\n";
  }
  for (long p = 1; p <= pages; ++p)
    put("%%Page: " + std::to_string(p) + " " + std::to_string(p) +
        "\n%%BeginPageSetup\nsave\n%%EndPageSetup\n" + body + "restore\nshowpage\n");
  put("%%Trailer\n%%EOF\n");
  job.hash = h.h;
  job.strippedHash = stripped.h;
  return job;
}

const char* WayName(Way w) { return w == Way::kPipe ? "pipe" : "/dev/null"; }

// A job of `bytes` (about) of embedded-document marks: "%%BeginDocument" lines that
// are never ended, or begin and end lines in pairs.
Job GenerateDocumentMarks(const fs::path& file, long bytes, bool closed) {
  Job job;
  job.path = file;
  std::string text = "%!PS-Adobe-3.0\n";
  const std::string unit =
      closed ? "%%BeginDocument: x\n%%EndDocument\n" : "%%BeginDocument: x\n%%BeginDocument: x\n";
  while (static_cast<long>(text.size()) + static_cast<long>(unit.size()) <= bytes) text += unit;
  std::ofstream(file, std::ios::binary) << text;
  Hash h;
  h.Add(text.data(), text.size());
  job.bytes = text.size();
  job.hash = h.h;
  job.strippedHash = h.h;
  return job;
}

}  // namespace

int main(int argc, char** argv) {
  tavro::bench::Options opt = tavro::bench::ParseOptions(argc, argv, 5);
  // The build tells where it put the filter; run_all.sh passes the installed one.
  const std::string filter = opt.rest.size() > 0 ? opt.rest[0] : TAVROCUPSFILTER_PATH;
  long bigPages = opt.rest.size() > 1 ? std::atol(opt.rest[1].c_str()) : 100000;
  long smallPages = 1000000;
  long markBytes = (opt.rest.size() > 2 ? std::atol(opt.rest[2].c_str()) : 16) * 1048576L;
  if (opt.quick) {
    bigPages = 200;
    smallPages = 2000;
    markBytes = 65536;
  }
  if (access(filter.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "tavrocupsfilter not found at %s\n", filter.c_str());
    return 1;
  }
  const std::string cat = "/bin/cat";

  const std::string made = tavro::bench::MakeWorkFolder("psfilterbench");
  if (made.empty()) {
    std::perror("mkdtemp");
    return 2;
  }
  fs::path dir = made;
  // The filter runs beneath this root; the platform layer says where its cache folder is.
  setenv("TAVRO_SYSTEM_ROOT", dir.c_str(), 1);
  const fs::path cache = tavro::paths::CacheFolderDirectory();
  fs::create_directories(cache);
  const std::vector<std::string> filterEnv = {"TAVRO_SYSTEM_ROOT=" + dir.string(),
                                              "PATH=/usr/bin:/bin"};
  const std::vector<std::string> catEnv = {"PATH=/usr/bin:/bin"};

  // The transfer file: a text before and after every page, the Duplex block
  // deleted. The filter deletes it after reading, so it is written before each run.
  auto writeTransfer = [&] {
    tavro::plist::Value a = tavro::plist::Value::MakeArray();
    auto add = [&a](int code, const char* text) {
      a.array.push_back(tavro::plist::Value::MakeInteger(code));
      a.array.push_back(tavro::plist::Value::MakeData(text));
    };
    add(100, "%%ZUBeforePage\n");
    add(101, "%%ZUAfterPage\n");
    add(-9, "*Duplex");
    const fs::path p = cache / "bench.plist";
    tavro::plist::WriteFileAtomic(p.string(), a);
    return p.string();
  };
  auto runFilter = [&](const Job& job, Way way, bool examine) {
    const std::string opts =
        "ZUV.PSData=" + writeTransfer() + " com.apple.print.JobInfo.PMJobName=bench";
    std::vector<std::string> args = {filter, "1", "bench", "bench", "1", opts};
    if (way == Way::kDevNull) args.push_back(job.path.string());
    return Run(args, filterEnv, way, job.path, examine);
  };
  auto runCat = [&](const Job& job, Way way, bool examine) {
    std::vector<std::string> args = {cat};
    if (way == Way::kDevNull) args.push_back(job.path.string());
    Output o = Run(args, catEnv, way, job.path, examine);
    // A deliberately wrong peer result, for the test that a mismatch is caught.
    if (opt.corruptPeer) {
      o.bytes -= 1;
      o.hashAll ^= 1;
    }
    return o;
  };

  std::printf("bench_psfilter: %s against %s (GNU coreutils), %d rounds, jobs in %s\n",
              filter.c_str(), cat.c_str(), opt.rounds, dir.c_str());
  std::printf(
      "filter: transfer file with a text before and after every %%%%Page:, one feature\n"
      "block deleted, job name option; cat: no options\n");
  std::printf(
      "pipe: job fed through a pipe into standard input, output read from a pipe;\n"
      "/dev/null: job named on the command line, output to /dev/null\n");
  std::printf("ratios: cat's time / filter's time per pair; above 1: the filter is faster\n\n");

  struct JobSpec {
    const char* name;
    long pages;
    bool small;
  };
  long rssSmallest = 0, rssLargest = 0;
  for (const JobSpec& spec :
       {JobSpec{"job", bigPages, false}, JobSpec{"small pages", smallPages, true}}) {
    const Job job =
        Generate(dir / (std::string(spec.small ? "small" : "big") + ".ps"), spec.pages, spec.small);
    const double mib = static_cast<double>(job.bytes) / 1048576.0;
    std::printf("-- %s: %ld pages, %.1f MiB\n", spec.name, job.pages, mib);

    for (Way way : {Way::kPipe, Way::kDevNull}) {
      // The results first: both programs, read back whole.
      const std::string where = std::string(spec.name) + " through " + WayName(way);
      Output c = runCat(job, way, true);
      Expect(c.status == 0 && c.bytes == job.bytes && c.hashAll == job.hash, kBench,
             "cat's output is not the job (" + where + ")");
      Output f = runFilter(job, way, true);
      Expect(f.status == 0, kBench, "filter exit status " + std::to_string(f.status));
      Expect(f.hashWithoutZu == job.strippedHash, kBench,
             "the filter's output is not the job with its feature block deleted (" + where + ")");
      Expect(f.before == job.pages && f.after == job.pages, kBench,
             "the filter put " + std::to_string(f.before) + " texts before and " +
                 std::to_string(f.after) + " after " + std::to_string(job.pages) + " pages (" +
                 where + ")");
      const std::uint64_t filterBytes = f.bytes;

      std::vector<long> rss;
      tavro::bench::Paired p = tavro::bench::Alternate(
          opt.rounds,
          [&] {
            Output o = runFilter(job, way, false);
            Expect(o.status == 0 && (way == Way::kDevNull || o.bytes == filterBytes), kBench,
                   std::string("a timed filter run gave ") + std::to_string(o.bytes) + " bytes");
            rss.push_back(o.maxRssKiB);
            return o.seconds;
          },
          [&] {
            Output o = runCat(job, way, false);
            Expect(o.status == 0 && (way == Way::kDevNull || o.bytes == job.bytes), kBench,
                   std::string("a timed cat run gave ") + std::to_string(o.bytes) + " bytes, not " +
                       std::to_string(job.bytes));
            return o.seconds;
          });
      tavro::bench::Report(kBench, std::string(spec.name) + " through " + WayName(way), "MiB/s",
                           tavro::bench::Rates(mib, p.ours), tavro::bench::Rates(mib, p.peer),
                           p.ratio, "cat", tavro::bench::RatioAtLeast(p.ratio, 0.8));
      for (long r : rss) {
        rssLargest = std::max(rssLargest, r);
        rssSmallest = rssSmallest == 0 ? r : std::min(rssSmallest, r);
      }
    }
    std::printf("\n");
  }
  // Embedded documents never ended: the filter's work must stay in proportion to the
  // job, as it does for documents that end. Its own runs are the peer here.
  {
    const Job open = GenerateDocumentMarks(dir / "open.ps", markBytes, false);
    const Job closed = GenerateDocumentMarks(dir / "closed.ps", markBytes, true);
    const double mib = static_cast<double>(open.bytes) / 1048576.0;
    std::printf("-- embedded documents: %.1f MiB of begins never ended, %.1f MiB of pairs\n", mib,
                static_cast<double>(closed.bytes) / 1048576.0);
    for (const Job* job : {&open, &closed}) {
      const Output f = runFilter(*job, Way::kDevNull, true);
      Expect(f.status == 0 && f.hashWithoutZu == job->strippedHash && f.before == 0 && f.after == 0,
             kBench,
             std::string("the filter's output is not the job of ") +
                 (job == &open ? "begins never ended" : "begin and end pairs"));
    }
    tavro::bench::Paired p = tavro::bench::Alternate(
        opt.rounds,
        [&] {
          Output o = runFilter(open, Way::kDevNull, false);
          Expect(o.status == 0, kBench, "filter exit status " + std::to_string(o.status));
          return o.seconds;
        },
        [&] {
          Output o = runFilter(closed, Way::kDevNull, false);
          Expect(o.status == 0, kBench, "filter exit status " + std::to_string(o.status));
          return o.seconds;
        });
    tavro::bench::Report(kBench, "begins never ended vs begin-end pairs", "MiB/s",
                         tavro::bench::Rates(mib, p.ours), tavro::bench::Rates(mib, p.peer),
                         p.ratio, "the filter on pairs", tavro::bench::RatioAtLeast(p.ratio, 0.5));
    std::printf("\n");
  }
  // Memory that does not grow with the job: the filter's peak over all runs of
  // jobs from tens to hundreds of MiB.
  std::printf("filter peak memory: %ld..%ld KiB over every run\n", rssSmallest, rssLargest);
  tavro::bench::PrintRow(kBench, "filter peak memory, largest run", "KiB",
                         std::to_string(rssLargest), "", "",
                         "no peer: the smallest run " + std::to_string(rssSmallest) + " KiB");
  fs::remove_all(dir);
  return 0;
}
