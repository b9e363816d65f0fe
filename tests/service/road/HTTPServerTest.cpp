#include "service/road/HTTPServer.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <set>
#include <string>

#include "service/base/ServiceError.hpp"
#include "service/road/FreePort.hpp"
#include "service/road/HTTPRequest.hpp"
#include "support/RawClient.hpp"

namespace vellacort::service {
namespace {

// EchoRoutes answers every request with what reached it, and the name of
// the thread that answered.
class EchoRoutes : public RouteHandler {
 public:
  RouteResult handle(const std::string& method, const std::string& path, const nlohmann::json& body) override {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    if (path == "/nan") {
      return {404, {{"ok", true}, {"x", std::numeric_limits<double>::quiet_NaN()}}};
    }
    return {path == "/missing" ? 404 : 200,
            {{"ok", true}, {"method", method}, {"path", path}, {"body", body}, {"thread", name}}};
  }
};

// StepClock stands still for the first reads of a connection, then jumps
// a minute at every look, as if the peer had dawdled.
class StepClock : public platform::Clock {
 public:
  std::int64_t nowMillis() const override { return 1'700'000'000'000; }
  std::int64_t steadyMillis() const override {
    const int call = calls_.fetch_add(1);
    return call < 2 ? 0 : 60'000 * call;
  }

 private:
  mutable std::atomic<int> calls_{0};
};

std::set<std::string> threadNames() {
  std::set<std::string> out;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    out.insert(name);
  }
  return out;
}

class HTTPServerTest : public ::testing::Test {
 protected:
  // serve starts a listener on the loopback with `limits` and gives its port.
  int serve(HTTPServer::Limits limits = {}, const platform::Clock& clock = platform::Clock::system()) {
    server_ = std::make_unique<HTTPServer>(routes_, std::vector<std::string>{"127.0.0.1"}, 0, limits, clock);
    server_->start();
    return server_->ports().at(0);
  }

  static std::string startFailure(const std::vector<std::string>& addresses, std::int64_t port) {
    EchoRoutes routes;
    HTTPServer server(routes, addresses, port);
    try {
      server.start();
    } catch (const ServiceError& error) {
      EXPECT_EQ(ServiceError::Kind::internalFailure, error.kind());
      EXPECT_FALSE(server.running());
      return error.what();
    }
    return "(started)";
  }

