// The broker's own cost of one performed call: Broker::perform of an
// approved request (re-reading the signed fields, checking the pins, spending
// the credential, attaching it, the call itself through libcurl, and the
// answer) against a local HTTPS stand-in, beside a bare libcurl call of the
// same request to the same stand-in in the same run. Both open a fresh TLS
// connection per call, as the broker does, so the difference between the two
// is the broker's overhead. Raising and approving each request happen
// outside the timing.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "service/broker/CurlUpstream.hpp"
#include "service/core/Service.hpp"
#include "service/fronts/Broker.hpp"
#include "support/HttpsStandIn.hpp"
#include "support/ServiceParts.hpp"
#include "support/SoftPhone.hpp"

namespace {

using namespace vellacort;
using nlohmann::json;

constexpr const char* kHost = "api.example.test";
const std::string kBody = R"({"name":"bench","items":[1,2,3]})";
const std::string kAnswer(2048, 'a');

testing::HttpsStandIn& standIn() {
  static testing::HttpsStandIn server({kHost});
  static const bool handled = [] {
    server.setHandler([](const testing::HttpsStandIn::Request&) {
      return testing::HttpsStandIn::reply(200, {{"Content-Type", "application/json"}}, kAnswer);
    });
    return true;
  }();
  (void)handled;
  return server;
}

// Road is a service with a software phone paired and one secret pinned to
// the stand-in's host.
struct Road {
  std::filesystem::path home;
  std::unique_ptr<service::Service> service;
  service::SoftPhone phone;

  Road() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vc-bench-XXXXXX").string();
    home = ::mkdtemp(pattern.data());
    service::Config config = service::Config::defaults();
    config.daemonID = "vellacort-bench";
    service = std::make_unique<service::Service>(service::Home(home), config);
    phone.pairWith(*service);
    service::ServiceParts::secrets(*service).replace({service::SecretName{"stand", "bearer", {kHost}, {}, 1700000000}});
  }
  ~Road() {
    service.reset();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  }

  // approved raises one call and approves it with a credential.
  std::string approved() {
    const json object = {{"method", "POST"},
                         {"url", std::string("https://") + kHost + "/v1/items?x=1"},
                         {"headers", {{"Accept", "application/json"}, {"Content-Type", "application/json"}}},
                         {"body", kBody},
                         {"secret", "stand"}};
    const json answer = service::Broker::request(*service, std::nullopt, &object, std::string("bench"), std::nullopt,
                                                 "bench", std::string("bench"), std::nullopt);
    const std::string id = answer.at("request_id");
    const auto request = *service->request(id);
    const auto reply = phone.approve(service->requestPayload(request),
                                     service::SoftPhone::offer(id, "stand", "bench-token-0123456789"),
                                     service::SoftPhone::macCloudKey(*service));
    service::SoftPhone::send(*service, reply);
    return id;
  }
};

void BM_BrokerPerform(benchmark::State& state) {
  auto& server = standIn();
  service::CurlUpstream upstream({server.caFile(), {server.connectTo(kHost)}, {}});
  service::UpstreamScope scope(upstream);
  Road road;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string id = road.approved();
    state.ResumeTiming();
    const json answer = service::Broker::perform(*road.service, id);
    benchmark::DoNotOptimize(answer);
    if (answer.at("status") != 200) {
      state.SkipWithError("the stand-in did not answer 200");
      break;
    }
  }
}
BENCHMARK(BM_BrokerPerform)->Unit(benchmark::kMillisecond)->UseRealTime();

std::size_t keep(char* data, std::size_t size, std::size_t count, void* context) {
  static_cast<std::string*>(context)->append(data, size * count);
  return size * count;
}

// The same call with libcurl alone: a fresh handle, the same options, the
// same headers and body.
void BM_DirectCurl(benchmark::State& state) {
  auto& server = standIn();
  const std::string url = std::string("https://") + kHost + "/v1/items?x=1";
  const std::string mapping = server.connectTo(kHost);
  const std::string ca = server.caFile();
  for (auto _ : state) {
    CURL* handle = curl_easy_init();
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "accept: application/json");
    headers = curl_slist_append(headers, "authorization: Bearer bench-token-0123456789");
    headers = curl_slist_append(headers, "content-type: application/json");
    headers = curl_slist_append(headers, "Expect:");
    curl_slist* connectTo = curl_slist_append(nullptr, mapping.c_str());
    std::string body;
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "POST");
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(kBody.size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, kBody.data());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(handle, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(handle, CURLOPT_CONNECT_TO, connectTo);
    const CURLcode result = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(connectTo);
    curl_slist_free_all(headers);
    curl_easy_cleanup(handle);
    benchmark::DoNotOptimize(body);
    if (result != CURLE_OK || status != 200) {
      state.SkipWithError("the stand-in did not answer 200");
      break;
    }
  }
}
BENCHMARK(BM_DirectCurl)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
