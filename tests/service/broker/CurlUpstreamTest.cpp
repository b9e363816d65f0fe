#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "service/broker/AnswerHead.hpp"
#include "service/broker/CurlUpstream.hpp"
#include "support/Deflated.hpp"
#include "support/HttpsStandIn.hpp"

namespace vellacort::service {
namespace {

using testing::HttpsStandIn;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kHost = "api.example.test";

class CurlUpstreamTest : public ::testing::Test {
 protected:
  CurlUpstreamTest() : server_({kHost}) {}

  CurlUpstream upstream(CurlUpstream::SteadyNow now = {}) const {
    return CurlUpstream({server_.caFile(), {server_.connectTo(kHost)}, std::move(now)});
  }

  static UpstreamCall call(std::string method, std::string target, Headers headers = {}, std::string_view body = {}) {
    UpstreamCall out;
    out.method = std::move(method);
    out.url = std::string("https://") + kHost + target;
    for (auto& [name, value] : headers) {
      out.headers.emplace_back(name, crypto::SecureBytes::fromText(value));
    }
    out.body = body;
    return out;
  }

  // names are the header names the stand-in received, in order.
  std::vector<std::string> names(std::size_t request = 0) const {
    std::vector<std::string> out;
    // requests() hands back a copy; keep it alive while walking it.
    const auto requests = server_.requests();
    for (const auto& [name, value] : requests.at(request).headers) {
      out.push_back(name);
    }
    return out;
  }

