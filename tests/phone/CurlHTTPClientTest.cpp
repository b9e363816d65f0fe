#include "phone/CurlHTTPClient.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "phone/DaemonClient.hpp"
#include "phone/URLError.hpp"
#include "service/road/HTTPServer.hpp"

namespace vellacort::phone {
namespace {

// Echo answers every request with what it received.
class Echo : public service::RouteHandler {
 public:
  service::RouteResult handle(const std::string& method, const std::string& path, const nlohmann::json& body) override {
    if (path == "/big") {
      return {200, {{"ok", true}, {"fill", std::string(CurlHTTPClient::kMaxBody, 'a')}}};
    }
    return {path == "/refuse" ? 403 : 200,
            {{"ok", path != "/refuse"}, {"method", method}, {"path", path}, {"body", body}}};
  }
};

class CurlHTTPClientTest : public ::testing::Test {
 protected:
  CurlHTTPClientTest() : server_(echo_, {"127.0.0.1"}, 0) { server_.start(); }
  ~CurlHTTPClientTest() override { server_.stop(); }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(server_.ports().at(0)); }

  Echo echo_;
  service::HTTPServer server_;
  CurlHTTPClient http_;
};

TEST_F(CurlHTTPClientTest, SpeaksToTheMacsListener) {
  const DaemonClient client(base(), 5, http_);
  const nlohmann::json got = client.call("v1/pair", nlohmann::json{{"token", "t/1"}});
  EXPECT_EQ("POST", got["method"]);
  EXPECT_EQ("/v1/pair", got["path"]);
  EXPECT_EQ((nlohmann::json{{"token", "t/1"}}), got["body"]);
  EXPECT_EQ("GET", client.call("v1/health")["method"]);
  try {
    client.call("refuse");
    ADD_FAILURE() << "accepted";
  } catch (const RequestError& e) {
    EXPECT_STREQ("the daemon refused (403)", e.what());
  }
}

TEST_F(CurlHTTPClientTest, StopsReadingAnAnswerPastItsCap) {
  try {
    http_.send(base() + "/big", std::nullopt, 5);
    ADD_FAILURE() << "read it all";
  } catch (const URLError& e) {
    EXPECT_STREQ("the answer is larger than this phone reads", e.what());
  }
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
    try {
      http_.send(c.url, std::nullopt, 5);
      ADD_FAILURE() << "answered";
    } catch (const URLError& e) {
      EXPECT_EQ(c.code, e.code()) << e.what();
    }
  }
}

}  // namespace
}  // namespace vellacort::phone
