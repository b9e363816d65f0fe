// A whole OAuth sign-in through the kit's real HTTP client, against a local
// https stand-in that plays the provider, leaves none of its secrets (the
// authorization code, the PKCE verifier, the device code, the access and
// refresh tokens) in memory once they are gone, whoever started libcurl in
// the process: the kit, with its allocators that wipe what libcurl frees,
// or other code that called curl_global_init first, with the heap's own.
// libcurl is started once per process, so each case runs this program
// again as a child, where the case's test body is the first to touch it.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <string_view>

#include "phone/CurlHTTPClient.hpp"
#include "phone/OAuthFlow.hpp"
#include "support/Child.hpp"
#include "support/FakeClock.hpp"
#include "support/FakeSleeper.hpp"
#include "support/HttpsStandIn.hpp"
#include "support/MemoryScan.hpp"

namespace vellacort::phone {
namespace {

using testing::Canary;
using testing::HttpsStandIn;
using testing::kCanaryMask;
using testing::makeCanary;

// kStartedBy names, in a child, who starts libcurl: "kit" or "elsewhere".
constexpr const char* kStartedBy = "VELLACORT_TEST_CURL_STARTED_BY";
constexpr const char* kSignIn = "OAuthMemoryTest.ASignInLeavesNoSecretWhoeverStartedLibcurl";

// kScannedTail is how much of a canary's end the scan looks for: a freed block's
// first bytes hold the heap's own links.
constexpr std::size_t kScannedTail = 24;

// masked writes plain texts and canaries one after another, each byte
// XORed with kCanaryMask, so the answer a test serves holds its secrets
// nowhere in the clear.
struct MaskedPiece {
  std::string_view text;
  const Canary* canary = nullptr;
};
std::vector<std::uint8_t> masked(std::initializer_list<MaskedPiece> pieces) {
  std::vector<std::uint8_t> out;
  for (const MaskedPiece& piece : pieces) {
    if (piece.canary != nullptr) {
      out.insert(out.end(), piece.canary->masked.begin(), piece.canary->masked.end());
    } else {
      for (const char c : piece.text) {
        out.push_back(static_cast<std::uint8_t>(c) ^ kCanaryMask);
      }
    }
  }
  return out;
}

// signIn runs a code sign-in with a refresh and a device sign-in against
// a blind stand-in, and scans for each secret once it is gone.
void signIn() {
  Canary code = makeCanary("vc-code-", 32);
  Canary verifier = makeCanary("vc-verifier-", 32);
  Canary access = makeCanary("vc-access-", 32);
  Canary refresh = makeCanary("vc-refresh-", 32);
  Canary renewed = makeCanary("vc-renewed-", 32);
  Canary device = makeCanary("vc-device-", 32);
  Canary polled = makeCanary("vc-polled-", 32);

  HttpsStandIn server({"localhost"});
  server.setBlind(true);  // what arrives stays sealed, so the stand-in holds no copy
  std::mutex mutex;
  std::deque<HttpsStandIn::Reply> answers;
  answers.push_back(HttpsStandIn::maskedReply(
      200, masked({{R"({"access_token":")"},
                   {"", &access},
                   {R"(","refresh_token":")"},
                   {"", &refresh},
                   {R"(","expires_in":3600,"scope":"repo","pad":")" + std::string(2048, 'p') + R"("})"}})));
  answers.push_back(
      HttpsStandIn::maskedReply(200, masked({{R"({"access_token":")"}, {"", &renewed}, {R"(","expires_in":3600})"}})));
  answers.push_back(HttpsStandIn::maskedReply(
      200, masked({{R"({"device_code":")"},
                   {"", &device},
                   {R"(","user_code":"WDJB-MJHT","verification_uri":"https://github.com/login/device",)"
                    R"("expires_in":900,"interval":1})"}})));
  answers.push_back(
      HttpsStandIn::maskedReply(200, masked({{R"({"access_token":")"}, {"", &polled}, {R"(","expires_in":3600})"}})));
  server.setHandler([&](const HttpsStandIn::Request&) {
    const std::lock_guard lock(mutex);
    HttpsStandIn::Reply next = std::move(answers.front());
    answers.pop_front();
    return next;
  });

  {
    CurlHTTPClient http(CurlHTTPClient::Testing{server.caFile()});
    service::FakeClock clock;
    testing::FakeSleeper sleeper(clock);
    const OAuthFlow flow(OAuthProvider::github().testingAt("https://localhost:" + std::to_string(server.port())),
                         "Iv1.client", http, clock, sleeper);
    const OAuthTokens tokens = flow.exchange(code.value.view(), verifier.value.view());
    EXPECT_TRUE(crypto::constantTimeEqual(access.value.view(), tokens.accessToken.view()));
    const OAuthTokens again = flow.refresh(tokens);
    EXPECT_TRUE(crypto::constantTimeEqual(renewed.value.view(), again.accessToken.view()));
    const DeviceCode started = flow.deviceCode(std::nullopt);
    EXPECT_TRUE(crypto::constantTimeEqual(device.value.view(), started.deviceCode.view()));
    const OAuthTokens signedIn = flow.waitForDevice(started);
    EXPECT_TRUE(crypto::constantTimeEqual(polled.value.view(), signedIn.accessToken.view()));
  }
  ASSERT_EQ(4u, server.requests().size());

  const struct {
    const char* what;
    Canary* canary;
  } kSecrets[] = {
      {"the authorization code", &code},       {"the PKCE verifier", &verifier},       {"the access token", &access},
      {"the refresh token", &refresh},         {"the renewed access token", &renewed}, {"the device code", &device},
      {"the device sign-in's token", &polled},
  };
  constexpr std::size_t kCount = std::size(kSecrets);
  std::span<const std::uint8_t> tails[kCount];
  std::size_t found[kCount] = {};
  for (std::size_t i = 0; i < kCount; ++i) {
    kSecrets[i].canary->value.wipe();
    tails[i] = kSecrets[i].canary->tail(kScannedTail);
  }
  testing::countPlainCopies(tails, found);
  for (std::size_t i = 0; i < kCount; ++i) {
    EXPECT_EQ(0u, found[i]) << kSecrets[i].what;
  }
}

TEST(OAuthMemoryTest, ASignInLeavesNoSecretWhoeverStartedLibcurl) {
  if (const char* startedBy = std::getenv(kStartedBy)) {
    // The child: nothing in this process has touched libcurl yet.
    if (std::string_view(startedBy) == "elsewhere") {
      ASSERT_EQ(CURLE_OK, curl_global_init(CURL_GLOBAL_DEFAULT));
    }
    signIn();
    return;
  }
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  for (const char* startedBy : {"kit", "elsewhere"}) {
    SCOPED_TRACE(std::string_view(startedBy) == "kit" ? "libcurl started by the kit"
                                                      : "libcurl started elsewhere first");
    e2e::Child child({self, std::string("--gtest_filter=") + kSignIn}, {{kStartedBy, startedBy}});
    ASSERT_TRUE(child.started());
    const std::string output = child.rest(std::chrono::seconds(120));
    EXPECT_EQ(0, child.finish()) << output;
  }
}

}  // namespace
}  // namespace vellacort::phone
