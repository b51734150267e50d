// libqrncore's logger against spdlog in its three usual set-ups, 1, 4 and 8
// calling threads, the updater's rotation (2 MiB, 2 backups). Each round runs
// every side once, in an order that turns each round; lines per second are
// counted from the first call to the last line handed to the file system.
// Every run's files are read back: each thread's surviving lines must be
// consecutive and end with its last line, on both sides, before a figure is
// printed.
//
// Two modes, both by default:
//   in-process  every side in this process, one logger object per run;
//   process     every run a fresh process of its own (this program again), the
//               way a user's program starts, logs and exits: our side through
//               QRNLogger::GetLogger and the lines written at exit, against
//               spdlog's synchronous rotating logger; timed from the start to
//               the end of the process, with its processor time and peak
//               resident memory (from wait4).
// --load N starts N busy processes of its own beside the runs (same processors
// as the benchmark), to show the loaded machine.
//
//   bench_logger [--rounds N] [--quick] [--corrupt-peer] [--mode in|process|both]
//                [--load N] [lines per run] [folder]

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <locale>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include "bench_compare.h"
#include "qrncore/qrnlogger.h"
#include "qrnloggerimpl.h"

namespace {

using tavro::bench::Expect;
using Clock = std::chrono::steady_clock;

constexpr const char* kBench = "bench_logger";
constexpr std::size_t kMaxFileSize = 2 * 1024 * 1024;
constexpr std::size_t kBackups = 2;
constexpr std::size_t kLargeQueue = 262144;

struct Run {
  double seconds = 0;                 // first call to last line written
  std::vector<std::uint32_t> callNs;  // every call's time, all threads
};

// One side: logs `lines` lines spread over `threads` threads into `folder`,
// returns when every line is written.
using Side = std::function<Run(int threads, int linesPerThread, const std::string& folder)>;

// Runs `logOne(thread, i)` on `threads` threads, all starting together; `finish`
// writes what is still queued. Returns the time from the start to the end of
// `finish` and every call's time.
Run Drive(int threads, int linesPerThread, const std::function<void(int)>& registerThread,
          const std::function<void(int, int)>& logOne, const std::function<void()>& finish) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::vector<std::uint32_t>> ns(static_cast<std::size_t>(threads));
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      std::vector<std::uint32_t>& mine = ns[static_cast<std::size_t>(t)];
      mine.resize(static_cast<std::size_t>(linesPerThread));
      registerThread(t);
      ++ready;
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      for (int i = 0; i < linesPerThread; ++i) {
        const Clock::time_point a = Clock::now();
        logOne(t, i);
        const Clock::time_point b = Clock::now();
        const long long d = std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count();
        mine[static_cast<std::size_t>(i)] =
            static_cast<std::uint32_t>(std::min<long long>(d, UINT32_MAX));
      }
    });
  }
  while (ready.load() != threads) std::this_thread::yield();
  const Clock::time_point start = Clock::now();
  go.store(true, std::memory_order_release);
  for (std::thread& th : pool) th.join();
  finish();
  Run r;
  r.seconds = tavro::bench::Seconds(start);
  for (auto& v : ns) r.callNs.insert(r.callNs.end(), v.begin(), v.end());
  return r;
}

Run RunOurs(int threads, int linesPerThread, const std::string& folder) {
  std::unique_ptr<QRNLoggerImpl> logger(new QRNLoggerImpl());
  logger->SetConfigurations(L"qrn", std::wstring(folder.begin(), folder.end()), 2, kBackups);
  return Drive(
      threads, linesPerThread,
      [&](int t) {
        logger->RegisterThread(1, L"TRQX", L"worker" + std::to_wstring(t),
                               QRNLogger::QRN_LOG_TRACE);
      },
      [&](int t, int i) {
        logger->Log(QRNLogger::QRN_LOG_INFO, L"worker %d message number %d of the benchmark", t, i);
      },
      [&] { logger.reset(); });  // writes everything still queued, then stops
}

