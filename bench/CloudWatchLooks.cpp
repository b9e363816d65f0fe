// What the cloud folder's watch costs the folder while all is idle, heard
// (inotify tells of each write) and looked at (a network or FUSE drive,
// whose changes are looked for every 2 s): the looks it makes a minute
// (each asks the folder's kind once) and the store's calls among them,
// each a stat of the folder, the counter, the subscriptions and a listing
// of each watched zone. On a network drive each is the drive's time, and
// the road's own looks take turns with them.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/CloudDatabase.hpp"
#include "platform/DirCloudFileSystem.hpp"
#include "platform/DirCloudPushes.hpp"
#include "platform/DirCloudStore.hpp"

namespace {

using namespace vellacort;
using namespace vellacort::platform;

// kExt4 is a file system whose changes inotify hears.
constexpr DirCloudFileSystem::Type kExt4 = 0xEF53;

// idleFor is how long each run idles: a minute, or a second in a brief run.
std::chrono::milliseconds idleFor() {
  return std::getenv("VELLACORT_BENCH_BRIEF") != nullptr ? std::chrono::seconds(1) : std::chrono::seconds(60);
}

void idleWatch(benchmark::State& state, DirCloudFileSystem::Type type) {
  std::string pattern = (std::filesystem::temp_directory_path() / "vc-bench-XXXXXX").string();
  const std::filesystem::path root = std::filesystem::path(::mkdtemp(pattern.data())) / "cloud";
  std::filesystem::create_directory(root);
  {
    DirCloudStore phone(root, "phone");
    phone.saveZone("vellacort");
    phone.saveZone("elsewhere");
    phone.saveSubscription({"vellacort-mac-call",
                            "Envelope",
                            {{"to", {"mac"}}, {"kind", {"call"}}},
                            true,
                            false,
                            "vellacort",
                            CloudNotificationInfo{true, std::nullopt, std::nullopt, std::nullopt}});
  }
  std::atomic<long> looks{0};
  std::atomic<long> calls{0};
  DirCloudStore::Options options{.origin = "mac"};
  options.fileSystem = [&](const std::filesystem::path&) {
    ++looks;
    return std::optional(type);
  };
  options.mountPoint = [&] {
    ++calls;
    return false;
  };
  const auto minutes = std::chrono::duration<double, std::ratio<60>>(idleFor()).count();
  for (auto _ : state) {
    DirCloudPushes watch(DirCloudStore(root, options), [](const CloudPush&) {});
    // A write the watch never finds the number of (a zone no subscription
    // watches) once had an unheard watch look back to back.
    DirCloudStore(root, "phone").modifyRecords("elsewhere", {{"Envelope", "note", {{"to", "phone"}}}}, {});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    looks = 0;
    calls = 0;
    std::this_thread::sleep_for(idleFor());
    state.counters["looks_per_min"] = static_cast<double>(looks.load()) / minutes;
    state.counters["store_calls_per_min"] = static_cast<double>(calls.load()) / minutes;
  }
  std::error_code ignored;
  std::filesystem::remove_all(root.parent_path(), ignored);
}

void BM_WatchIdleHeard(benchmark::State& state) { idleWatch(state, kExt4); }
void BM_WatchIdleLookedAt(benchmark::State& state) { idleWatch(state, DirCloudFileSystem::kFuse); }

BENCHMARK(BM_WatchIdleHeard)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_WatchIdleLookedAt)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
