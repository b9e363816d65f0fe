// The machine's share of one road: from an agent's tool call to its answer,
// with a phone that approves as soon as it sees the request and an
// upstream that answers at once. The agent is the real MCP bridge, a child
// process speaking JSON-RPC over pipes to the service's socket; the service
// runs in-process on a fresh home with its LAN listener on the loopback;
// the phone is the phone-side kit on the sealed road (its pending list,
// the signed request checked under both pinned keys, both signatures, the
// credential sealed for the one request); the upstream is a local HTTPS
// stand-in, called over a fresh TLS connection as every brokered call is.
//
// Each run is timed by hand and kept, and the run's p50 and p99 are
// reported as counters (milliseconds), with the phone's own part of each
// run beside them. One agent process may raise only a burst of requests at
// once, so a fresh bridge takes over for each batch of roads, outside the
// timing; its first road warms it and is not timed either.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Brief.hpp"
#include "phone/CredentialOffer.hpp"
#include "phone/CurlHTTPClient.hpp"
#include "phone/DaemonClient.hpp"
#include "phone/PairURL.hpp"
#include "phone/SealedRoad.hpp"
#include "phone/SoftwareSigner.hpp"
#include "service/broker/CurlUpstream.hpp"
#include "service/broker/Upstream.hpp"
#include "service/core/RaiseRate.hpp"
#include "service/program/Runtime.hpp"
#include "support/Child.hpp"
#include "support/HttpsStandIn.hpp"
#include "support/TempHome.hpp"
#include "support/TestPaths.hpp"

namespace {

using namespace vellacort;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kHost = "api.example.test";
// A phone looks at its list this many times at most for one request.
constexpr int kLooks = 20000;
// Each bridge makes this many timed roads after its warm-up road.
constexpr int kRoadsPerBridge = 100;
static_assert(kRoadsPerBridge + 1 <= vellacort::service::RaiseRate::kBurst,
              "a bridge's roads stay within the burst one agent process may raise");
// A short run still makes more roads than one process's burst, through a
// second bridge.
const int kRuns = vellacort::bench::briefOr(static_cast<int>(vellacort::service::RaiseRate::kBurst) + 30, 200);

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

class Road {
 public:
  Road() {
    upstream_.setHandler([](const testing::HttpsStandIn::Request&) {
      return testing::HttpsStandIn::reply(200, {{"Content-Type", "application/json"}}, R"({"login":"octo"})");
    });
    service::Config config = service::Config::defaults();
    config.daemonID = "vellacort-0be4c400";
    config.host = "bench";
    config.listen = {"127.0.0.1"};
    config.listenPort = 0;  // the system's pick as it binds; the pairing link names it
    config.cloud.enabled = false;
    runtime_ = std::make_unique<service::Runtime>(home_.home(), config);
    runtime_->start();
    pair();
    const phone::SecretAnnouncement github{"github", "bearer", {kHost}, {}, std::nullopt, std::nullopt, std::nullopt};
    road_->announce({github}, 1);
  }
  ~Road() {
    bridge_.reset();
    runtime_->stop();
  }

  // freshBridge ends the bridge, if one runs, and starts another in its
  // place, then makes one road through it that warms it.
  void freshBridge() {
    bridge_.reset();
    bridge_ = std::make_unique<e2e::Child>(
        std::vector<std::string>{vellacort::testing::serviceBinary(), "mcp", "--client", "bench"},
        std::map<std::string, std::string>{{"VELLACORT_HOME", home_.file("").string()}});
    once();
  }

  // once makes one road and gives its whole time and the phone's part.
  std::pair<Clock::duration, Clock::duration> once() {
    const json call = {
        {"jsonrpc", "2.0"},
        {"id", ++id_},
        {"method", "tools/call"},
        {"params",
         {{"name", "authenticated_request"},
          {"arguments",
           {{"secret", "github"}, {"method", "GET"}, {"url", std::string("https://") + kHost + "/user"}}}}}};
    const auto start = Clock::now();
    if (!bridge_->write(call.dump() + "\n")) {
      throw std::runtime_error("the bridge is gone");
    }
    std::string id;
    for (int look = 0; look < kLooks && id.empty(); ++look) {
      for (const auto& row : road_->pending().rows) {
        id = row.id;
      }
    }
    if (id.empty()) {
      throw std::runtime_error("the request never reached the phone");
    }
    const auto seen = Clock::now();
    const phone::VellacortRequest request = road_->request(id);
    const crypto::Bytes binding = request.binding();
    const crypto::Bytes signature = signer_.signature(binding);
    const crypto::Bytes pqSignature = signer_.pqSignature(binding);
    const phone::CredentialOffer offer = phone::CredentialOffer::forRequest(
        request, "github", "bearer", crypto::SecureBytes::fromText("ghp_bench_token"));
    road_->approve(request, signature, pqSignature, &offer, std::nullopt, phone::DrawnFrom::poll);
    const auto answered = Clock::now();
    const auto line = bridge_->line();
    const auto end = Clock::now();
    if (!line || line->find("upstream 200") == std::string::npos) {
      throw std::runtime_error("the agent was answered: " + line.value_or("nothing"));
    }
    return {end - start, answered - seen};
  }

 private:
  void pair() {
    service::Service& service = runtime_->service();
    const auto link = phone::PairURL::read(service.openPairing("127.0.0.1").url);
    auto client = phone::DaemonClient::fromAddress(link->address(), 10, http_client_);
    client->pair(link->token, "bench-phone", "Bench phone", signer_.publicKeyDER(), signer_.pqPublicKey(),
                 cloud_.publicKey().raw());
    const phone::Pairing record =
        client->confirm(link->token, service.pairing().session()->code, "bench-phone", cloud_, link->fingerprint);
    road_ = phone::SealedRoad::fromAddress(
        link->address(),
        {record.daemonID, record.deviceID, record.deviceSecret.copy(), record.daemonSPKI, record.daemonPQ},
        crypto::XWingPrivateKey::fromSeed(cloud_.seed().view()), 10, http_client_);
  }

  service::TempHome home_;
  testing::HttpsStandIn upstream_{{kHost}};
  service::CurlUpstream curl_{
      service::CurlUpstream::Testing{upstream_.caFile(), {upstream_.connectTo(kHost)}, nullptr}};
  service::UpstreamScope scope_{curl_};
  std::unique_ptr<service::Runtime> runtime_;
  phone::SoftwareSigner signer_;
  crypto::XWingPrivateKey cloud_ = crypto::XWingPrivateKey::generate();
  phone::CurlHTTPClient http_client_;
  std::unique_ptr<phone::SealedRoad> road_;
  std::unique_ptr<e2e::Child> bridge_;
  int id_ = 0;
};

void BM_RoadTrip(benchmark::State& state) {
  Road road;
  std::vector<double> whole;
  std::vector<double> phone;
  for (auto _ : state) {
    if (whole.size() % kRoadsPerBridge == 0) {
      road.freshBridge();  // its road warms the bridge's connection and the caches
    }
    const auto [took, phonePart] = road.once();
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    whole.push_back(millis(took));
    phone.push_back(millis(phonePart));
  }
  state.counters["p50_ms"] = percentile(whole, 0.50);
  state.counters["p99_ms"] = percentile(whole, 0.99);
  state.counters["phone_p50_ms"] = percentile(phone, 0.50);
  state.counters["phone_p99_ms"] = percentile(phone, 0.99);
}
BENCHMARK(BM_RoadTrip)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