// spdlog, synchronous: rotating_logger_mt (the sink's mutex, stdio buffering,
// no flush per line).
Run RunSpdlogSync(int threads, int linesPerThread, const std::string& folder, bool corrupt) {
  auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(folder + "/spd.log",
                                                                     kMaxFileSize, kBackups);
  auto logger = std::make_shared<spdlog::logger>("bench", sink);
  return Drive(
      threads, linesPerThread, [](int) {},
      [&](int t, int i) {
        if (corrupt && i == linesPerThread - 1) return;
        logger->info("worker {} message number {} of the benchmark", t, i);
      },
      [&] {
        logger->flush();
        logger.reset();
        sink.reset();
      });
}

// spdlog, asynchronous: one worker thread, a queue of `queue` messages, callers
// block while it is full (nothing is dropped).
Run RunSpdlogAsync(int threads, int linesPerThread, const std::string& folder, std::size_t queue,
                   bool corrupt) {
  auto pool = std::make_shared<spdlog::details::thread_pool>(queue, 1);
  auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(folder + "/spd.log",
                                                                     kMaxFileSize, kBackups);
  auto logger = std::make_shared<spdlog::async_logger>("bench", sink, pool,
                                                       spdlog::async_overflow_policy::block);
  return Drive(
      threads, linesPerThread, [](int) {},
      [&](int t, int i) {
        if (corrupt && i == linesPerThread - 1) return;
        logger->info("worker {} message number {} of the benchmark", t, i);
      },
      [&] {
        logger.reset();
        sink.reset();
        pool.reset();  // joins the worker after it has written every queued message
      });
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Narrow text of a log file: our files hold 4 bytes a character (UTF-32LE), the
// benchmark's lines are ASCII.
std::string Narrow(const std::string& bytes, bool utf32) {
  if (!utf32) return bytes;
  std::string out;
  out.reserve(bytes.size() / 4);
  for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) out.push_back(bytes[i]);
  return out;
}

// Reads the surviving files oldest first and checks that every thread's lines
// are consecutive and end with its last one: nothing lost at the end, nothing
// doubled, nothing out of order. Returns a problem or "".
std::string CheckFiles(const std::vector<std::string>& files, bool utf32, int threads,
                       int linesPerThread) {
  std::vector<long> last(static_cast<std::size_t>(threads), -1);
  for (const std::string& f : files) {
    if (!Exists(f)) continue;
    const std::string text = Narrow(ReadAll(f), utf32);
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) return "a line without its end in " + f;
      const std::string line = text.substr(start, end - start);
      start = end + 1;
      const std::size_t at = line.find("worker ");
      int t = -1, i = -1;
      if (at == std::string::npos ||
          std::sscanf(line.c_str() + at, "worker %d message number %d of the benchmark", &t, &i) !=
              2 ||
          t < 0 || t >= threads)
        return "unexpected line in " + f + ": " + line;
      long& prev = last[static_cast<std::size_t>(t)];
      if (prev >= 0 && i != prev + 1)
        return "worker " + std::to_string(t) + ": line " + std::to_string(i) + " follows " +
               std::to_string(prev);
      prev = i;
    }
  }
  // A thread that finished early may have all its lines in files that the
  // rotation has dropped since; only then may it be missing.
  const bool dropped = Exists(files.front());
  int present = 0;
  for (int t = 0; t < threads; ++t) {
    if (last[static_cast<std::size_t>(t)] == -1 && dropped) continue;
    ++present;
    if (last[static_cast<std::size_t>(t)] != linesPerThread - 1)
      return "worker " + std::to_string(t) + " ends with line " +
             std::to_string(last[static_cast<std::size_t>(t)]) + ", not " +
             std::to_string(linesPerThread - 1);
  }
  if (present == 0) return "no thread's last line";
  return "";
}

std::string MakeFolder(const std::string& parent, const std::string& name) {
  const std::string path = parent + "/" + name;
  const std::string cmd = "rm -rf '" + path + "' && mkdir -p '" + path + "'";
  if (system(cmd.c_str()) != 0) std::fprintf(stderr, "cannot prepare %s\n", path.c_str());
  return path;
}

