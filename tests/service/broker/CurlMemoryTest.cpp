#include "platform/CurlMemory.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "service/broker/CurlUpstream.hpp"
#include "support/HttpsStandIn.hpp"
#include "support/MemoryScan.hpp"

namespace vellacort::service {
namespace {

using testing::HttpsStandIn;

using testing::Canary;
using testing::makeCanary;
using testing::plainCopies;

constexpr const char* kMemoryHost = "api.example.test";

// value builds "Bearer <canary>" in wiped memory.
crypto::SecureBytes bearer(const Canary& canary) {
  constexpr std::string_view kScheme = "Bearer ";
  crypto::SecureBytes out(kScheme.size() + canary.value.size());
  std::memcpy(out.data(), kScheme.data(), kScheme.size());
  std::memcpy(out.data() + kScheme.size(), canary.value.data(), canary.value.size());
  return out;
}

TEST(CurlMemoryTest, NoFreedBlockOfLibcurlsKeepsTheCredential) {
  HttpsStandIn server({kMemoryHost});
  server.setBlind(true);  // what arrives stays sealed, so the stand-in holds no copy
  server.setHandler([](const HttpsStandIn::Request&) { return HttpsStandIn::reply(200, {}, "done"); });
  CurlUpstream upstream({server.caFile(), {server.connectTo(kMemoryHost)}, {}});

  Canary canary = makeCanary();
  ASSERT_GE(plainCopies(canary.masked), 1u) << "the scan sees the live value";

  const std::string body(4096, 'b');  // a head and body that grow libcurl's buffers
  for (const char* method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    UpstreamCall call;
    call.method = method;
    call.url = std::string("https://") + kMemoryHost + "/v1/items";
    call.headers.emplace_back("accept", crypto::SecureBytes::fromText("application/json"));
    call.headers.emplace_back("authorization", bearer(canary));
    call.headers.emplace_back("x-trace", crypto::SecureBytes::fromText(std::string(512, 't')));
    call.body = std::string_view(method) == "POST" ? std::string_view(body) : std::string_view();
    EXPECT_EQ(200, upstream.call(call).status);
  }
  ASSERT_EQ(2u, server.requests().size());
  canary.value.wipe();

  EXPECT_EQ(0u, plainCopies(canary.masked));
}

}  // namespace
}  // namespace vellacort::service
