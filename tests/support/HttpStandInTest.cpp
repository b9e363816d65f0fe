// HttpStandIn's promises: each request reaches the handler as it was sent
// and its reply goes back with a length; a request past a bound is answered
// 400 without reaching the handler; once stopped, nothing listens.
#include "support/HttpStandIn.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/RawClient.hpp"

namespace vellacort::testing {
namespace {

using service::RawClient;

// Echoes the target into a JSON body, so a test can read back from the reply what the handler was
// given; the target goes in unescaped, so one holding a quote or backslash would break the JSON.
HttpStandIn::Reply answerWithTheTarget(const HttpStandIn::Request& request) {
  return {request.target == "/refuse" ? 403 : 200, R"({"target":")" + request.target + R"("})"};
}

TEST(HttpStandInTest, AnswersEachRequestWithTheHandlersReply) {
  HttpStandIn server(answerWithTheTarget);
  const RawClient::Answer ok =
      RawClient::exchange(server.port(), "POST /v1/pair?x=1 HTTP/1.1\r\nContent-Length: 7\r\n\r\n{\"a\":1}");
  EXPECT_EQ(200, ok.status);
  EXPECT_EQ("/v1/pair?x=1", ok.body.at("target"));
  // The body is 25 bytes: 11 before the target, 12 for /v1/pair?x=1 and 2 after it.
  EXPECT_NE(std::string::npos, ok.head.find("Content-Length: 25")) << ok.head;
  EXPECT_EQ(403, RawClient::exchange(server.port(), "GET /refuse HTTP/1.1\r\n\r\n").status);

  const auto requests = server.requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ("POST", requests[0].method);
  EXPECT_EQ("{\"a\":1}", requests[0].body);
  EXPECT_EQ("GET", requests[1].method);
  EXPECT_EQ("", requests[1].body);
}

TEST(HttpStandInTest, ARequestPastABoundNeverReachesTheHandler) {
  HttpStandIn server(answerWithTheTarget);
  // The second case sends no body, as the declared length alone is refused; in the third, parsing
  // stops at the x, and leftover characters refuse the request.
  const struct {
    const char* why;
    std::string bytes;
  } kCases[] = {
      {"a head past its bound", "GET /" + std::string(HttpStandIn::kMaxHead, 'a') + " HTTP/1.1\r\n\r\n"},
      {"a body past its bound",
       "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(HttpStandIn::kMaxBody + 1) + "\r\n\r\n"},
      {"a length that is not a number", "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n"},
      {"no request line", "nonsense\r\n\r\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(400, RawClient::exchange(server.port(), c.bytes).status);
  }
  // A request is recorded just before the handler is called, so an empty list means the handler
  // never ran.
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpStandInTest, NothingListensOnceItIsStopped) {
  HttpStandIn server(answerWithTheTarget);
  const int port = server.port();
  server.stop();
  // The second call returns at the stopping flag, without joining the thread again, as does the
  // destructor's.
  server.stop();
  EXPECT_THROW(RawClient client(port), std::runtime_error);
}

}  // namespace
}  // namespace vellacort::testing
