#pragma once
// brief tells whether a benchmark program is asked for a short run:
// scripts/test runs every benchmark once with VELLACORT_BENCH_BRIEF=1, so
// that one which no longer runs to its end fails the tests. A benchmark
// whose work is a fixed amount (a count of raises or approvals, seconds of
// an attack) takes its smaller amount then; Google Benchmark's own
// `--benchmark_min_time` shortens the rest. The figures of a short run are
// not figures: measure without it. Read at registration, on the main
// thread, before any benchmark runs.
#include <cstdlib>
#include <string_view>

namespace vellacort::bench {

inline bool brief() {
  const char* value = std::getenv("VELLACORT_BENCH_BRIEF");
  return value != nullptr && std::string_view(value) != "" && std::string_view(value) != "0";
}

// briefOr is `shortRun` in a short run and `full` otherwise.
template <typename T>
T briefOr(T shortRun, T full) {
  return brief() ? shortRun : full;
}

}  // namespace vellacort::bench
