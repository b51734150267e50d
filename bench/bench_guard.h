// The first call of a benchmark that starts helpers (a scheduler, sample services, an X
// server, daemons in a namespace): its guard (testsupport/program_guard.h) ends them and
// removes its folders when it ends, however it ends: interrupted from the terminal (the helpers
// each run in a process group of their own, which the terminal's Ctrl-C does not reach), killed,
// or through std::exit on a mismatch. Users link tavro_program_guard.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_compare.h"
#include "testsupport/program_guard.h"

namespace tavro::bench {

// Ends the benchmark, saying why, when it cannot be guarded: unguarded, what it starts could
// outlive it.
inline void GuardBenchmark(const char* bench) {
  std::string why;
  if (tavro::testing::GuardThisProgram(&why)) return;
  std::printf("%s: not run: no guard for what it starts: %s\n", bench, why.c_str());
  std::exit(kNotRunStatus);
}

}  // namespace tavro::bench