double Percentile(std::vector<std::uint32_t> v, double p) {
  if (v.empty()) return 0;
  std::size_t k =
      std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
  return v[k];
}

// ---------------------------------------------------------------------------
// Whole-process mode

// Where the child leaves its peak resident memory (KiB) as it ends.
std::string g_peakFile;

// Runs at the very end of the child's exit: registered before the logger is
// created, so after the logger's own exit handler has written every line.
void WritePeak() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, 6, "VmHWM:") == 0) {
      std::ofstream(g_peakFile) << std::atol(line.c_str() + 6) << "\n";
      return;
    }
}

// The child: one run of one side, then the process ends as a program does.
int ChildMain(const std::string& side, int threads, int linesPerThread, const std::string& folder,
              bool corrupt) {
  g_peakFile = folder + "/peak";
  std::atexit(WritePeak);
  std::locale::global(std::locale("C.UTF-8"));
  std::vector<std::thread> pool;
  if (side == "qrncore") {
    // As the updater does: the process's logger, lines written when it exits.
    QRNLogger* logger = QRNLogger::GetLogger();
    logger->SetConfigurations(L"qrn", std::wstring(folder.begin(), folder.end()), 2, kBackups);
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([=] {
        logger->RegisterThread(1, L"TRQX", L"worker" + std::to_wstring(t),
                               QRNLogger::QRN_LOG_TRACE);
        for (int i = 0; i < linesPerThread; ++i)
          logger->Log(QRNLogger::QRN_LOG_INFO, L"worker %d message number %d of the benchmark", t,
                      i);
      });
    for (std::thread& th : pool) th.join();
    return 0;
  }
  if (side == "spdlog-sync") {
    auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(folder + "/spd.log",
                                                                       kMaxFileSize, kBackups);
    auto logger = std::make_shared<spdlog::logger>("bench", sink);
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&, t] {
        for (int i = 0; i < linesPerThread; ++i) {
          if (corrupt && i == linesPerThread - 1) return;
          logger->info("worker {} message number {} of the benchmark", t, i);
        }
      });
    for (std::thread& th : pool) th.join();
    logger->flush();
    return 0;
  }
  return 2;
}

struct ProcessRun {
  double seconds = 0;  // start of the process to its end
  double cpu = 0;      // user + system seconds
  double peakMiB = 0;  // peak resident memory
  bool ok = false;
};

ProcessRun SpawnSide(const std::string& self, const std::string& side, int threads,
                     int linesPerThread, const std::string& folder, bool corrupt) {
  ProcessRun r;
  const std::string t = std::to_string(threads), n = std::to_string(linesPerThread);
  char* argv[] = {const_cast<char*>(self.c_str()),        const_cast<char*>("--child"),
                  const_cast<char*>(side.c_str()),        const_cast<char*>(t.c_str()),
                  const_cast<char*>(n.c_str()),           const_cast<char*>(folder.c_str()),
                  const_cast<char*>(corrupt ? "1" : "0"), nullptr};
  const Clock::time_point start = Clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) != 0) return r;
  int status = 0;
  struct rusage use {};
  while (wait4(pid, &status, 0, &use) < 0 && errno == EINTR) {
  }
  r.seconds = tavro::bench::Seconds(start);
  r.cpu = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
          static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
  // The child's own high-water mark (its rusage's starts from this process's).
  std::ifstream peak(folder + "/peak");
  long kib = 0;
  peak >> kib;
  r.peakMiB = static_cast<double>(kib) / 1024.0;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

// Busy processes beside the runs; ended when it goes out of scope.
struct Load {
  std::vector<pid_t> pids;
  explicit Load(int n) {
    for (int i = 0; i < n; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) pids.push_back(pid);
    }
  }
  ~Load() {
    for (pid_t pid : pids) kill(pid, SIGKILL);
    for (pid_t pid : pids) waitpid(pid, nullptr, 0);
  }
};

