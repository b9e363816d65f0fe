// The socket builds the status dictionary for every "hello", so it must stay
// cheap however long the home's logs grow and however many phones and
// secrets there are. Measured: Service::status() on a home whose chain.log
// holds 0 or 50,000 rows, with two paired phones and twenty secret names.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "service/core/Service.hpp"
#include "support/ServiceParts.hpp"

namespace {

using namespace vellacort::service;

// BenchHome is a throwaway home holding a chain.log of `lines` rows.
class BenchHome {
 public:
  explicit BenchHome(std::int64_t lines) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vc-bench-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    std::ofstream out(path_ / "chain.log");
    const std::int64_t now = vellacort::platform::Clock::system().nowSeconds();
    for (std::int64_t i = 0; i < lines; ++i) {
      out << (now - 100000 + i) << " r" << i << (i % 3 == 0 ? " cloud " : " lan ") << (1000 + i % 977) << ' '
          << (i % 5 == 0 ? -1 : 400 + i % 311) << " push\n";
    }
  }
  ~BenchHome() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  Home home() const { return Home(path_); }

 private:
  std::filesystem::path path_;
};

void BM_Status(benchmark::State& state) {
  BenchHome bench(state.range(0));
  Service service(bench.home(), Config::defaults());
  service.setListenAddresses({"127.0.0.1", "192.168.1.20"});
  for (int i = 0; i < 2; ++i) {
    Device device;
    device.deviceID = "phone-" + std::to_string(i);
    device.name = "phone";
    device.spki = vellacort::crypto::Bytes(91, static_cast<std::uint8_t>(i));
    device.pq = vellacort::crypto::Bytes(1952, static_cast<std::uint8_t>(i));
    device.secret = std::string(48, 'a');
    device.pairedAt = i;
    ServiceParts::devices(service).put(device);
  }
  std::vector<SecretName> names(20);
  for (std::size_t i = 0; i < names.size(); ++i) {
    names[i].name = "secret-" + std::to_string(i);
  }
  ServiceParts::secrets(service).replace(names);
  benchmark::DoNotOptimize(service.status());  // the first status reads chain.log, once
  for (auto _ : state) {
    benchmark::DoNotOptimize(service.status());
  }
}
BENCHMARK(BM_Status)->Arg(0)->Arg(50000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
