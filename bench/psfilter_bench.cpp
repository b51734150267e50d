// tavrocupsfilter on a generated job of about 100,000 pages (> 512 MiB), side by
// side with `cat` and with cups-filters' pstops on the same job, plus the filter's
// peak memory and its time at 1,000, 10,000 and 100,000 pages. Every program runs
// as a process reading the job file and writing to /dev/null. The jobs are
// generated into a temporary folder and removed at the end. On a shared machine a
// single run is noisy, so every program is run several times on the same job and
// its best time is reported (peak memory: the largest of its runs), cat and pstops
// exactly like the filter.
//
// Usage: bench_psfilter [<path of tavrocupsfilter>] [<pages of the big job>]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/plist.h"

namespace fs = std::filesystem;

namespace {

struct Measure {
  double seconds = 0;
  long maxRssKiB = 0;
  int status = -1;
};

Measure Run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<char*> a, e;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
  e.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    int err = open("/dev/null", O_WRONLY);
    dup2(err, 2);
    execve(a[0], a.data(), e.data());
    _exit(127);
  }
  int status = 0;
  struct rusage ru{};
  wait4(pid, &status, 0, &ru);
  Measure m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.maxRssKiB = ru.ru_maxrss;
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return m;
}

constexpr int kRuns = 5;

// Best time and largest peak memory of `runs` runs; the status of a failing run.
Measure Best(int runs, const std::function<Measure()>& run) {
  Measure best;
  for (int i = 0; i < runs; ++i) {
    Measure m = run();
    if (i == 0 || m.seconds < best.seconds) best.seconds = m.seconds;
    if (m.maxRssKiB > best.maxRssKiB) best.maxRssKiB = m.maxRssKiB;
    if (i == 0 || m.status != 0) best.status = m.status;
  }
  return best;
}

// A job shaped like what CUPS hands to the queue's filter: DSC header, prolog,
// setup with feature blocks, and pages with page setup and drawing of about 5.5 KB.
uint64_t Generate(const fs::path& file, int pages) {
  std::ofstream out(file, std::ios::binary);
  out << "%!PS-Adobe-3.0\n%%Title: bench\n%%Creator: Writer\n%%For: bench\n%%Pages: " << pages
      << "\n%%EndComments\n%%BeginProlog\n/pgsv { } def\n/F { /Helvetica findfont 10 scalefont setfont } bind def\n"
         "%%EndProlog\n%%BeginSetup\n%%BeginFeature: *Duplex DuplexNoTumble\n"
         "<</Duplex true>> setpagedevice\n%%EndFeature\n%%BeginFeature: *PageSize Letter\n"
         "<</PageSize [612 792]>> setpagedevice\n%%EndFeature\n%%EndSetup\n";
  std::string body;
  for (int line = 0; line < 110; ++line)
    body += "F 72 " + std::to_string(700 - line * 6) + " moveto (The quick brown fox jumps " +
            std::to_string(line) + ") show\n";
  for (int p = 1; p <= pages; ++p) {
    out << "%%Page: " << p << " " << p << "\n%%BeginPageSetup\nsave\n%%EndPageSetup\n" << body
        << "restore\nshowpage\n";
  }
  out << "%%Trailer\n%%EOF\n";
  out.close();
  return fs::file_size(file);
}

const char* kPpd =
    "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n*LanguageVersion: English\n"
    "*LanguageEncoding: ISOLatin1\n*PCFileName: \"BENCH.PPD\"\n*Manufacturer: \"Bench\"\n"
    "*Product: \"(Bench)\"\n*ModelName: \"Bench\"\n*ShortNickName: \"Bench\"\n*NickName: \"Bench\"\n"
    "*PSVersion: \"(3010.000) 0\"\n*LanguageLevel: \"3\"\n*ColorDevice: False\n*DefaultColorSpace: Gray\n"
    "*FileSystem: False\n*Throughput: \"1\"\n*LandscapeOrientation: Plus90\n*TTRasterizer: Type42\n"
    "*OpenUI *PageSize: PickOne\n*DefaultPageSize: Letter\n"
    "*PageSize Letter: \"<</PageSize[612 792]/ImagingBBox null>>setpagedevice\"\n*CloseUI: *PageSize\n"
    "*OpenUI *PageRegion: PickOne\n*DefaultPageRegion: Letter\n"
    "*PageRegion Letter: \"<</PageSize[612 792]/ImagingBBox null>>setpagedevice\"\n*CloseUI: *PageRegion\n"
    "*DefaultImageableArea: Letter\n*ImageableArea Letter: \"18 36 594 756\"\n"
    "*DefaultPaperDimension: Letter\n*PaperDimension Letter: \"612 792\"\n";

std::string TransferFile(const fs::path& cache) {
  tavro::plist::Value a = tavro::plist::Value::MakeArray();
  auto add = [&a](int code, const char* text) {
    a.array.push_back(tavro::plist::Value::MakeInteger(code));
    a.array.push_back(tavro::plist::Value::MakeData(text));
  };
  add(100, "%%ZUBeforePage\n");
  add(101, "%%ZUAfterPage\n");
  add(-9, "*Duplex");
  fs::path p = cache / "bench.plist";
  tavro::plist::WriteFileAtomic(p.string(), a);
  return p.string();
}

}  // namespace