struct Mode {
  std::string name;
  std::string config;
  std::function<Run(int, int, const std::string&)> run;
  std::vector<std::string> files;  // oldest first, relative to the run's folder
  bool utf32;
  bool peer;
};

}  // namespace

// The machine's load averages (1, 5, 15 minutes), for the report.
std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// Our side and spdlog's synchronous logger, each run a process of its own, in
// turns; checks the files of every run like the in-process mode.
void RunProcessMode(const std::string& self, const std::string& parent, int lines, int rounds,
                    bool corrupt, int load) {
  std::printf("\n== whole process: a fresh process per run (%s), %d rounds, load: %s\n",
              "qrncore via QRNLogger::GetLogger, lines written at exit; spdlog-sync flushed",
              rounds,
              load > 0 ? (std::to_string(load) + " busy processes of the benchmark's own").c_str()
                       : "none of the benchmark's own");
  const char* sides[2] = {"qrncore", "spdlog-sync"};
  const std::vector<std::string> files[2] = {{"qrn0.log", "qrn1.log", "qrn.log"},
                                             {"spd.2.log", "spd.1.log", "spd.log"}};
  for (int threads : {1, 4, 8}) {
    const int perThread = lines / threads;
    std::vector<double> secs[2], cpu[2], ratio, cpuRatio;
    double peak[2] = {0, 0};
    for (int round = 0; round < rounds; ++round) {
      ProcessRun r[2];
      for (int k = 0; k < 2; ++k) {
        const int s = (k + round) % 2;
        const std::string folder =
            MakeFolder(parent, std::string("process-") + sides[s] + std::to_string(threads));
        r[s] = SpawnSide(self, sides[s], threads, perThread, folder, corrupt && s == 1);
        Expect(r[s].ok, kBench, std::string(sides[s]) + " process failed");
        std::vector<std::string> paths;
        for (const std::string& f : files[s]) paths.push_back(folder + "/" + f);
        const std::string problem = CheckFiles(paths, s == 0, threads, perThread);
        Expect(problem.empty(), kBench,
               std::string(sides[s]) + " process at " + std::to_string(threads) +
                   " threads: " + problem);
      }
      for (int s = 0; s < 2; ++s) {
        secs[s].push_back(r[s].seconds);
        cpu[s].push_back(r[s].cpu);
        peak[s] = std::max(peak[s], r[s].peakMiB);
      }
      ratio.push_back(r[1].seconds / r[0].seconds);
      cpuRatio.push_back(r[1].cpu / r[0].cpu);
    }
    const double total = static_cast<double>(perThread) * threads;
    std::printf("-- %d thread%s, %d lines each, fresh process per run (load average %s)\n", threads,
                threads == 1 ? "" : "s", perThread, LoadAverage().c_str());
    const std::string what = "process " + std::to_string(threads) + " thr";
    // The target depends on the machine: 1.0 quiet, 0.9 loaded (a 1-minute load of at least
    // half its processors).
    const double processors = static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN));
    const bool loaded = tavro::bench::LoadNow() >= processors / 2;
    tavro::bench::Target target = tavro::bench::RatioAtLeast(ratio, loaded ? 0.9 : 1.0);
    target.text += loaded ? " (loaded machine)" : " (quiet machine)";
    tavro::bench::Report(kBench, what + " lines/s vs spdlog-sync", "lines/s",
                         tavro::bench::Rates(total, secs[0]), tavro::bench::Rates(total, secs[1]),
                         ratio, "spdlog-sync", target);
    tavro::bench::Report(kBench, what + " processor time vs spdlog-sync", "s", cpu[0], cpu[1],
                         cpuRatio, "spdlog-sync");
    std::printf("%-44s ours %8.1f MiB  spdlog-sync %8.1f MiB (highest of %d runs)\n",
                (what + " peak memory").c_str(), peak[0], peak[1], rounds);
    tavro::bench::PrintRow(kBench, what + " peak memory", "MiB",
                           tavro::bench::Figure("%.1f", peak[0]),
                           tavro::bench::Figure("%.1f", peak[1]),
                           tavro::bench::SingleRatio(peak[1], peak[0]), "spdlog-sync",
                           tavro::bench::Verdict("at most 32 MiB", peak[0] <= 32,
                                                 tavro::bench::Figure("%.1f MiB", peak[0])));
    std::fflush(stdout);
  }
}

