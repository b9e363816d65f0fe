#include "phone/CurlHTTPClient.hpp"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "phone/DaemonClient.hpp"
#include "phone/URLError.hpp"
#include "support/HttpStandIn.hpp"
#include "support/SentenceOf.hpp"

namespace vellacort::phone {
namespace {

using testing::sentenceOf;

// echo answers every request with what it received, as JSON: a refusal
// at /refuse, and at /big an answer past the client's cap.
testing::HttpStandIn::Reply echo(const testing::HttpStandIn::Request& request) {
  if (request.target == "/big") {
    return {200, nlohmann::json{{"ok", true}, {"fill", std::string(CurlHTTPClient::kMaxBody, 'a')}}.dump()};
  }
  const bool refused = request.target == "/refuse";
  const nlohmann::json body = request.body.empty() ? nlohmann::json() : nlohmann::json::parse(request.body);
  return {
      refused ? 403 : 200,
      nlohmann::json{{"ok", !refused}, {"method", request.method}, {"path", request.target}, {"body", body}}.dump()};
}

class CurlHTTPClientTest : public ::testing::Test {
 protected:
  std::string base() const { return server_.base(); }

  testing::HttpStandIn server_{echo};
  CurlHTTPClient http_;
};

TEST_F(CurlHTTPClientTest, SpeaksToTheMacsListener) {
  const DaemonClient client(base(), 5, http_);
  const nlohmann::json got = client.call("v1/pair", nlohmann::json{{"token", "t/1"}});
  EXPECT_EQ("POST", got["method"]);
  EXPECT_EQ("/v1/pair", got["path"]);
  EXPECT_EQ((nlohmann::json{{"token", "t/1"}}), got["body"]);
  EXPECT_EQ("GET", client.call("v1/health")["method"]);
  EXPECT_EQ("the daemon refused (403)", sentenceOf<RequestError>([&] { client.call("refuse"); }));
}

TEST_F(CurlHTTPClientTest, StopsReadingAnAnswerPastItsCap) {
  EXPECT_EQ("the answer is larger than this phone reads",
            sentenceOf<URLError>([&] { http_.send(base() + "/big", std::nullopt, 5); }));
}

TEST_F(CurlHTTPClientTest, TellsAClosedPortFromABadAddress) {
  const std::string closed = base();
  server_.stop();
  const struct {
    std::string url;
    URLError::Code code;
  } kCases[] = {
      {closed + "/v1/health", URLError::cannotConnectToHost},
      {"ftp://127.0.0.1/v1/health", URLError::unsupportedURL},
      {"http://[::1/v1", URLError::badURL},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    sentenceOf<URLError>(c.code, [&] { (void)http_.send(c.url, std::nullopt, 5); });
  }
}

}  // namespace
}  // namespace vellacort::phone