int main(int argc, char** argv) {
  std::string filter = argc > 1 ? argv[1] : (fs::path(argv[0]).parent_path().parent_path() /
                                             "dist/usr/libexec/cups/filter/tavrocupsfilter").string();
  int bigPages = argc > 2 ? std::atoi(argv[2]) : 100000;
  const std::string pstops = "/usr/lib/cups/filter/pstops";
  const bool havePstops = access(pstops.c_str(), X_OK) == 0;
  if (access(filter.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "tavrocupsfilter not found at %s\n", filter.c_str());
    return 1;
  }

  char tmpl[] = "/tmp/psfilterbenchXXXXXX";
  fs::path dir = mkdtemp(tmpl);
  fs::path cache = dir / "Library/Caches/ZUV";
  fs::create_directories(cache);
  fs::path ppd = dir / "bench.ppd";
  std::ofstream(ppd) << kPpd;
  const std::vector<std::string> filterEnv = {"TAVRO_SYSTEM_ROOT=" + dir.string(), "PATH=/usr/bin:/bin"};
  const std::vector<std::string> cupsEnv = {
      "PPD=" + ppd.string(), "CONTENT_TYPE=application/postscript",
      "FINAL_CONTENT_TYPE=application/vnd.cups-postscript", "PRINTER=bench", "CHARSET=utf-8",
      "PATH=/usr/bin:/bin", "CUPS_SERVERROOT=/etc/cups", "CUPS_DATADIR=/usr/share/cups",
      "CUPS_SERVERBIN=/usr/lib/cups"};

  auto runFilter = [&](const fs::path& job) {
    std::string opt = "ZUV.PSData=" + TransferFile(cache) + " com.apple.print.JobInfo.PMJobName=bench";
    return Run({filter, "1", "bench", "bench", "1", opt, job.string()}, filterEnv);
  };

  std::printf("tavrocupsfilter benchmark (jobs in %s; best of %d runs, pstops of 3)\n\n", dir.c_str(), kRuns);
  std::printf("%-10s %12s %10s %10s %12s\n", "pages", "job MiB", "seconds", "MiB/s", "peak RSS KiB");
  double bigSeconds = 0;
  uint64_t bigBytes = 0;
  fs::path bigJob;
  long bigRss = 0;
  std::vector<std::pair<int, double>> scaling;
  for (int pages : {1000, 10000, bigPages}) {
    fs::path job = dir / ("job" + std::to_string(pages) + ".ps");
    uint64_t bytes = Generate(job, pages);
    runFilter(job);  // warm the page cache
    Measure m = Best(kRuns, [&] { return runFilter(job); });
    if (m.status != 0) std::printf("filter exit status %d\n", m.status);
    double mib = bytes / 1048576.0;
    std::printf("%-10d %12.1f %10.3f %10.1f %12ld\n", pages, mib, m.seconds, mib / m.seconds, m.maxRssKiB);
    scaling.emplace_back(pages, m.seconds);
    if (pages == bigPages) {
      bigSeconds = m.seconds;
      bigBytes = bytes;
      bigJob = job;
      bigRss = m.maxRssKiB;
    } else {
      fs::remove(job);
    }
  }
  std::printf("\ntime per 1,000 pages:");
  for (auto& [p, s] : scaling) std::printf("  %d pages: %.4f s", p, s / p * 1000);
  std::printf("\n\n");

  const double mib = bigBytes / 1048576.0;
  Measure cat = Best(kRuns, [&] { return Run({"/bin/cat", bigJob.string()}, {"PATH=/usr/bin:/bin"}); });
  std::printf("%-18s %10s %10s %12s\n", "program", "seconds", "MiB/s", "peak RSS KiB");
  std::printf("%-18s %10.3f %10.1f %12ld\n", "cat", cat.seconds, mib / cat.seconds, cat.maxRssKiB);
  std::printf("%-18s %10.3f %10.1f %12ld\n", "tavrocupsfilter", bigSeconds, mib / bigSeconds, bigRss);
  if (havePstops) {
    Measure ps = Best(3, [&] { return Run({pstops, "1", "bench", "bench", "1", "", bigJob.string()}, cupsEnv); });
    std::printf("%-18s %10.3f %10.1f %12ld%s\n", "pstops", ps.seconds, mib / ps.seconds, ps.maxRssKiB,
                ps.status == 0 ? "" : "  (exit status not 0)");
    std::printf("\nfilter / cat throughput: %.2f (target >= 0.5); filter vs pstops: %.1fx faster\n",
                cat.seconds / bigSeconds, ps.seconds / bigSeconds);
  } else {
    std::printf("pstops not installed\n\nfilter / cat throughput: %.2f (target >= 0.5)\n", cat.seconds / bigSeconds);
  }
  fs::remove_all(dir);
  return 0;
}