int main(int argc, char** argv) {
  if (argc == 7 && std::string(argv[1]) == "--child")
    return ChildMain(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argv[5],
                     std::string(argv[6]) == "1");
  std::locale::global(std::locale("C.UTF-8"));
  // Options of this benchmark's own, taken out before the common ones.
  std::string mode = "both";
  int load = 0;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--mode" && i + 1 < argc) {
      mode = argv[++i];
    } else if (a == "--load" && i + 1 < argc) {
      load = std::max(0, std::atoi(argv[++i]));
    } else {
      args.push_back(argv[i]);
    }
  }
  if (mode != "in" && mode != "process" && mode != "both") {
    std::fprintf(stderr, "bench_logger: --mode in, process or both\n");
    return 2;
  }
  tavro::bench::Options opt =
      tavro::bench::ParseOptions(static_cast<int>(args.size()), args.data(), 3);
  char self[4096];
  const ssize_t selfLength = readlink("/proc/self/exe", self, sizeof self - 1);
  if (selfLength <= 0) return 2;
  self[selfLength] = 0;
  Load busy(load);
  int lines = opt.rest.size() > 0 ? std::atoi(opt.rest[0].c_str()) : 1000000;
  if (opt.quick) lines = 4800;
  std::string parent;
  if (opt.rest.size() > 1) {
    parent = opt.rest[1];
  } else {
    parent = tavro::bench::MakeWorkFolder("bench_logger");
    if (parent.empty()) parent = "/tmp";
  }
  const bool corrupt = opt.corruptPeer;

  std::vector<Mode> modes = {
      {"qrncore",
       "QRNLoggerImpl, file channel, Log with a wide format",
       RunOurs,
       {"qrn0.log", "qrn1.log", "qrn.log"},
       true,
       false},
      {"spdlog-sync",
       "rotating_logger_mt (synchronous, stdio buffer, no flush per line)",
       [corrupt](int t, int n, const std::string& f) { return RunSpdlogSync(t, n, f, corrupt); },
       {"spd.2.log", "spd.1.log", "spd.log"},
       false,
       true},
      {"spdlog-async",
       "async_logger, 1 worker, queue 8192 (default), block when full",
       [corrupt](int t, int n, const std::string& f) {
         return RunSpdlogAsync(t, n, f, 8192, corrupt);
       },
       {"spd.2.log", "spd.1.log", "spd.log"},
       false,
       true},
      {"spdlog-async-large",
       "async_logger, 1 worker, queue " + std::to_string(kLargeQueue) + ", block when full",
       [corrupt](int t, int n, const std::string& f) {
         return RunSpdlogAsync(t, n, f, kLargeQueue, corrupt);
       },
       {"spd.2.log", "spd.1.log", "spd.log"},
       false,
       true},
  };

  std::printf("bench_logger: %d lines per run, %d rounds, files in %s\n", lines, opt.rounds,
              parent.c_str());
  std::printf(
      "every side rotates at 2 MiB with 2 backups (the updater's settings); a run ends\n"
      "when the last line has been handed to the file system (no fsync on any side)\n");
  for (const Mode& m : modes) std::printf("  %-20s %s\n", m.name.c_str(), m.config.c_str());
  if (corrupt)
    std::printf("  (--corrupt-peer: every spdlog side leaves out the last line of each thread)\n");
  std::printf("ratios: ours / peer in lines per second, per round; above 1: ours is faster\n\n");

  for (int threads : {1, 4, 8}) {
    if (mode == "process") break;
    const int perThread = lines / threads;
    const double total = static_cast<double>(perThread) * threads;
    std::vector<std::vector<double>> rate(modes.size());
    std::vector<std::vector<std::uint32_t>> calls(modes.size());
    for (int round = 0; round < opt.rounds; ++round) {
      for (std::size_t k = 0; k < modes.size(); ++k) {
        const Mode& m = modes[(k + static_cast<std::size_t>(round)) % modes.size()];
        const std::size_t index = (k + static_cast<std::size_t>(round)) % modes.size();
        const std::string folder = MakeFolder(parent, m.name + std::to_string(threads));
        Run r = m.run(threads, perThread, folder);
        std::vector<std::string> files;
        for (const std::string& f : m.files) files.push_back(folder + "/" + f);
        const std::string problem = CheckFiles(files, m.utf32, threads, perThread);
        Expect(problem.empty(), kBench,
               m.name + " at " + std::to_string(threads) + " threads: " + problem);
        rate[index].push_back(total / r.seconds);
        if (round == 0 || r.callNs.size() > 0) {
          std::vector<std::uint32_t>& c = calls[index];
          c.insert(c.end(), r.callNs.begin(), r.callNs.end());
        }
      }
    }
    std::printf("-- %d thread%s, %d lines each\n", threads, threads == 1 ? "" : "s", perThread);
    for (std::size_t k = 0; k < modes.size(); ++k) {
      tavro::bench::Spread s = tavro::bench::SpreadOf(rate[k]);
      std::printf("   %-20s %10.0f lines/s (%.0f..%.0f)  per call median %6.0f ns, p99 %7.0f ns\n",
                  modes[k].name.c_str(), s.median, s.min, s.max, Percentile(calls[k], 0.5),
                  Percentile(calls[k], 0.99));
    }
    // Ours against each peer, and against the fastest peer of each round.
    std::vector<double> best;
    for (int round = 0; round < opt.rounds; ++round) {
      double b = 0;
      for (std::size_t k = 1; k < modes.size(); ++k)
        b = std::max(b, rate[k][static_cast<std::size_t>(round)]);
      best.push_back(b);
    }
    auto ratios = [&](const std::vector<double>& peer) {
      std::vector<double> r;
      for (std::size_t i = 0; i < peer.size(); ++i) r.push_back(rate[0][i] / peer[i]);
      return r;
    };
    const std::string what = "lines/s " + std::to_string(threads) + " thr";
    for (std::size_t k = 1; k < modes.size(); ++k)
      tavro::bench::Report(kBench, what + " vs " + modes[k].name, "lines/s", rate[0], rate[k],
                           ratios(rate[k]), modes[k].name);
    tavro::bench::Report(kBench, what + " vs fastest spdlog", "lines/s", rate[0], best,
                         ratios(best), "fastest spdlog mode of the round",
                         tavro::bench::RatioAtLeast(ratios(best), 1.0));
    if (threads == 8) {
      // The caller's cost: the 99th percentile of every call of every round.
      for (std::size_t k = 1; k < modes.size(); ++k) {
        const double ours99 = Percentile(calls[0], 0.99) / 1000.0;
        const double peer99 = Percentile(calls[k], 0.99) / 1000.0;
        const double oursMed = Percentile(calls[0], 0.5) / 1000.0;
        const double peerMed = Percentile(calls[k], 0.5) / 1000.0;
        // The target is ours alone, so it stands on the first of these rows.
        const tavro::bench::Target p99Target =
            k == 1 ? tavro::bench::Verdict("ours below 10 us", ours99 < 10,
                                           tavro::bench::Figure("%.3f us", ours99))
                   : tavro::bench::Target{};
        tavro::bench::Report(kBench, "per call p99 8 thr vs " + modes[k].name, "us", {ours99},
                             {peer99}, {peer99 / ours99}, modes[k].name, p99Target);
        tavro::bench::Report(kBench, "per call median 8 thr vs " + modes[k].name, "us", {oursMed},
                             {peerMed}, {peerMed / oursMed}, modes[k].name);
      }
    }
    std::printf("\n");
  }
  if (mode != "in") RunProcessMode(self, parent, lines, opt.rounds, corrupt, load);
  if (opt.rest.size() <= 1) {
    const std::string cmd = "rm -rf '" + parent + "'";
    if (system(cmd.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", parent.c_str());
  }
  return 0;
}
