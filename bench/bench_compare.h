// What every benchmark of bench/ shares: ours and the peer run in turns, the
// ratio of each pair with its spread, a check that both sides produced the same
// result before any speed is reported, and one line per figure for run_all.sh.
#pragma once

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

// The exit status of a benchmark whose two sides disagree.
constexpr int kMismatchStatus = 3;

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

// One figure: "<case>: ours X, peer Y, ratio M (min..max)" for people, and a
// RESULT line that run_all.sh collects:
//   RESULT|bench|case|unit|ours median|peer median|ratio median|min|max|peer
// The values of ours and the peer are in `unit` (bigger is better for rates,
// smaller for times; the ratio is always "above 1: ours is faster").
inline void Report(const char* bench, const std::string& what, const char* unit,
                   const std::vector<double>& ours, const std::vector<double>& peer,
                   const std::vector<double>& ratio, const std::string& peerName) {
  const Spread o = SpreadOf(ours), p = SpreadOf(peer), r = SpreadOf(ratio);
  std::printf("%-44s ours %12.4g  %-14s %12.4g %s  ratio %.2f (%.2f..%.2f, %zu pairs)\n",
              what.c_str(), o.median, peerName.c_str(), p.median, unit, r.median, r.min, r.max,
              ratio.size());
  std::printf("RESULT|%s|%s|%s|%.6g|%.6g|%.3f|%.3f|%.3f|%s\n", bench, what.c_str(), unit, o.median,
              p.median, r.median, r.min, r.max, peerName.c_str());
  std::fflush(stdout);
}

// Rates of a paired run: work units divided by each time.
inline std::vector<double> Rates(double units, const std::vector<double>& seconds) {
  std::vector<double> out;
  for (double s : seconds) out.push_back(units / s);
  return out;
}

}  // namespace tavro::bench
