// The status asks for the approval-latency report on every hello, so the
// report must stay cheap however long the log grows. Measured: the report
// from the rows kept in memory, beside what the same report costs when it
// reads the log again (a fresh Chain each time), for logs of 500 and
// 50,000 lines.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "service/core/Chain.hpp"

namespace {

using vellacort::service::Chain;
using vellacort::service::Home;

// LogHome is a throwaway home holding a chain.log of `lines` rows.
class LogHome {
 public:
  explicit LogHome(std::int64_t lines) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vc-bench-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    std::ofstream out(path_ / "chain.log");
    const std::int64_t now = vellacort::platform::Clock::system().nowSeconds();
    for (std::int64_t i = 0; i < lines; ++i) {
      out << (now - 100000 + i) << " r" << i << (i % 3 == 0 ? " cloud " : " lan ") << (1000 + i % 977) << ' '
          << (i % 5 == 0 ? -1 : 400 + i % 311) << " push\n";
    }
  }
  ~LogHome() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  Home home() const { return Home(path_); }

 private:
  std::filesystem::path path_;
};

void BM_ReportFromMemory(benchmark::State& state) {
  LogHome log(state.range(0));
  Chain chain(log.home());
  benchmark::DoNotOptimize(chain.report());  // the first report reads the file, once
  for (auto _ : state) {
    benchmark::DoNotOptimize(chain.report());
  }
}
BENCHMARK(BM_ReportFromMemory)->Arg(500)->Arg(50000)->Unit(benchmark::kMicrosecond);

void BM_ReportReadingTheLog(benchmark::State& state) {
  LogHome log(state.range(0));
  for (auto _ : state) {
    Chain chain(log.home());
    benchmark::DoNotOptimize(chain.report());
  }
}
BENCHMARK(BM_ReportReadingTheLog)->Arg(500)->Arg(50000)->Unit(benchmark::kMicrosecond);

void BM_Answered(benchmark::State& state) {
  LogHome log(0);
  Chain chain(log.home());
  benchmark::DoNotOptimize(chain.report());
  const nlohmann::json stamps = {{"drawn_at", 1.7e12}, {"posted_at", 1.7e12 + 900}, {"source", "push"}};
  std::int64_t i = 0;
  for (auto _ : state) {
    const std::string id = "r" + std::to_string(i++);
    chain.raised(id);
    chain.answered(id, "lan", stamps);
  }
}
BENCHMARK(BM_Answered)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