  EchoRoutes routes_;
  std::unique_ptr<HTTPServer> server_;
};

TEST_F(HTTPServerTest, HandsMethodPathAndBodyToTheRoutesAndWritesTheirAnswer) {
  const int port = serve();
  const auto answer = RawClient::exchange(
      port, "POST  /v1/deny?why=x HTTP/1.1\r\nContent-Length: 22\r\n\r\n{\"request_id\":\"r0001\"}");
  ASSERT_EQ(200, answer.status);
  EXPECT_EQ("HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: " +
                std::to_string(answer.raw.size() - answer.head.size() - 4) + "\r\nconnection: close",
            answer.head);
  EXPECT_EQ("POST", answer.body["method"]);
  EXPECT_EQ("/v1/deny", answer.body["path"]);
  EXPECT_EQ(nlohmann::json({{"request_id", "r0001"}}), answer.body["body"]);
  EXPECT_EQ("vc.http.peer", answer.body["thread"]);
}

TEST_F(HTTPServerTest, WritesCompactJsonWithSortedKeysAndTheReasonErrorForEveryOtherStatus) {
  const int port = serve();
  const auto answer = RawClient::request(port, "GET", "/missing");
  EXPECT_EQ(0u, answer.raw.find("HTTP/1.1 404 Error\r\n"));
  const std::string body = answer.raw.substr(answer.head.size() + 4);
  EXPECT_EQ(R"({"body":{},"method":"GET","ok":true,"path":"\/missing","thread":"vc.http.peer"})", body);

  // A payload JSON cannot hold is answered with the twelve bytes, status kept.
  const auto broken = RawClient::request(port, "GET", "/nan");
  EXPECT_EQ(404, broken.status);
  EXPECT_EQ(R"({"ok":false})", broken.raw.substr(broken.head.size() + 4));
}

TEST_F(HTTPServerTest, RefusesMalformedRequestsWithTheSentenceShown) {
  const int port = serve();
  const struct {
    const char* why;
    std::string bytes;
    const char* sentence;
  } kCases[] = {
      {"one word", "HELLO\r\n\r\n", "unreadable request"},
      {"not UTF-8", "GET /\xc3\x28 HTTP/1.1\r\n\r\n", "unreadable request"},
      {"a declared body one byte too large, refused unread", "POST /x\r\ncontent-length: 524289\r\n\r\n",
       "that body is too large"},
      {"an array", "POST /x\r\ncontent-length: 2\r\n\r\n[]", "that is not json"},
      {"text", "POST /x\r\ncontent-length: 3\r\n\r\nabc", "that is not json"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    const auto answer = RawClient::exchange(port, c.bytes);
    EXPECT_EQ(400, answer.status);
    EXPECT_EQ(nlohmann::json({{"ok", false}, {"error", c.sentence}}), answer.body);
  }
}

TEST_F(HTTPServerTest, TakesABodyOfExactlyTheLimit) {
  const int port = serve();
  const std::string body = "{\"pad\":\"" + std::string(HTTPRequest::kMaxBody - 10, 'x') + "\"}";
  const auto answer = RawClient::exchange(port, "POST /big HTTP/1.1\r\ncontent-length: 524288\r\n\r\n" + body);
  ASSERT_EQ(200, answer.status);
  EXPECT_EQ(HTTPRequest::kMaxBody - 10, answer.body["body"]["pad"].get<std::string>().size());
}

TEST_F(HTTPServerTest, ClosesWithoutAnAnswer) {
  const int port = serve();
  {
    SCOPED_TRACE("the peer closes before the head is complete");
    RawClient client(port);
    client.send("GET /v1/health HTTP/1.1\r\n");
    client.finish();
    EXPECT_TRUE(client.answer().closedSilently());
  }
  {
    SCOPED_TRACE("more than the limit without a head end");
    RawClient client(port);
    client.send(std::string(HTTPRequest::kMaxBody + 1, 'a'));
    EXPECT_TRUE(client.answer().closedSilently());
  }
}

TEST_F(HTTPServerTest, AShortBodyIsTakenAsItIsWhenThePeerCloses) {
  const int port = serve();
  RawClient client(port);
  client.send("POST /x HTTP/1.1\r\ncontent-length: 40\r\n\r\n{\"a\":1}");
  client.finish();
  const auto answer = client.answer();
  EXPECT_EQ(200, answer.status);
  EXPECT_EQ(nlohmann::json({{"a", 1}}), answer.body["body"]);
}

TEST_F(HTTPServerTest, APeerThatFallsSilentIsDroppedAfterTheReadTimeOut) {
  HTTPServer::Limits limits;
  limits.readTimeout = std::chrono::milliseconds(1);
  const int port = serve(limits);
  {
    SCOPED_TRACE("silent before the head");
    RawClient client(port);
    client.send("GET /v1/health HTTP/1.1\n\n");  // bare line feeds never end the head
    EXPECT_TRUE(client.answer().closedSilently());
  }
  {
    SCOPED_TRACE("silent in the body: taken as it is");
    RawClient client(port);
    client.send("POST /x HTTP/1.1\r\ncontent-length: 40\r\n\r\n{\"a\":");
    const auto answer = client.answer();
    EXPECT_EQ(400, answer.status);
    EXPECT_EQ("that is not json", answer.body["error"]);
  }
}

TEST_F(HTTPServerTest, ARequestThatOverrunsItsDeadlineIsDroppedThoughItsPeerKeepsTalking) {
  StepClock clock;
  const int port = serve({}, clock);
  RawClient client(port);
  client.send("GET /v1/health HTTP/1.1\r\n");
  EXPECT_TRUE(client.answer().closedSilently());
}

TEST_F(HTTPServerTest, ConnectionsPastTheCapAreClosedAtOnce) {
  HTTPServer::Limits limits;
  limits.maxConnections = 2;
  const int port = serve(limits);
  RawClient first(port);
  RawClient second(port);
  RawClient third(port);
  // The first two hold both places while they say nothing; the third is
  // closed as soon as it is accepted.
  EXPECT_TRUE(third.answer().closedSilently());

  first.send("GET /one HTTP/1.1\r\n\r\n");
  EXPECT_EQ("/one", first.answer().body["path"]);
  second.send("GET /two HTTP/1.1\r\n\r\n");
  EXPECT_EQ("/two", second.answer().body["path"]);
  // Their places are free again.
  EXPECT_EQ("/three", RawClient::request(port, "GET", "/three").body["path"]);
}

TEST_F(HTTPServerTest, NamesItsAcceptThreadAndStopsIt) {
  const int port = serve();
  EXPECT_EQ(1u, threadNames().count("vc.http"));
  server_->stop();
  EXPECT_FALSE(server_->running());
  EXPECT_EQ(0u, threadNames().count("vc.http"));
  EXPECT_TRUE(server_->ports().empty());
  EXPECT_THROW(RawClient client(port), std::runtime_error);
  server_->stop();  // harmless again
}

TEST_F(HTTPServerTest, StartRefusesWithTheSentenceShownAndLeavesNothingOpen) {
  const int port = FreePort::pick(38645, 64);
  EXPECT_EQ("nothing to listen on", startFailure({}, port));
  EXPECT_EQ("mac.local is not an address", startFailure({"127.0.0.1", "mac.local"}, port));
  EXPECT_EQ("::1 is not an address", startFailure({"::1"}, port));
  EXPECT_TRUE(FreePort::canBind(port)) << "the first address's socket stayed open";
  EXPECT_EQ("could not listen on 127.0.0.1:70000 (that port is outside 0 to 65535)",
            startFailure({"127.0.0.1"}, 70000));

  EchoRoutes routes;
  HTTPServer holder(routes, {"127.0.0.1"}, port);
  holder.start();
  EXPECT_EQ("could not listen on 127.0.0.1:" + std::to_string(port) + " (Address already in use)",
            startFailure({"127.0.0.1"}, port));
}

TEST_F(HTTPServerTest, ReplyHasTheExactFraming) {
  EXPECT_EQ(
      "HTTP/1.1 500 Error\r\ncontent-type: application/json\r\ncontent-length: 38\r\nconnection: "
      "close\r\n\r\n{\"error\":\"no \\/ way\",\"ok\":false,\"z\":1}",
      HTTPServer::reply(500, {{"z", 1}, {"ok", false}, {"error", "no / way"}}));
}

}  // namespace
}  // namespace vellacort::service