  HttpsStandIn server_;
};

TEST_F(CurlUpstreamTest, SendsExactlyWhatItIsGiven) {
  const struct {
    const char* why;
    UpstreamCall request;
    std::vector<std::string> names;
    const char* body;
  } kCases[] = {
      {"a GET with no header of libcurl's own", call("GET", "/a/%2Fb/c;d?x=1&y=%20"), {"Host"}, ""},
      {"dot segments and odd escapes go as written", call("GET", "/a/%2e%2E/./b/../c?q=../d"), {"Host"}, ""},
      {"headers in order, the credential among them",
       call("GET", "/", {{"accept", "text/plain"}, {"authorization", "Bearer canary"}, {"x-trace", "1"}}),
       {"Host", "accept", "authorization", "x-trace"},
       ""},
      {"an empty POST states its empty body", call("POST", "/p"), {"Host", "Content-Length"}, ""},
      {"a POST with its own content type",
       call("POST", "/p", {{"content-type", "application/json"}}, R"({"a":1})"),
       {"Host", "content-type", "Content-Length"},
       R"({"a":1})"},
      {"a DELETE without a body", call("DELETE", "/d"), {"Host"}, ""},
      {"a PATCH", call("PATCH", "/d", {}, "x"), {"Host", "Content-Length"}, "x"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    HttpsStandIn server({kHost});
    CurlUpstream upstream({server.caFile(), {server.connectTo(kHost)}, {}});
    const UpstreamAnswer answer = upstream.call(c.request);
    EXPECT_EQ(200, answer.status);
    ASSERT_EQ(1u, server.requests().size());
    const auto got = server.requests().at(0);
    EXPECT_EQ(c.request.method, got.method);
    EXPECT_EQ(c.request.url.substr(std::string("https://").size() + std::string(kHost).size()), got.target);
    std::vector<std::string> gotNames;
    for (const auto& [name, value] : got.headers) {
      gotNames.push_back(name);
    }
    EXPECT_EQ(c.names, gotNames);
    EXPECT_EQ(c.body, got.body);
  }
}

TEST_F(CurlUpstreamTest, TheCredentialArrivesInItsHeader) {
  upstream().call(call("GET", "/", {{"authorization", "Bearer canary-1"}}));
  EXPECT_EQ((Headers{{"Host", kHost}, {"authorization", "Bearer canary-1"}}), server_.requests().at(0).headers);
}

TEST_F(CurlUpstreamTest, AnswersTheFinalResponseWithoutCookies) {
  server_.setHandler([](const HttpsStandIn::Request&) {
    return HttpsStandIn::Reply{
        "HTTP/1.1 100 Continue\r\nX-Early: 1\r\n\r\n"
        "HTTP/1.1 201 Created\r\nContent-Type: text/plain\r\nSet-Cookie: a=1\r\nSET-COOKIE2: b=2\r\n"
        "set-cookie: c=3\r\nX-Many: one\r\nx-many: two\r\nX-Folded: a\r\n  b\r\nContent-Length: 5\r\n"
        "Connection: close\r\n\r\nhello",
        false};
  });
  const auto answer = upstream().call(call("GET", "/"));
  EXPECT_EQ(201, answer.status);
  EXPECT_EQ((std::map<std::string, std::string>{{"connection", "close"},
                                                {"content-length", "5"},
                                                {"content-type", "text/plain"},
                                                {"x-folded", "a b"},
                                                {"x-many", "one, two"}}),
            answer.headers);
  EXPECT_EQ("hello", answer.body);
  EXPECT_FALSE(answer.truncated);
}

// Only an interim (1xx) answer is followed by a new head; a line that
// looks like a status line anywhere else is a header line, as libcurl reads
// it, and never makes the headers before it forgotten: a Content-Range or
// a Content-Type there says how the body must be redacted.
TEST_F(CurlUpstreamTest, OnlyAnInterimAnswerBeginsANewHead) {
  using Map = std::map<std::string, std::string>;
  const std::string tail = "Content-Length: 5\r\nConnection: close\r\n\r\nhello";
  const Map plain = {{"connection", "close"}, {"content-length", "5"}};
  const auto with = [&plain](Map more) {
    more.insert(plain.begin(), plain.end());
    return more;
  };
  const struct {
    const char* why;
    std::string reply;
    long status;
    Map headers;
  } kCases[] = {
      {"a status line inside the head",
       "HTTP/1.1 200 OK\r\nContent-Range: bytes 8-46/48\r\nHTTP/1.1 200 OK: x\r\n" + tail, 200,
       with({{"content-range", "bytes 8-46/48"}, {"http/1.1 200 ok", "x"}})},
      {"a status line with a colon inside the head",
       "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes 8-46/48\r\nHTTP/1.1: 200\r\n" + tail, 416,
       with({{"content-range", "bytes 8-46/48"}, {"http/1.1", "200"}})},
      {"a byteranges type before a status line",
       "HTTP/1.1 200 OK\r\nContent-Type: multipart/byteranges; boundary=b\r\nHTTP/2: 200\r\n" + tail, 200,
       with({{"content-type", "multipart/byteranges; boundary=b"}, {"http/2", "200"}})},
      {"after early hints", "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\nHTTP/1.1 200 OK\r\n" + tail, 200, plain},
      {"a status line inside an interim head",
       "HTTP/1.1 100 Continue\r\nHTTP/1.1 200 OK: x\r\nX-Early: 1\r\n\r\nHTTP/1.1 200 OK\r\nX-Final: 1\r\n" + tail, 200,
       with({{"x-final", "1"}})},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    server_.setHandler([&c](const HttpsStandIn::Request&) { return HttpsStandIn::Reply{c.reply, false}; });
    const auto answer = upstream().call(call("GET", "/"));
    EXPECT_EQ(c.status, answer.status);
    EXPECT_EQ(c.headers, answer.headers);
    EXPECT_EQ("hello", answer.body);
  }
}

TEST_F(CurlUpstreamTest, ARedirectIsAnsweredNotFollowed) {
  server_.setHandler([](const HttpsStandIn::Request&) {
    return HttpsStandIn::reply(302, {{"Location", std::string("https://") + kHost + "/elsewhere"}}, "");
  });
  const auto answer = upstream().call(call("GET", "/start"));
  EXPECT_EQ(302, answer.status);
  EXPECT_EQ(std::string("https://") + kHost + "/elsewhere", answer.headers.at("location"));
  EXPECT_EQ(1u, server_.requests().size());
}

TEST_F(CurlUpstreamTest, TheBodyIsCappedAtTheCapPlusOneByte) {
  const struct {
    std::size_t size;
    bool truncated;
  } kCases[] = {{0, false}, {999, false}, {1000, false}, {1001, true}, {5000000, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.size);
    server_.setHandler(
        [&c](const HttpsStandIn::Request&) { return HttpsStandIn::reply(200, {}, std::string(c.size, 'z')); });
    UpstreamCall request = call("GET", "/");
    request.maxBody = 1000;
    const auto answer = upstream().call(request);
    EXPECT_EQ(200, answer.status);
    EXPECT_EQ(std::min<std::size_t>(c.size, 1000), answer.body.size());
    EXPECT_EQ(c.truncated, answer.truncated);
  }
}

std::string failure(CurlUpstream&& upstream, const UpstreamCall& request) {
  try {
    upstream.call(request);
  } catch (const UpstreamError& e) {
    switch (e.kind()) {
      case UpstreamError::Kind::timeout:
        return "timeout";
      case UpstreamError::Kind::unreadable:
        return "unreadable";
      case UpstreamError::Kind::oversized:
        return "oversized";
      case UpstreamError::Kind::transport:
        return "transport " + std::to_string(e.code());
    }
  }
  return "answered";
}

// An answer in a content coding comes back decoded whether the call asked
// for one or the upstream chose it, so whoever reads the body (the
// redaction first) reads what the upstream meant; the header that named
// the coding goes, since the body is no longer in it.
TEST_F(CurlUpstreamTest, AnAnswerInAContentCodingComesBackDecoded) {
  using testing::deflatedText;
  using testing::Wrapper;
  const std::string plain = R"({"echo":"Bearer canary-7c1d"})";
  const auto coded = [](const std::string& coding, const std::string& body) {
    return HttpsStandIn::reply(200, {{"Content-Encoding", coding}, {"Content-Type", "application/json"}}, body);
  };
  const std::string chunk = deflatedText(plain, Wrapper::gzip);
  std::ostringstream size;
  size << std::hex << chunk.size();
  const struct {
    const char* why;
    const char* acceptEncoding;  // nullptr: the call names none
    HttpsStandIn::Reply reply;
  } kCases[] = {
      {"gzip, asked for", "gzip", coded("gzip", deflatedText(plain, Wrapper::gzip))},
      {"x-gzip, asked for", "gzip", coded("x-gzip", deflatedText(plain, Wrapper::gzip))},
      {"deflate as a zlib stream", "deflate", coded("deflate", deflatedText(plain, Wrapper::zlib))},
      {"deflate as bare data", "deflate", coded("deflate", deflatedText(plain, Wrapper::raw))},
      {"gzip the call never asked for", nullptr, coded("gzip", deflatedText(plain, Wrapper::gzip))},
      {"gzip twice over", "gzip", coded("gzip, gzip", deflatedText(deflatedText(plain, Wrapper::gzip), Wrapper::gzip))},
      {"identity", nullptr, coded("identity", plain)},
      {"gzip as a transfer coding nobody asked for", nullptr,
       HttpsStandIn::Reply{"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: gzip, chunked\r\n"
                           "Connection: close\r\n\r\n" +
                               size.str() + "\r\n" + chunk + "\r\n0\r\n\r\n",
                           false}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    server_.setHandler([&c](const HttpsStandIn::Request&) { return c.reply; });
    Headers headers;
    if (c.acceptEncoding != nullptr) {
      headers.emplace_back("accept-encoding", c.acceptEncoding);
    }
    const UpstreamAnswer answer = upstream().call(call("GET", "/", headers));
    EXPECT_EQ(200, answer.status);
    EXPECT_EQ(plain, answer.body);
    EXPECT_FALSE(answer.truncated);
    EXPECT_FALSE(answer.headers.contains("content-encoding"));
    EXPECT_FALSE(answer.headers.contains("transfer-encoding"));
    EXPECT_EQ("application/json", answer.headers.at("content-type"));
  }
  // The call goes with the header as named, and with none of libcurl's own.
  const auto requests = server_.requests();
  EXPECT_EQ((Headers{{"Host", kHost}, {"accept-encoding", "gzip"}}), requests.at(0).headers);
  EXPECT_EQ((Headers{{"Host", kHost}}), requests.at(4).headers);
}

// A coding that cannot be undone is no answer: the body would reach the
// agent unread.
TEST_F(CurlUpstreamTest, AnAnswerInACodingThatCannotBeUndoneIsNoAnswer) {
  // named is a gzip answer whose coding is named by `lines`.
  const auto named = [](const std::string& lines) {
    const std::string body = testing::deflatedText("Bearer canary-7c1d", testing::Wrapper::gzip);
    return HttpsStandIn::Reply{"HTTP/1.1 200 OK\r\n" + lines + "Content-Type: text/plain\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body,
                               false};
  };
  const struct {
    const char* why;
    HttpsStandIn::Reply reply;
  } kCases[] = {
      {"a coding nobody knows", HttpsStandIn::reply(200, {{"Content-Encoding", "x-private"}}, "Bearer canary-7c1d")},
      {"compress, which zlib does not read", HttpsStandIn::reply(200, {{"Content-Encoding", "compress"}}, "zzz")},
      {"gzip that is not", HttpsStandIn::reply(200, {{"Content-Encoding", "gzip"}}, "Bearer canary-7c1d")},
      // A coding named where libcurl does not read one: it would pass the
      // body on coded, and the header naming the coding is not passed on.
      {"a blank before the colon", named("Content-Encoding : gzip\r\n")},
      {"a tab before the colon", named("Content-Encoding\t: gzip\r\n")},
      {"the coding on a folded line", named("Content-Encoding:\r\n gzip\r\n")},
      {"a coding continued on a folded line", named("Content-Encoding: identity\r\n\tgzip\r\n")},
      {"a transfer coding with a blank before the colon", named("Transfer-Encoding : gzip\r\n")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    server_.setHandler([&c](const HttpsStandIn::Request&) { return c.reply; });
    EXPECT_EQ("transport " + std::to_string(CURLE_BAD_CONTENT_ENCODING), failure(upstream(), call("GET", "/")));
  }
}

// The cap counts the decoded bytes, so a small answer that inflates to a
// great one is cut at the cap as a long plain one is.
TEST_F(CurlUpstreamTest, TheCapCountsTheDecodedBody) {
  const std::string packed = testing::deflatedText(std::string(5000000, 'z'), testing::Wrapper::gzip);
  ASSERT_LT(packed.size(), 10000u);
  server_.setHandler([&packed](const HttpsStandIn::Request&) {
    return HttpsStandIn::reply(200, {{"Content-Encoding", "gzip"}}, packed);
  });
  UpstreamCall request = call("GET", "/", {{"accept-encoding", "gzip"}});
  request.maxBody = 1000;
  const auto answer = upstream().call(request);
  EXPECT_EQ(std::string(1000, 'z'), answer.body);
  EXPECT_TRUE(answer.truncated);
}

TEST_F(CurlUpstreamTest, CallsThatDoNotComplete) {
  HttpsStandIn other({"other.example.test"});
  EXPECT_EQ("transport " + std::to_string(CURLE_PEER_FAILED_VERIFICATION),
            failure(CurlUpstream({"", {server_.connectTo(kHost)}, {}}), call("GET", "/")))
      << "the system store does not trust the test authority";
  EXPECT_EQ("transport " + std::to_string(CURLE_PEER_FAILED_VERIFICATION),
            failure(CurlUpstream({other.caFile(), {other.connectTo(kHost)}, {}}), call("GET", "/")))
      << "a certificate for another name";
  EXPECT_EQ("transport " + std::to_string(CURLE_UNSUPPORTED_PROTOCOL), failure(upstream(),
                                                                               [] {
                                                                                 UpstreamCall plain = call("GET", "/");
                                                                                 plain.url = std::string("http://") +
                                                                                             kHost + "/";
                                                                                 return plain;
                                                                               }()))
      << "plain HTTP";
  EXPECT_EQ("transport " + std::to_string(CURLE_COULDNT_CONNECT),
            failure(CurlUpstream({server_.caFile(), {std::string(kHost) + ":443:127.0.0.1:1"}, {}}), call("GET", "/")))
      << "nobody listening";
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(CurlUpstreamTest, TheHeadIsCappedInLinesAndBytes) {
  // Under caps of 10 lines and 1000 bytes. A plain reply adds two lines
  // of its own (Content-Length, Connection); `head` spends its bytes as
  // 17 on the status line, 38 on those two lines, 2 on the blank line
  // and 9 plus the padding on one X-Pad line.
  const auto lines = [](int count) {
    std::vector<std::pair<std::string, std::string>> headers;
    for (int i = 0; i < count; ++i) {
      headers.emplace_back("X-" + std::to_string(i), "v");
    }
    return HttpsStandIn::reply(200, headers, "ok");
  };
  const auto head = [](std::size_t padding, const std::string& interim = "") {
    return HttpsStandIn::Reply{interim + "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(padding, 'p') +
                                   "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                               false};
  };
  const auto repeated = [](const std::string& line, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
      out += line;
    }
    return out;
  };
  std::string interims;
  for (int i = 0; i < 40; ++i) {
    interims += "HTTP/1.1 100 Continue\r\n\r\n";  // 25 bytes and no header line each
  }
  const struct {
    const char* why;
    HttpsStandIn::Reply reply;
    const char* outcome;
  } kCases[] = {
      {"ten lines", lines(8), "answered"},
      {"eleven lines", lines(9), "oversized"},
      {"a head of exactly the bytes", head(934), "answered"},
      {"one byte more", head(935), "oversized"},
      {"one header line longer than the bytes", head(5000), "oversized"},
      {"interim answers count towards the bytes", head(10, interims), "oversized"},
      {"status lines inside a head count as header lines",
       HttpsStandIn::Reply{"HTTP/1.1 200 OK\r\n" + repeated("HTTP/1.1 200 OK: x\r\n", 9) +
                               "Content-Length: 0\r\nConnection: close\r\n\r\n",
                           false},
       "oversized"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    server_.setHandler([&c](const HttpsStandIn::Request&) { return c.reply; });
    UpstreamCall request = call("GET", "/");
    request.maxHeaders = 10;
    request.maxHeaderBytes = 1000;
    EXPECT_EQ(c.outcome, failure(upstream(), request));
  }
}

TEST_F(CurlUpstreamTest, AnUpstreamThatTricklesIsCutOffAtTheDeadline) {
  server_.setHandler([](const HttpsStandIn::Request&) {
    return HttpsStandIn::Reply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nsome", true};
  });
  // The first reading starts the clock; every later one is past the
  // deadline, as if the upstream had dripped bytes for 36 seconds.
  const auto start = std::chrono::steady_clock::now();
  auto readings = std::make_shared<std::atomic<int>>(0);
  auto now = [start, readings] {
    return readings->fetch_add(1) == 0 ? start : start + CurlUpstream::kDeadline + std::chrono::seconds(1);
  };
  EXPECT_EQ("timeout", failure(upstream(now), call("GET", "/")));
}

TEST_F(CurlUpstreamTest, TheCurrentUpstreamCanBeReplacedInProcessOnly) {
  struct Canned : Upstream {
    UpstreamAnswer call(const UpstreamCall&) override { return {418, {}, "", false}; }
  } canned;
  Upstream& system = Upstream::current();
  {
    UpstreamScope scope(canned);
    EXPECT_EQ(&canned, &Upstream::current());
    EXPECT_EQ(418, Upstream::current().call(call("GET", "/")).status);
  }
  EXPECT_EQ(&system, &Upstream::current());
  EXPECT_NE(nullptr, dynamic_cast<CurlUpstream*>(&system));
}

// The head reader on its own, fed lines as libcurl hands them over; the
// tests above read the same heads through libcurl itself.
TEST(AnswerHeadTest, ReadsTheFinalHeadAsLibcurlDoes) {
  const struct {
    const char* why;
    std::vector<std::string> given;
    std::map<std::string, std::string> headers;
    const char* outcome;
    std::size_t lines = 10;  // the cap on header lines
  } kCases[] = {
      {"names lower-case, repeats joined, folds joined, cookies and codings dropped",
       {"HTTP/1.1 200 OK\r\n", "X-Many: one\r\n", "x-many: two\r\n", "X-Folded: a\r\n", " \tb \r\n",
        "Set-Cookie: a=1\r\n", " Domain: cookie's own\r\n", "Content-Encoding: gzip\r\n",
        "Transfer-Encoding: chunked\r\n", "\r\n"},
       {{"x-folded", "a b"}, {"x-many", "one, two"}},
       "taken"},
      {"a status line inside the head is a header line",
       {"HTTP/1.1 206 Partial Content\r\n", "Content-Range: bytes 8-46/48\r\n", "HTTP/1.1 200 OK\r\n",
        "HTTP/1.1: 200\r\n", "\r\n"},
       {{"content-range", "bytes 8-46/48"}, {"http/1.1", "200"}},
       "taken"},
      {"only an interim answer's head is followed by another",
       {"HTTP/1.1 100 Continue\r\n", "X-Early: 1\r\n", "\r\n", "HTTP/1.1 103 Early Hints\r\n", "Link: </a>\r\n", "\r\n",
        "HTTP/2 200 \r\n", "x-final: 1\r\n", "\r\n", "HTTP/1.1 200 OK\r\n", "x-trailer: 1\r\n", "\r\n"},
       {{"x-final", "1"}, {"x-trailer", "1"}},
       "taken"},
      {"a 101 is followed by no other head",
       {"HTTP/1.1 101 Switching Protocols\r\n", "X-A: 1\r\n", "\r\n", "HTTP/1.1 200 OK\r\n", "\r\n"},
       {{"x-a", "1"}},
       "taken"},
      {"a blank fold after a coding",
       {"HTTP/1.1 200 OK\r\n", "Content-Encoding: gzip\r\n", " \r\n", "\r\n"},
       {},
       "taken"},
      {"a blank before a coding's colon",
       {"HTTP/1.1 200 OK\r\n", "Content-Type: text/plain\r\n", "Content-Encoding : gzip\r\n", "X-After: 1\r\n"},
       {{"content-type", "text/plain"}},
       "coding unread"},
      {"a coding on a folded line",
       {"HTTP/1.1 200 OK\r\n", "Transfer-Encoding:\r\n", "\tgzip\r\n"},
       {},
       "coding unread"},
      {"a coding as a head's first line, folded",
       {"HTTP/1.1 200 OK\r\n", " content-encoding: br\r\n"},
       {},
       "coding unread"},
      {"a line past the cap",
       {"HTTP/1.1 200 OK\r\n", "A: 1\r\n", "B: 2\r\n", "C: 3\r\n", "D: 4\r\n"},
       {{"a", "1"}, {"b", "2"}, {"c", "3"}},
       "over",
       3},
      {"status lines inside a head count",
       {"HTTP/1.1 200 OK\r\n", "HTTP/1.1 200 OK\r\n", "HTTP/1.1 200 OK\r\n", "HTTP/1.1 200 OK\r\n",
        "HTTP/1.1 200 OK\r\n"},
       {},
       "over",
       3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    AnswerHead head({c.lines, 1000});
    bool went = true;
    for (const auto& line : c.given) {
      went = head.take(line) && went;
    }
    EXPECT_EQ(c.outcome, std::string(head.over() ? "over" : head.codingUnread() ? "coding unread" : "taken"));
    EXPECT_EQ(std::string(c.outcome) == "taken", went);
    EXPECT_EQ(c.headers, head.headers());
  }
}

TEST(AnswerHeadTest, EveryHeadsBytesCountTowardsTheCap) {
  AnswerHead head({100, 60});
  EXPECT_TRUE(head.take("HTTP/1.1 100 Continue\r\n"));  // 23 bytes
  EXPECT_TRUE(head.take("\r\n"));
  EXPECT_TRUE(head.take("HTTP/1.1 200 OK\r\n"));   // 17 bytes, 42 in all
  EXPECT_TRUE(head.take("X-Pad: ppppppppp\r\n"));  // 18 bytes, 60 in all
  EXPECT_FALSE(head.take("\r\n"));
  EXPECT_TRUE(head.over());
  EXPECT_FALSE(head.take("X-Later: 1\r\n"));
}

}  // namespace
}  // namespace vellacort::service
