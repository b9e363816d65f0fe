/*
 * Posts requests over HTTPS to a local server and checks both what arrives there and what comes
 * back. Each test sets the server's handler first, builds a request with the fixture's call,
 * changes what it needs, and then looks at the outcome's code, status and body. Answers are given
 * as raw bytes where the framing matters, which covers chunks, redirects, truncated bodies,
 * oversized answers and silence.
 */
#include "platform/WipedExchange.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "support/HttpsStandIn.hpp"

namespace vellacort::platform {
namespace {

using testing::HttpsStandIn;

// Gives each test its own server and a request that reaches it, so the requests counted are that
// test's alone.
class WipedExchangeTest : public ::testing::Test {
 protected:
  // Builds a request the server accepts. It points at the fixture's caFile_, so it must not
  // outlive the fixture. The cap of 64 bytes on the body is what the oversized answers below are
  // measured against.
  WipedExchange::Call call(const std::string& path, std::string_view body = "a=b") {
    WipedExchange::Call out;
    out.url = "https://localhost:" + std::to_string(server_.port()) + path;
    out.body = crypto::bytesOf(body);
    out.timeoutMillis = 10000;
    out.caFile = &caFile_;
    out.maxBody = 64;
    return out;
  }

  // Declared before caFile_, which is filled from it: members are initialised in the order of
  // their declaration.
  HttpsStandIn server_{{"localhost"}};
  std::string caFile_ = server_.caFile();
};

std::string textOf(const crypto::SecureBytes& bytes) { return std::string(crypto::textView(bytes)); }

// The request goes as a plain HTTP/1.1 POST: the path and query as
// written, the host with its port, the caller's headers and the body.
TEST_F(WipedExchangeTest, PostsTheRequestAsWritten) {
  server_.setHandler([](const HttpsStandIn::Request&) { return HttpsStandIn::reply(200, {}, "done"); });
  // The dot segments must reach the server untouched; libcurl's own transfer would by default fold
  // this path to "/token".
  WipedExchange::Call form = call("/a/../token?x=1", "grant_type=x&code=c1");
  form.headers = {"content-type: application/x-www-form-urlencoded", "accept: application/json"};
  const WipedExchange::Outcome outcome = WipedExchange::post(form);
  ASSERT_EQ(CURLE_OK, outcome.code);
  EXPECT_EQ(200, outcome.status);
  EXPECT_EQ("done", textOf(outcome.body));

  const auto requests = server_.requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("POST", requests[0].method);
  EXPECT_EQ("/a/../token?x=1", requests[0].target);
  EXPECT_EQ("grant_type=x&code=c1", requests[0].body);
  // The whole list is compared, order included, so an extra header such as User-Agent would fail
  // the test. Content-Length is 20 because "grant_type=x&code=c1" has 20 bytes.
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Host", "localhost:" + std::to_string(server_.port())},
      {"content-type", "application/x-www-form-urlencoded"},
      {"accept", "application/json"},
      {"Content-Length", "20"},
      {"Connection", "close"},
  };
  EXPECT_EQ(headers, requests[0].headers);
}

TEST_F(WipedExchangeTest, ReadsEachAnswerAsItIsFramed) {
  // In the first row the interim 100 is skipped, then chunks of 3 and 2 bytes join into the five
  // bytes {"a"}. The last row has no length at all, so the end of the connection ends its body.
  const struct {
    const char* why;
    std::string raw;
    long status;
    std::string body;
  } kCases[] = {
      {"chunks after an interim answer",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nTransfer-Encoding: "
       "chunked\r\n\r\n3\r\n{\"a\r\n2\r\n\"}\r\n0\r\n\r\n",
       200, "{\"a\"}"},
      {"a redirect, never followed",
       "HTTP/1.1 302 Found\r\nLocation: https://elsewhere.test/\r\nContent-Length: 2\r\n\r\nno", 302, "no"},
      {"a body framed by the end", "HTTP/1.1 400 Bad\r\nConnection: close\r\n\r\n{\"error\":\"x\"}", 400,
       "{\"error\":\"x\"}"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // The handler refers to the case by reference, which holds because the post below finishes
    // within the same turn of the loop.
    server_.setHandler([&c](const HttpsStandIn::Request&) { return HttpsStandIn::Reply{c.raw, false}; });
    const WipedExchange::Outcome outcome = WipedExchange::post(call("/"));
    ASSERT_EQ(CURLE_OK, outcome.code);
    EXPECT_EQ(c.status, outcome.status);
    EXPECT_EQ(c.body, textOf(outcome.body));
  }
}

// Each fault ends the exchange with the code libcurl's own transfer gives
// for it, so its callers tell them apart as before.
TEST_F(WipedExchangeTest, EndsEachFaultWithLibcurlsCode) {
  const struct {
    const char* why;
    std::string raw;
    CURLcode code;
    // True where a size limit ended the exchange. A declared length of 65 is one past the cap and
    // fails before any body byte arrives; chunk size 40 is hexadecimal for 64, which just fits, so
    // the single byte after it goes over. The head has a bound too, below the 20000 bytes sent
    // here.
    bool over;
  } kCases[] = {
      {"no HTTP at all", "nonsense\r\n\r\n", CURLE_WEIRD_SERVER_REPLY, false},
      {"a body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\nsome", CURLE_PARTIAL_FILE, false},
      {"nothing at all", "", CURLE_GOT_NOTHING, false},
      {"a body past its cap", "HTTP/1.1 200 OK\r\nContent-Length: 65\r\n\r\n", CURLE_FILESIZE_EXCEEDED, true},
      {"chunks past the cap",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n40\r\n" + std::string(64, 'a') + "\r\n1\r\na\r\n0\r\n\r\n",
       CURLE_FILESIZE_EXCEEDED, true},
      {"a head that never ends", "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(20000, 'p'), CURLE_FILESIZE_EXCEEDED, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    server_.setHandler([&c](const HttpsStandIn::Request&) { return HttpsStandIn::Reply{c.raw, false}; });
    const WipedExchange::Outcome outcome = WipedExchange::post(call("/"));
    EXPECT_EQ(c.code, outcome.code) << curl_easy_strerror(outcome.code);
    EXPECT_EQ(c.over, outcome.over);
  }
}

TEST_F(WipedExchangeTest, RefusesBeforeSendingWhatItMayNotSend) {
  server_.setHandler([](const HttpsStandIn::Request&) { return HttpsStandIn::reply(200, {}, "done"); });
  WipedExchange::Call injected = call("/");
  // The line break inside the value would turn one header into two on the wire.
  injected.headers = {"accept: a\r\nx-smuggled: 1"};
  EXPECT_EQ(CURLE_BAD_FUNCTION_ARGUMENT, WipedExchange::post(injected).code);
  WipedExchange::Call plain = call("/");
  plain.url = "http://localhost:" + std::to_string(server_.port()) + "/";
  EXPECT_EQ(CURLE_UNSUPPORTED_PROTOCOL, WipedExchange::post(plain).code);
  WipedExchange::Call untrusted = call("/");
  untrusted.caFile = nullptr;  // the system's store, which knows nothing of the stand-in
  EXPECT_NE(CURLE_OK, WipedExchange::post(untrusted).code);
  // The handler would have answered 200, so a request that slipped through in any of the three
  // attempts would be counted here.
  EXPECT_EQ(0u, server_.requests().size());
}

TEST_F(WipedExchangeTest, AProviderThatGoesSilentIsCutOffAtTheDeadline) {
  server_.setHandler([](const HttpsStandIn::Request&) {
    // Promises 20 bytes, sends four and then keeps the connection open, so neither the length nor
    // a close ends the body.
    return HttpsStandIn::Reply{"HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\nsome", true};
  });
  // The first reading starts the clock; every later one is past the
  // deadline, as if the provider had kept still for a minute.
  WipedExchange::Call slow = call("/");
  const auto start = std::chrono::steady_clock::now();
  // The counter is shared through a pointer, so copies of the clock function go on counting
  // together.
  auto readings = std::make_shared<std::atomic<int>>(0);
  // fetch_add returns the value before adding, so just the first reading gets start. The minute
  // after it exceeds the ten-second timeout without the test having to wait.
  slow.now = [start, readings] { return readings->fetch_add(1) == 0 ? start : start + std::chrono::minutes(1); };
  EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, WipedExchange::post(slow).code);
}

}  // namespace
}  // namespace vellacort::platform
