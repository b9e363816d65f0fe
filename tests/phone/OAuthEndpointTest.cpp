// The OAuth flows against a token endpoint of their own: a local https
// stand-in plays GitHub, trusted through its test authority, and the kit's
// real HTTP client carries every form to it.
#include <gtest/gtest.h>

#include <algorithm>

#include "phone/CurlHTTPClient.hpp"
#include "phone/Failures.hpp"
#include "phone/OAuthError.hpp"
#include "phone/OAuthFlow.hpp"
#include "phone/URLError.hpp"
#include "support/FakeClock.hpp"
#include "support/FakeSleeper.hpp"
#include "support/HttpsStandIn.hpp"
#include "support/MacStandIn.hpp"
#include "support/SentenceOf.hpp"

namespace vellacort::phone {
namespace {

using test::textOf;
using testing::sentenceOf;

using testing::HttpsStandIn;

// Pass the name in lower case: only the request's own key is lowered before the comparison, so
// "Accept" would never match. The first matching header wins, and "(none)" stands for a missing
// one, so that a failed expectation shows it plainly.
std::string header(const HttpsStandIn::Request& request, std::string name) {
  for (const auto& [key, value] : request.headers) {
    std::string lower = key;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == name) {
      return value;
    }
  }
  return "(none)";
}

// The members depend on their order: http_ is built from server_'s authority file and sleeper_
// from clock_, so server_ and clock_ must be declared first. The handler captures this, which ties
// every reply to the fixture's own poll count.
class OAuthEndpointTest : public ::testing::Test {
 protected:
  OAuthEndpointTest() {
    server_.setHandler([this](const HttpsStandIn::Request& request) { return answer(request); });
  }

