// What every benchmark of bench/ shares: ours and the peer run in turns, the
// ratio of each pair with its spread, a check that both sides produced the same
// result before any speed is reported, and one line per figure for run_all.sh.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tavro::bench {

// Options every benchmark takes besides its own arguments.
//   --rounds N      pairs of runs (ours, peer) to time; default per benchmark
//   --quick         tiny sizes: shows the checks work, measures nothing
//   --corrupt-peer  the peer's result is altered before the comparison, so the
//                   benchmark must report the mismatch and end with status 3
// TAVRO_BENCH_CORRUPT_PEER=1 in the environment does the same as --corrupt-peer.
struct Options {
  int rounds = 0;
  bool quick = false;
  bool corruptPeer = false;
  std::vector<std::string> rest;  // the benchmark's own arguments, in order
};

inline Options ParseOptions(int argc, char** argv, int defaultRounds) {
  Options o;
  o.rounds = defaultRounds;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) {
      o.rounds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--quick") {
      o.quick = true;
    } else if (a == "--corrupt-peer") {
      o.corruptPeer = true;
    } else {
      o.rest.push_back(a);
    }
  }
  const char* env = std::getenv("TAVRO_BENCH_CORRUPT_PEER");
  if (env != nullptr && std::strcmp(env, "1") == 0) o.corruptPeer = true;
  if (o.quick) o.rounds = std::min(o.rounds, 2);
  return o;
}

// A folder of the benchmark's own for its files, made in $TMPDIR (or /tmp): "<prefix>-XXXXXX"
// made unique. Empty when it cannot be made. Under the test launcher TMPDIR is the run's own,
// so a benchmark that ends on a mismatch (std::exit) leaves nothing behind.
inline std::string MakeWorkFolder(const char* prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  return ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

// The exit status of a benchmark whose two sides disagree.
constexpr int kMismatchStatus = 3;
// The exit status of a benchmark that cannot run here (it says why): the tests of the
// benchmarks report it as skipped (CTest's SKIP_RETURN_CODE), never as passed.
constexpr int kNotRunStatus = 77;

// Ends the benchmark: the two sides did not produce the same result, so no
// speed of this run means anything.
[[noreturn]] inline void Mismatch(const char* bench, const std::string& what) {
  std::fflush(stdout);
  std::fprintf(stderr, "MISMATCH %s: %s\n", bench, what.c_str());
  std::printf("RESULT|%s|MISMATCH|%s\n", bench, what.c_str());
  std::fflush(stdout);
  std::exit(kMismatchStatus);
}

inline void Expect(bool same, const char* bench, const std::string& what) {
  if (!same) Mismatch(bench, what);
}

struct Spread {
  double median = 0;
  double min = 0;
  double max = 0;
};

inline Spread SpreadOf(std::vector<double> v) {
  Spread s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  s.min = v.front();
  s.max = v.back();
  return s;
}

inline double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times of the two sides, run in turns: ours, peer, ours, peer ... Each
// function does one complete run and returns its time in seconds (what a user
// of it pays, set-up of the data excluded).
struct Paired {
  std::vector<double> ours;
  std::vector<double> peer;
  // Per pair: peer time / our time, so above 1 means ours is faster.
  std::vector<double> ratio;
};

template <class Ours, class Peer>
Paired Alternate(int rounds, Ours&& ours, Peer&& peer) {
  Paired p;
  for (int r = 0; r < rounds; ++r) {
    // The side that goes first changes each round, so neither always finds
    // the caches warm or the machine quiet.
    double a, b;
    if (r % 2 == 0) {
      a = ours();
      b = peer();
    } else {
      b = peer();
      a = ours();
    }
    p.ours.push_back(a);
    p.peer.push_back(b);
    p.ratio.push_back(b / a);
  }
  return p;
}

// The machine's 1-minute load average now (uptime's first figure), -1 when unreadable.
inline double LoadNow() {
  double load = -1;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = -1;
    std::fclose(f);
  }
  return load;
}

