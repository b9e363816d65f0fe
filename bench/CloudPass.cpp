// What the cloud road's loop spends on one pass with nothing to do, over a
// directory cloud on local disk: the whole pass (reading its card back,
// looking whether the folder takes writes, looking for changes), the card's
// read alone, the look alone, and the put of the card a road makes once a
// day to renew it, or after a failed write. An idle road passes every 20 s,
// so its card costs three reads and three looks a minute.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "kit/CKCloudStore.hpp"
#include "kit/Cloud.hpp"
#include "service/core/Service.hpp"
#include "service/fronts/CloudRoad.hpp"
#include "service/road/LeftRecords.hpp"
#include "service/road/OpenedCalls.hpp"

namespace {

using namespace vellacort;
using namespace vellacort::service;

// BenchFolder is a throwaway folder holding a home and a cloud directory.
class BenchFolder {
 public:
  BenchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vc-bench-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    std::filesystem::create_directories(path_ / "home");
  }
  ~BenchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  Home home() const { return Home(path_ / "home"); }
  std::filesystem::path cloud() const { return path_ / "cloud"; }

 private:
  std::filesystem::path path_;
};

// ReadyRoad is a service and its road over a fresh directory cloud, after
// the road's first pass (the zone made, the card published).
struct ReadyRoad {
  BenchFolder folder;
  Service service{folder.home(), Config::defaults()};
  OpenedCalls opened;
  CloudRoad road{
      service, opened,
      std::make_unique<kit::CKCloudStore>("iCloud.bench", kit::CKCloudStore::Platform::directory(folder.cloud()))};
  kit::CKCloudStore phone{"iCloud.bench", kit::CKCloudStore::Platform::directory(folder.cloud())};
  std::string card = kit::Cloud::name(kit::Cloud::Kind::card, service.fingerprint());

  ReadyRoad() {
    if (!road.pass() || !road.isConnected()) {
      throw std::runtime_error("the road did not come up");
    }
  }
};

void BM_IdlePass(benchmark::State& state) {
  ReadyRoad ready;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ready.road.pass());
  }
  if (!ready.road.isConnected()) {
    state.SkipWithError("the road went down");
  }
}
BENCHMARK(BM_IdlePass)->Unit(benchmark::kMicrosecond);

void BM_CardRead(benchmark::State& state) {
  ReadyRoad ready;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ready.phone.record(ready.card));
  }
}
BENCHMARK(BM_CardRead)->Unit(benchmark::kMicrosecond);

void BM_WriteLook(benchmark::State& state) {
  ReadyRoad ready;
  for (auto _ : state) {
    ready.phone.mayWrite();
  }
}
BENCHMARK(BM_WriteLook)->Unit(benchmark::kMicrosecond);

void BM_CardPut(benchmark::State& state) {
  ReadyRoad ready;
  const auto card = ready.phone.record(ready.card);
  if (!card) {
    state.SkipWithError("no card");
    return;
  }
  for (auto _ : state) {
    ready.phone.put(LeftRecords::card(card->pair, card->body, card->at));
  }
  state.counters["card bytes"] = static_cast<double>(card->body.size());
}
BENCHMARK(BM_CardPut)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