  // The checks run from the most particular to the least. A code of "huge" must be looked for
  // before the authorization_code grant, because that exchange carries both texts and would
  // otherwise get the ordinary token. A device poll matches none of the checks and falls through
  // to the last line.
  HttpsStandIn::Reply answer(const HttpsStandIn::Request& request) {
    const auto json = [](const std::string& body) {
      return HttpsStandIn::reply(200, {{"Content-Type", "application/json"}}, body);
    };
    if (request.target == "/login/device/code") {
      return json(R"({"device_code":"dev-1","user_code":"WDJB-MJHT",)"
                  R"("verification_uri":"https://github.com/login/device","expires_in":900,"interval":2})");
    }
    // One byte past the cap is the smallest answer that must be refused.
    if (request.target == "/big") {
      return json(std::string(CurlHTTPClient::kMaxFormAnswer + 1, ' '));
    }
    // The token alone fills the cap, so the JSON around it pushes the whole answer past it.
    if (request.body.find("code=huge") != std::string::npos) {
      return json(R"({"access_token":")" + std::string(CurlHTTPClient::kMaxFormAnswer, 'A') + R"(","expires_in":60})");
    }
    if (request.body.find("grant_type=authorization_code") != std::string::npos) {
      // A refusal comes with an error status; the body alone decides.
      return request.body.find("code=bad") != std::string::npos
                 ? HttpsStandIn::reply(400, {}, R"({"error":"invalid_grant","error_description":"Bad code"})")
                 : json(R"({"access_token":"gho_A","expires_in":3600,"refresh_token":"ghr_R","scope":"repo"})");
    }
    // This answer differs from the first in two ways that the refresh must cope with: expires_in
    // is a string instead of a number, and no new refresh token is given.
    if (request.body.find("grant_type=refresh_token") != std::string::npos) {
      return json(R"({"access_token":"gho_B","expires_in":"7200"})");
    }
    // The count goes up before it is compared: polls 1 and 2 are told to wait, and poll 3 gets the
    // token.
    return json(++polls_ < 3 ? R"({"error":"authorization_pending"})" : R"({"access_token":"gho_D","expires_in":60})");
  }

  // Each call builds a new flow, so nothing passes from one step to the next except the tokens or
  // device code that the test hands over and the fixture's shared members.
  OAuthFlow flow() {
    return OAuthFlow(OAuthProvider::github().testingAt("https://localhost:" + std::to_string(server_.port())),
                     "Iv1.client", http_, clock_, sleeper_);
  }

  HttpsStandIn server_{{"localhost"}};
  CurlHTTPClient http_{CurlHTTPClient::Testing{server_.caFile()}};
  service::FakeClock clock_;
  vellacort::testing::FakeSleeper sleeper_{clock_};
  int polls_ = 0;
};

TEST_F(OAuthEndpointTest, ExchangesACodeAndRefreshesOverHttps) {
  const OAuthTokens tokens = flow().exchange(crypto::bytesOf("code-1"), crypto::bytesOf("verifier-1"));
  EXPECT_EQ("gho_A", textOf(tokens.accessToken));
  EXPECT_EQ("ghr_R", textOf(*tokens.refreshToken));
  EXPECT_EQ(clock_.nowSeconds() + 3600, tokens.expiresAt);
  // The refresh answer names no refresh token, so ghr_R has to be carried over from the tokens
  // passed in. The string "7200" must add to the clock just as a number would.
  const OAuthTokens renewed = flow().refresh(tokens);
  EXPECT_EQ("gho_B", textOf(renewed.accessToken));
  EXPECT_EQ("ghr_R", textOf(*renewed.refreshToken));
  EXPECT_EQ(clock_.nowSeconds() + 7200, renewed.expiresAt);

  const auto requests = server_.requests();
  // This stops the test before it indexes the requests, should fewer than two have arrived.
  ASSERT_EQ(2U, requests.size());
  EXPECT_EQ("POST", requests[0].method);
  EXPECT_EQ("/login/oauth/access_token", requests[0].target);
  EXPECT_EQ("application/x-www-form-urlencoded", header(requests[0], "content-type"));
  EXPECT_EQ("application/json", header(requests[0], "accept"));
  EXPECT_EQ(
      "client_id=Iv1.client&code=code-1&code_verifier=verifier-1&grant_type=authorization_code"
      "&redirect_uri=vellacort%3A%2F%2Foauth%2F",
      requests[0].body);
  EXPECT_EQ("client_id=Iv1.client&grant_type=refresh_token&refresh_token=ghr_R", requests[1].body);

  EXPECT_EQ("your Bad code connection needs reconnecting",
            sentenceOf<OAuthError>(OAuthError::Case::needsReconnect,
                                   [&] { flow().exchange(crypto::bytesOf("bad"), crypto::bytesOf("v")); }));
}

TEST_F(OAuthEndpointTest, SignsInWithADeviceCode) {
  const DeviceCode code = flow().deviceCode(std::nullopt);
  EXPECT_EQ("WDJB-MJHT", code.userCode);
  EXPECT_EQ(2, code.interval);
  const OAuthTokens tokens = flow().waitForDevice(code);
  EXPECT_EQ("gho_D", textOf(tokens.accessToken));
  // Three polls have only two gaps between them, so three waits mean one wait for each poll and
  // not just for each repeat.
  EXPECT_EQ(3, polls_);
  EXPECT_EQ(3U, sleeper_.waits().size());
  const auto requests = server_.requests();
  // One request for the device code and three polls make four, which puts the last poll at index
  // 3.
  ASSERT_EQ(4U, requests.size());
  EXPECT_EQ("/login/device/code", requests[0].target);
  EXPECT_EQ("client_id=Iv1.client&device_code=dev-1&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code",
            requests[3].body);
}

TEST_F(OAuthEndpointTest, SpeaksOnlyHttpsAndReadsABoundedAnswer) {
  const std::string origin = "https://localhost:" + std::to_string(server_.port());
  const struct {
    std::string url;
    URLError::Code code;
  } kCases[] = {
      {"http://localhost:" + std::to_string(server_.port()) + "/login/device/code", URLError::unsupportedURL},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    sentenceOf<URLError>(c.code, [&] { (void)http_.postForm(c.url, {}, crypto::bytesOf("a=b"), 5); });
  }
  // An answer past the cap came from the provider, so it is no failure to
  // reach it: it is an answer the phone cannot read.
  try {
    // Only an OAuthError is caught here. A URLError would escape the block and fail the test,
    // which keeps an oversized answer apart from a failed connection.
    http_.postForm(origin + "/big", {}, crypto::bytesOf("a=b"), 5);
    ADD_FAILURE() << "answered";
  } catch (const OAuthError& e) {
    EXPECT_EQ(OAuthError::malformed("the provider's answer was too large to read"), e);
  }
  // Without the test's authority the stand-in's certificate is not trusted.
  CurlHTTPClient plain;
  // The same address answers http_, so the missing authority is what makes this client throw.
  EXPECT_THROW(plain.postForm(origin + "/login/device/code", {}, crypto::bytesOf("a=b"), 5), URLError);
}

// A token answer larger than the phone reads is told as an unreadable
// answer, in the OAuth error's sentence, never as a daemon out of reach.
TEST_F(OAuthEndpointTest, ATokenAnswerTooLargeToReadIsAnUnreadableAnswer) {
  // The catch is broad because the test is about what Failures::of makes of the exception,
  // whatever its type. The error's lower-case text must come out as a full sentence, with a
  // capital and a full stop.
  try {
    flow().exchange(crypto::bytesOf("huge"), crypto::bytesOf("v"));
    ADD_FAILURE() << "exchanged";
  } catch (const std::exception& e) {
    const Failure failure = Failures::of(e);
    EXPECT_EQ("The provider's answer was too large to read.", failure.sentence);
    EXPECT_FALSE(failure.isCancellation);
  }
}

}  // namespace
}  // namespace vellacort::phone