// The load a row reports: the 1-minute load average as the row is printed, right after its
// runs. A benchmark that prints its rows long after their runs sets the load of its runs here
// first (below 0: as printed).
inline double& RowLoad() {
  static double load = -1;
  return load;
}

// A row's target and whether its figure meets it; both empty for a row without a target.
struct Target {
  std::string text;     // "ratio at least 0.83"
  std::string verdict;  // "met (1.000)" or "MISSED (0.758)"
};

inline std::string Figure(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

inline Target Verdict(const std::string& text, bool met, const std::string& figure) {
  return {text, std::string(met ? "met" : "MISSED") + " (" + figure + ")"};
}

// A target on the median of the per-pair ratios: at least `least`.
inline Target RatioAtLeast(const std::vector<double>& ratio, double least) {
  const double median = SpreadOf(ratio).median;
  return Verdict("ratio at least " + Figure("%.2f", least), median >= least,
                 Figure("%.3f", median));
}

// The ratio field of a figure measured once (a peak): peer / ours,
// so above 1 ours is smaller, as for times.
inline std::string SingleRatio(double peer, double ours) {
  const std::string r = Figure("%.3f", peer / ours);
  return r + "|" + r + "|" + r;
}

// One line for run_all.sh:
//   RESULT|bench|case|unit|ours|peer|ratio median|min|max|peer|target|verdict|load
// A field without a value is "-"; `ratio` is "median|min|max", or empty for none.
inline void PrintRow(const char* bench, const std::string& what, const std::string& unit,
                     const std::string& ours, const std::string& peer, const std::string& ratio,
                     const std::string& peerName, const Target& target = {}) {
  const double load = RowLoad() >= 0 ? RowLoad() : LoadNow();
  auto orDash = [](const std::string& s) { return s.empty() ? std::string("-") : s; };
  std::printf("RESULT|%s|%s|%s|%s|%s|%s|%s|%s|%s|%.1f\n", bench, what.c_str(), unit.c_str(),
              orDash(ours).c_str(), orDash(peer).c_str(), ratio.empty() ? "-|-|-" : ratio.c_str(),
              orDash(peerName).c_str(), orDash(target.text).c_str(), orDash(target.verdict).c_str(),
              load);
  if (!target.text.empty())
    std::printf("  %s: target %s: %s\n", what.c_str(), target.text.c_str(), target.verdict.c_str());
  std::fflush(stdout);
}

// One figure: "<case>: ours X, peer Y, ratio M (min..max)" for people, and its row for
// run_all.sh (PrintRow). The values of ours and the peer are in `unit` (bigger is better for
// rates, smaller for times; the ratio is always "above 1: ours is faster").
inline void Report(const char* bench, const std::string& what, const char* unit,
                   const std::vector<double>& ours, const std::vector<double>& peer,
                   const std::vector<double>& ratio, const std::string& peerName,
                   const Target& target = {}) {
  const Spread o = SpreadOf(ours), p = SpreadOf(peer), r = SpreadOf(ratio);
  std::printf("%-44s ours %12.4g  %-14s %12.4g %s  ratio %.2f (%.2f..%.2f, %zu pairs)\n",
              what.c_str(), o.median, peerName.c_str(), p.median, unit, r.median, r.min, r.max,
              ratio.size());
  char ratioText[96];
  std::snprintf(ratioText, sizeof ratioText, "%.3f|%.3f|%.3f", r.median, r.min, r.max);
  PrintRow(bench, what, unit, Figure("%.6g", o.median), Figure("%.6g", p.median), ratioText,
           peerName, target);
}

// Rates of a paired run: work units divided by each time.
inline std::vector<double> Rates(double units, const std::vector<double>& seconds) {
  std::vector<double> out;
  for (double s : seconds) out.push_back(units / s);
  return out;
}

}  // namespace tavro::bench
