// A decided request is remembered for an hour past its grace, so that a
// late poll still learns how it ended; what it holds meanwhile must not be
// its whole call. Measured: the resident memory of a service that raised
// and at once cancelled 4,000 requests, each carrying a 100 KB body (the
// raise of a brokered call as the broker makes it: the call with its body,
// and the fields the phone is shown), and the time of one store read (each
// read sweeps) with those 4,000 kept. One agent process may raise only so
// fast, so the raises are spread over as many agent processes as the rate
// needs, each raising at most its burst: the service the figures measure
// is the same, only who asked differs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "Brief.hpp"
#include "service/core/RaiseRate.hpp"
#include "service/core/Service.hpp"
#include "support/ServiceParts.hpp"
#include "support/TempDir.hpp"

namespace {

using namespace vellacort::service;
using vellacort::testing::TempDir;

// A short run still raises past one agent process's burst.
const int kRequests = vellacort::bench::briefOr(150, 4000);
constexpr std::size_t kBodyBytes = 100 * 1024;

// residentMB is this process's resident set, from /proc/self/statm.
double residentMB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// BenchService is a service on a fresh home with one phone paired and the
// secret "github" announced for api.example.com.
struct BenchService {
  BenchService() {
    Device device;
    device.deviceID = "phone-0";
    device.name = "phone";
    device.spki = vellacort::crypto::Bytes(91, 1);
    device.secret = std::string(48, 'a');
    ServiceParts::devices(service).put(device);
    SecretName github;
    github.name = "github";
    github.hosts = {"api.example.com"};
    ServiceParts::secrets(service).replace({github});
  }

  TempDir dir;
  Service service{Home(dir.path()), Config::defaults()};
};

// agentFor is the agent process that raises the i-th request: a fresh one
// for each burst of raises, so none is refused for its rate.
AgentProcess agentFor(int i) { return AgentProcess{4242 + static_cast<std::int32_t>(i / RaiseRate::kBurst), 1}; }

// raiseAndCancel raises one brokered call with a 100 KB body for the i-th
// request's agent and cancels it, as an agent that withdraws what it asked
// does.
void raiseAndCancel(Service& service, int i) {
  const AgentProcess agent = agentFor(i);
  Wire wire;
  wire.method = "POST";
  wire.scheme = "https";
  wire.host = "api.example.com";
  wire.path = "/v1/items/" + std::to_string(i);
  wire.headers = {{"authorization", ""}, {"content-type", "text/plain"}};
  wire.body = std::string(kBodyBytes, 'b');
  wire.secret = "github";
  Fields fields;
  fields.set("reason", "upload item " + std::to_string(i));
  fields.set("method", "POST");
  fields.set("host", "api.example.com");
  fields.set("path", wire.path);
  fields.set("body_text", std::string(20000, 'b'));
  fields.set("client", "bench");
  Service::Ask ask;
  ask.operation = "http.request";
  ask.fields = std::move(fields);
  ask.credentialName = "github";
  ask.wire = std::move(wire);
  ask.agent = agent;
  const StoredRequest raised = service.raise(std::move(ask));
  service.cancel(raised.id, Asker::agent(agent));
}

void BM_CancelledRequests(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    {
      BenchService bench;
      const double before = residentMB();
      state.ResumeTiming();
      for (int i = 0; i < kRequests; ++i) {
        raiseAndCancel(bench.service, i);
      }
      state.PauseTiming();
      const double after = residentMB();
      state.counters["rss_before_MB"] = before;
      state.counters["rss_after_MB"] = after;
      state.counters["grown_MB"] = after - before;
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CancelledRequests)->Iterations(1)->Unit(benchmark::kMillisecond);

// One read of the store (which sweeps first) with 4,000 cancelled requests
// kept and one pending.
void BM_StoreReadWithKeptRequests(benchmark::State& state) {
  BenchService bench;
  Service& service = bench.service;
  for (int i = 0; i < kRequests; ++i) {
    raiseAndCancel(service, i);
  }
  Service::Ask ask;
  ask.operation = "deploy.run";
  ask.agent = agentFor(kRequests);
  const std::string id = service.raise(std::move(ask)).id;
  for (auto _ : state) {
    benchmark::DoNotOptimize(service.request(id));
  }
}
BENCHMARK(BM_StoreReadWithKeptRequests)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
