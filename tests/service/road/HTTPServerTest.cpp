#include "service/road/HTTPServer.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "service/base/ServiceError.hpp"
#include "service/road/HTTPRequest.hpp"
#include "support/OpenDescriptors.hpp"
#include "support/PlaceHolders.hpp"
#include "support/RawClient.hpp"
#include "support/SentenceOf.hpp"

namespace vellacort::service {
namespace {

using testing::sentenceOf;

// EchoRoutes answers every request with what reached it (for "/slow", where
// from too), and the name of the thread that answered. A request for "/hold" is held in the route
// until the test lets it go, so its connection stays past its head.
class EchoRoutes : public RouteHandler {
 public:
  RouteResult handle(const std::string& method, const std::string& path, const nlohmann::json& body,
                     const std::string& from) override {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    if (path == "/hold") {
      std::unique_lock lock(mutex_);
      ++held_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    }
    if (path == "/nan") {
      return {404, {{"ok", true}, {"x", std::numeric_limits<double>::quiet_NaN()}}};
    }
    // Calls this very thread has answered, this one included.
    thread_local int answered = 0;
    ++answered;
    RouteResult result{path == "/missing" ? 404 : 200,
                       {{"ok", true},
                        {"method", method},
                        {"path", path},
                        {"body", body},
                        {"thread", name},
                        {"thread_calls", answered}}};
    if (path == "/slow") {
      result.payload["from"] = from;
    }
    // "/phone" stands for a call that proved a paired phone's: the one its
    // body names as "device", if any.
    result.phone = path == "/phone";
    if (result.phone && body.contains("device") && body["device"].is_string()) {
      result.device = body["device"].get<std::string>();
    }
    return result;
  }

  // holding waits until `count` requests are held, or says they never were.
  bool holding(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return held_ >= count; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int held_ = 0;
  bool released_ = false;
};

// ServerStepClock stands still for the first reads of a connection, then jumps
// a minute at every look, as if the peer had dawdled.
class ServerStepClock : public platform::Clock {
 public:
  std::int64_t nowMillis() const override { return 1'700'000'000'000; }
  std::int64_t steadyMillis() const override {
    const int call = calls_.fetch_add(1);
    return call < 2 ? 0 : 60'000 * call;
  }

 private:
  mutable std::atomic<int> calls_{0};
};

// LateClock stands still for the first `still` looks of a connection (its
// start and its first read), then shows `later` milliseconds at every look,
// as if the next reads came that late.
class LateClock : public platform::Clock {
 public:
  explicit LateClock(std::int64_t later, int still = 2) : later_(later), still_(still) {}
  std::int64_t nowMillis() const override { return 1'700'000'000'000; }
  std::int64_t steadyMillis() const override { return calls_.fetch_add(1) < still_ ? 0 : later_; }

 private:
  const std::int64_t later_;
  const int still_;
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
  // A held request must not keep the server from stopping when a test fails.
  ~HTTPServerTest() override { routes_.release(); }

  // serve starts a listener on the loopback with `limits` and gives its port.
  int serve(HTTPServer::Limits limits = {}, const platform::Clock& clock = platform::Clock::system()) {
    server_ = std::make_unique<HTTPServer>(routes_, std::vector<std::string>{"127.0.0.1"}, 0, limits, clock);
    server_->start();
    return server_->ports().at(0);
  }

  // serveAtMost starts a listener with `places` places and gives its port.
  int serveAtMost(std::size_t places) {
    HTTPServer::Limits limits;
    limits.maxConnections = places;
    return serve(limits);
  }

  // hold sends a request the routes hold, so its connection stays past its
  // head, and tells whether `held` requests are then held.
  bool hold(RawClient& client, int held) {
    client.send("GET /hold HTTP/1.1\r\n\r\n");
    return routes_.holding(held);
  }

  // prove makes a call from 127.0.0.2 that the routes say came from a
  // paired phone.
  static void prove(int port) {
    RawClient earlier(port, "127.0.0.2");
    earlier.send("GET /phone HTTP/1.1\r\n\r\n");
    EXPECT_EQ("/phone", earlier.answer().body["path"]);
  }

  // proveAs makes a call from `from` that the routes say came from the
  // paired phone `device`.
  static void proveAs(int port, const std::string& from, const std::string& device) {
    RawClient earlier(port, from.c_str());
    const std::string body = nlohmann::json{{"device", device}}.dump();
    earlier.send("POST /phone HTTP/1.1\r\ncontent-length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ("/phone", earlier.answer().body["path"]);
  }

  // fourPlaces are limits of four places, one of them kept for phones,
  // and one place for each address.
  static HTTPServer::Limits fourPlaces() {
    HTTPServer::Limits limits;
    limits.maxConnections = 4;
    limits.maxPerPeer = 1;
    limits.phonePlaces = 1;
    return limits;
  }

  // strangers opens `count` connections that send nothing, from 127.0.0.10 on.
  static std::vector<std::unique_ptr<RawClient>> strangers(int port, int count) {
    std::vector<std::unique_ptr<RawClient>> out;
    for (int i = 0; i < count; ++i) {
      out.push_back(std::make_unique<RawClient>(port, ("127.0.0." + std::to_string(10 + i)).c_str()));
    }
    return out;
  }

  static std::string startFailure(const std::vector<std::string>& addresses, std::int64_t port) {
    EchoRoutes routes;
    HTTPServer server(routes, addresses, port);
    const std::string sentence = sentenceOf<ServiceError>(ServiceError::Kind::internalFailure, [&] { server.start(); });
    EXPECT_FALSE(server.running());
    return sentence;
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
  EXPECT_EQ(R"({"body":{},"method":"GET","ok":true,"path":"\/missing","thread":"vc.http.peer","thread_calls":)" +
                std::to_string(answer.body["thread_calls"].get<int>()) + "}",
            body);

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
  // Long enough for the test's first bytes, sent as soon as it connects,
  // to come before the server's first wait ends on a busy machine (with a
  // millisecond the server sometimes gave up before they came, and closed
  // the body's case as if nothing had been said).
  limits.readTimeout = std::chrono::milliseconds(1000);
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
  ServerStepClock clock;
  const int port = serve({}, clock);
  RawClient client(port);
  client.send("GET /v1/health HTTP/1.1\r\n");
  EXPECT_TRUE(client.answer().closedSilently());
}

TEST_F(HTTPServerTest, TheHeadHasItsOwnShorterDeadlineAndTheBodyTheWholeOne) {
  // Each request is more than three reads long, so the clock is looked at
  // again while it arrives.
  const std::string head = "GET /head HTTP/1.1\r\nx-pad: " + std::string(3 * HTTPServer::kChunk, 'p') + "\r\n\r\n";
  const std::string text = "{\"pad\":\"" + std::string(3 * HTTPServer::kChunk, 'p') + "\"}";
  const std::string body = "POST /body HTTP/1.1\r\ncontent-length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
  const struct {
    const char* why;
    std::int64_t later;
    const std::string& bytes;
    bool answered;
  } kCases[] = {
      {"the head complete just inside its 10 s", 9'999, head, true},
      {"the head still arriving at 10 s", 10'000, head, false},
      {"the body still arriving after 10 s", 29'999, body, true},
      {"the body still arriving at 30 s", 30'000, body, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    LateClock clock(c.later);
    HTTPServer server(routes_, {"127.0.0.1"}, 0, {}, clock);
    server.start();
    const auto answer = RawClient::exchange(server.ports().at(0), c.bytes);
    EXPECT_EQ(c.answered ? 200 : 0, answer.status);
    EXPECT_EQ(!c.answered, answer.closedSilently());
  }
}

TEST_F(HTTPServerTest, TheBodyMustKeepUpWithItsLeastRateOnceTheHeadHasArrived) {
  // The head arrives whole in the first read, and the body, more than
  // three reads long, after it: the clock stands still for the start, the
  // first read and the head's end, then shows `later` at every look.
  const std::string text = "{\"pad\":\"" + std::string(3 * HTTPServer::kChunk, 'p') + "\"}";
  const std::string bytes = "POST /body HTTP/1.1\r\ncontent-length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
  const struct {
    const char* why;
    std::int64_t later;
    bool answered;
  } kCases[] = {
      {"the rest of the body just inside the grace", 2'999, true},
      {"the rest of the body past the grace, well inside the request's 30 s", 3'000, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    LateClock clock(c.later, 3);
    HTTPServer server(routes_, {"127.0.0.1"}, 0, {}, clock);
    server.start();
    const auto answer = RawClient::exchange(server.ports().at(0), bytes);
    EXPECT_EQ(c.answered ? 200 : 0, answer.status);
    EXPECT_EQ(!c.answered, answer.closedSilently());
  }
}

TEST_F(HTTPServerTest, SlowConnectionsFromOneAddressDoNotKeepAnotherAddressOut) {
  HTTPServer::Limits limits;
  limits.maxConnections = 16;
  limits.maxPerPeer = 4;
  const int port = serve(limits);
  // More than every place (and fewer than the listener's backlog, so no
  // connect waits for a place in it), each stopping inside its head as a
  // trickling peer does between its bytes.
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 24; ++i) {
    slow.push_back(std::make_unique<RawClient>(port, "127.0.0.1"));
    slow.back()->send("GET /slow HTTP/1.1\r\nx-trickle: a");
  }
  RawClient phone(port, "127.0.0.2");
  phone.send("GET /v1/health HTTP/1.1\r\n\r\n");
  EXPECT_EQ("/v1/health", phone.answer().body["path"]);

  // The address keeps four places: each newcomer from it took the place of
  // its oldest, so its newest four are served.
  EXPECT_TRUE(slow[0]->answer().closedSilently());
  EXPECT_TRUE(slow[19]->answer().closedSilently());
  slow[20]->send("\r\n\r\n");
  EXPECT_EQ("/slow", slow[20]->answer().body["path"]);
}

// Where one address stands for many peers (NAT, a port forward), a stranger
// behind it holds every place of that address with heads it trickles, and
// opens a new one whenever one is closed; the phone behind the same address
// calls again and again.
TEST_F(HTTPServerTest, ANewcomerFromAnAddressAtItsCapTakesThePlaceOfThatAddresssOldestArrivingRequest) {
  const int port = serve();
  // Another address's trickling head, older than them all, is not theirs to take.
  RawClient neighbour(port, "127.0.0.3");
  neighbour.send("GET /neighbour HTTP/1.1\r\n");
  std::vector<std::unique_ptr<RawClient>> holders;
  const auto holder = [&] {
    holders.push_back(std::make_unique<RawClient>(port, "127.0.0.2"));
    holders.back()->send("POST /v1/sealed HTTP/1.1\r\nx-a: ");
  };
  for (int i = 0; i < 8; ++i) {
    holder();
  }
  for (int call = 0; call < 12; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    RawClient phone(port, "127.0.0.2");
    phone.send("GET /v1/pending HTTP/1.1\r\n\r\n");
    EXPECT_EQ("/v1/pending", phone.answer().body["path"]);
    // The oldest holder gave its place up; the stranger opens another.
    EXPECT_TRUE(holders.front()->answer().closedSilently());
    holders.erase(holders.begin());
    holder();
  }
  // Requests that have arrived keep their places: a newcomer from an
  // address whose every place is being answered is closed.
  holders.clear();
  std::vector<std::unique_ptr<RawClient>> answered;
  for (int i = 0; i < 8; ++i) {
    answered.push_back(std::make_unique<RawClient>(port, "127.0.0.2"));
    ASSERT_TRUE(hold(*answered.back(), i + 1));
  }
  RawClient late(port, "127.0.0.2");
  late.send("GET /late HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(late.answer().closedSilently());
  routes_.release();
  for (auto& one : answered) {
    EXPECT_EQ("/hold", one->answer().body["path"]);
  }
  neighbour.send("\r\n");
  EXPECT_EQ("/neighbour", neighbour.answer().body["path"]);
}

TEST_F(HTTPServerTest, AFullListenerMakesRoomByClosingTheOldestConnectionStillReadingItsHead) {
  const int port = serveAtMost(3);
  RawClient busy(port, "127.0.0.3");
  ASSERT_TRUE(hold(busy, 1));
  RawClient older(port, "127.0.0.4");
  RawClient younger(port, "127.0.0.5");
  RawClient late(port, "127.0.0.6");
  // The oldest connection is past its head and keeps its place; the
  // oldest one still reading its head gives its place to the newcomer.
  EXPECT_TRUE(older.answer().closedSilently());
  late.send("GET /late HTTP/1.1\r\n\r\n");
  EXPECT_EQ("/late", late.answer().body["path"]);
  younger.send("GET /younger HTTP/1.1\r\n\r\n");
  EXPECT_EQ("/younger", younger.answer().body["path"]);
  routes_.release();
  EXPECT_EQ("/hold", busy.answer().body["path"]);
}

TEST_F(HTTPServerTest, AFullListenerAlsoClosesARequestWhoseBodyIsStillArriving) {
  const int port = serveAtMost(3);
  RawClient busy(port, "127.0.0.3");
  ASSERT_TRUE(hold(busy, 1));
  // Its head complete and its body trickling; then one still in its head.
  RawClient trickling(port, "127.0.0.4");
  trickling.send("POST /trickle HTTP/1.1\r\ncontent-length: 100\r\n\r\n{");
  RawClient heading(port, "127.0.0.5");
  heading.send("GET /heading HTTP/1.1\r\n");
  RawClient late(port, "127.0.0.6");
  // The oldest request still arriving gives its place, body or not.
  EXPECT_TRUE(trickling.answer().closedSilently());
  late.send("GET /late HTTP/1.1\r\n\r\n");
  EXPECT_EQ("/late", late.answer().body["path"]);
  heading.send("\r\n");
  EXPECT_EQ("/heading", heading.answer().body["path"]);
  routes_.release();
  EXPECT_EQ("/hold", busy.answer().body["path"]);
}

TEST_F(HTTPServerTest, MakingRoomClosesARequestOfTheAddressHoldingTheMostPlaces) {
  HTTPServer::Limits limits;
  limits.maxConnections = 4;
  limits.maxPerPeer = 3;
  const int port = serve(limits);
  // The phone's call is the oldest still arriving, but its address holds
  // one place where the other holds three.
  RawClient phone(port, "127.0.0.2");
  phone.send("POST /v1/sealed HTTP/1.1\r\ncontent-length: 7\r\n\r\n{");
  std::vector<std::unique_ptr<RawClient>> attack;
  for (int i = 0; i < 3; ++i) {
    attack.push_back(std::make_unique<RawClient>(port, "127.0.0.3"));
    attack.back()->send("POST /trickle HTTP/1.1\r\ncontent-length: 100\r\n\r\n{");
  }
  RawClient newcomer(port, "127.0.0.4");
  EXPECT_TRUE(attack[0]->answer().closedSilently());
  phone.send("\"a\":1}");
  EXPECT_EQ("/v1/sealed", phone.answer().body["path"]);
  newcomer.send("GET /newcomer HTTP/1.1\r\n\r\n");
  EXPECT_EQ("/newcomer", newcomer.answer().body["path"]);
}

// A phone's call kept open from 127.0.0.2 while strangers, one place each,
// fill every place and keep coming (four places, one kept for phones).
TEST_F(HTTPServerTest, StrangersFillingEveryPlaceCloseOnlyStrangersOnceAnAddressHasProvedAPhone) {
  struct Case {
    const char* what;
    bool proved;  // 127.0.0.2 made a phone's call first
    std::chrono::milliseconds phoneFor;
    bool lands;
  };
  const Case kCases[] = {
      {"a stranger's idle call is the oldest and goes first", false, std::chrono::minutes(10), false},
      {"a phone's idle call stays, however many strangers come", true, std::chrono::minutes(10), true},
      {"an address whose time as a phone's ran out is a stranger's again", true, std::chrono::milliseconds(0), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    HTTPServer::Limits limits = fourPlaces();
    limits.phoneFor = c.phoneFor;
    const int port = serve(limits);
    if (c.proved) {
      prove(port);
    }
    RawClient phone(port, "127.0.0.2");
    const auto others = strangers(port, 5);
    // Strangers hold three places at most: the last three are kept.
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(others[i]->answer().closedSilently()) << "stranger " << i;
    }
    phone.send("GET /slow HTTP/1.1\r\n\r\n");
    const RawClient::Answer answer = phone.answer();
    EXPECT_EQ(c.lands, !answer.closedSilently());
    if (c.lands) {
      EXPECT_EQ("127.0.0.2", answer.body["from"]);
    }
    others[4]->send("GET /kept HTTP/1.1\r\n\r\n");
    EXPECT_EQ("/kept", others[4]->answer().body["path"]);
    server_.reset();
  }
}

// One phone's boxes, first delivered from sixteen addresses (by whoever
// caught them on the way), after another phone called from 127.0.0.2.
TEST_F(HTTPServerTest, OnePhonesCallsKeepOnlyItsNewestTwoAddressesAsAPhones) {
  const struct {
    const char* what;
    std::string from;  // where a call waits while strangers fill every place
    bool lands;        // it is still a phone's address
  } kCases[] = {
      {"the other phone's address", "127.0.0.2", true},
      {"the first of the sixteen", "127.0.3.1", false},
      {"the one before the last two", "127.0.3.14", false},
      {"the newest of the sixteen", "127.0.3.16", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const int port = serve(fourPlaces());
    proveAs(port, "127.0.0.2", "phone-a");
    for (int i = 1; i <= 16; ++i) {
      proveAs(port, "127.0.3." + std::to_string(i), "phone-b");
    }
    RawClient waiting(port, c.from.c_str());
    const auto others = strangers(port, 5);
    // Strangers hold three places at most; by the fifth, the three oldest
    // idle calls they may close were closed: the waiting call first, unless
    // it is a phone's.
    EXPECT_TRUE(others[1]->answer().closedSilently());
    waiting.send("GET /slow HTTP/1.1\r\n\r\n");
    const RawClient::Answer answer = waiting.answer();
    EXPECT_EQ(c.lands, !answer.closedSilently());
    others[4]->send("GET /kept HTTP/1.1\r\n\r\n");
    EXPECT_EQ("/kept", others[4]->answer().body["path"]);
    server_.reset();
  }
}

TEST_F(HTTPServerTest, APhoneFindsAPlaceKeptWhenStrangersRequestsFillTheRestAndAreBeingAnswered) {
  HTTPServer::Limits limits;
  limits.maxConnections = 4;
  limits.phonePlaces = 1;
  const int port = serve(limits);
  prove(port);
  std::vector<std::unique_ptr<RawClient>> strangers;
  for (int i = 0; i < 3; ++i) {
    strangers.push_back(std::make_unique<RawClient>(port, ("127.0.0." + std::to_string(10 + i)).c_str()));
    ASSERT_TRUE(hold(*strangers.back(), i + 1));
  }
  // A fourth stranger finds no place it may take and nothing to close.
  RawClient fourth(port, "127.0.0.20");
  fourth.send("GET /fourth HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(fourth.answer().closedSilently());
  RawClient phone(port, "127.0.0.2");
  phone.send("GET /v1/pending HTTP/1.1\r\n\r\n");
  EXPECT_EQ("/v1/pending", phone.answer().body["path"]);
  routes_.release();
  for (auto& stranger : strangers) {
    EXPECT_EQ("/hold", stranger->answer().body["path"]);
  }
}

// Strangers on more addresses than there are places each hold one and come
// back as soon as they are closed, while a phone's call comes in five
// pieces over a third of a second, as a phone on Wi-Fi sends it.
TEST_F(HTTPServerTest, ManyAddressesHoldingAndRefillingPlacesNeverCloseASlowCall) {
  struct Case {
    const char* what;
    bool proved;       // the phone's address made a phone's call first
    std::string said;  // what each holder sends before it waits
  };
  const Case kCases[] = {
      {"idle holders against a phone's first call", false, ""},
      {"holders that send a head's first bytes against a known phone", true, "POST /v1/sealed HTTP/1.1\r\nx-a: "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    HTTPServer::Limits limits;
    limits.maxConnections = 16;
    limits.phonePlaces = 4;
    const int port = serve(limits);
    if (c.proved) {
      prove(port);
    }
    testing::PlaceHolders holders(port, 24, "127.0.1.", c.said);
    ASSERT_TRUE(holders.waitOpened(48)) << "the holders never came back";
    const std::string body = "{\"x\":\"" + std::string(4000, 'a') + "\"}";
    for (int call = 0; call < 5; ++call) {
      // The head goes out with no refill under way: until its first bytes
      // are in, a phone's first call is a silent newcomer like any holder.
      holders.pause();
      RawClient phone(port, "127.0.0.2");
      phone.send("POST /slow HTTP/1.1\r\ncontent-length: " + std::to_string(body.size()) + "\r\n\r\n");
      holders.resume();
      const std::size_t piece = body.size() / 5 + 1;
      for (std::size_t at = 0; at < body.size(); at += piece) {
        phone.send(body.substr(at, piece));
        // Between pieces the holders refill what they lost, many times over.
        const auto before = holders.opened();
        holders.waitOpened(before + 16);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
      }
      RawClient::Answer answer = phone.answer();
      EXPECT_EQ("/slow", answer.body["path"]) << "call " << call << " was answered: " << answer.head;
    }
    server_.reset();
  }
}

TEST_F(HTTPServerTest, WhenEveryPlaceIsPastItsHeadTheNewcomerIsClosedAtOnce) {
  const int port = serveAtMost(2);
  RawClient first(port, "127.0.0.3");
  ASSERT_TRUE(hold(first, 1));
  RawClient second(port, "127.0.0.4");
  ASSERT_TRUE(hold(second, 2));
  RawClient third(port, "127.0.0.5");
  EXPECT_TRUE(third.answer().closedSilently());
  routes_.release();
  EXPECT_EQ("/hold", first.answer().body["path"]);
  EXPECT_EQ("/hold", second.answer().body["path"]);
}

TEST_F(HTTPServerTest, CallsOneAfterAnotherAreAnsweredByTheThreadsItKeeps) {
  const int port = serve();
  int most = 0;
  for (int i = 0; i < 40; ++i) {
    const auto answer = RawClient::request(port, "GET", "/v1/health");
    ASSERT_EQ(200, answer.status);
    most = std::max(most, answer.body["thread_calls"].get<int>());
  }
  // A new thread for every call would have answered one call each.
  EXPECT_GT(most, 1);
}

TEST_F(HTTPServerTest, APeerThatCallsAgainAsSoonAsItHasItsAnswerFindsItsPlaceFree) {
  HTTPServer::Limits limits;
  limits.maxPerPeer = 1;
  const int port = serve(limits);
  // Each call is a fresh connection from the one address, opened as soon
  // as the last answer is read: the last call has given its place up by
  // then, though its thread may still be closing it.
  for (int i = 0; i < 100; ++i) {
    RawClient client(port, "127.0.0.7");
    client.send("GET /again HTTP/1.1\r\n\r\n");
    ASSERT_EQ("/again", client.answer().body["path"]) << "call " << i;
  }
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
  const std::size_t open = testing::openDescriptors();
  EXPECT_EQ("nothing to listen on", startFailure({}, 0));
  EXPECT_EQ("mac.local is not an address", startFailure({"127.0.0.1", "mac.local"}, 0));
  EXPECT_EQ("::1 is not an address", startFailure({"::1"}, 0));
  EXPECT_EQ(open, testing::openDescriptors()) << "the first address's socket stayed open";
  EXPECT_EQ("could not listen on 127.0.0.1:70000 (that port is outside 0 to 65535)",
            startFailure({"127.0.0.1"}, 70000));

  EchoRoutes routes;
  HTTPServer holder(routes, {"127.0.0.1"}, 0);
  holder.start();
  const int port = holder.ports().at(0);
  EXPECT_EQ("could not listen on 127.0.0.1:" + std::to_string(port) + " (Address already in use)",
            startFailure({"127.0.0.1"}, port));
}

// A server allowed to move passes over a port another program holds on any
// of its addresses for the next one; one not allowed to, or one whose
// failure is not a port in use, refuses as before.
TEST_F(HTTPServerTest, AServerAllowedToMovePassesOverAPortInUseOnAnyAddress) {
  EchoRoutes routes;
  HTTPServer holder(routes, {"127.0.0.2"}, 0);
  holder.start();
  const int taken = holder.ports().at(0);

  HTTPServer moved(routes_, {"127.0.0.1", "127.0.0.2"}, taken);
  moved.start(64);
  const std::vector<int> ports = moved.ports();
  ASSERT_EQ(2u, ports.size());
  EXPECT_GT(ports[0], taken);
  EXPECT_EQ(ports[0], ports[1]);

  // One not allowed to move fails on the second address after binding the
  // first, and closes the first again. The first is an address nothing else
  // on a busy machine binds, and its port is seen free just before: on
  // 127.0.0.1 any other program may hold the same number meanwhile.
  std::unique_ptr<HTTPServer> second;
  int held = 0;
  for (int tries = 0; tries < 20 && held == 0; ++tries) {
    second = std::make_unique<HTTPServer>(routes, std::vector<std::string>{"127.0.0.2"}, 0);
    second->start();
    HTTPServer probe(routes, {"127.0.0.3"}, second->ports().at(0));
    try {
      probe.start();
      probe.stop();
      held = second->ports().at(0);
    } catch (const ServiceError&) {
    }
  }
  ASSERT_NE(0, held) << "no port held on 127.0.0.2 was free on 127.0.0.3";
  const std::size_t open = testing::openDescriptors();
  EXPECT_EQ("could not listen on 127.0.0.2:" + std::to_string(held) + " (Address already in use)",
            startFailure({"127.0.0.3", "127.0.0.2"}, held));
  EXPECT_EQ(open, testing::openDescriptors()) << "the first address's socket stayed open";
  HTTPServer outside(routes_, {"127.0.0.1"}, 70000);
  EXPECT_EQ("could not listen on 127.0.0.1:70000 (that port is outside 0 to 65535)",
            sentenceOf<ServiceError>([&] { outside.start(64); }));
}

// With port 0 the system picks the first address's port and every other
// address binds that one, so one port reaches the server on each.
TEST_F(HTTPServerTest, APickedPortIsTheSameOnEveryAddress) {
  HTTPServer server(routes_, {"127.0.0.1", "127.0.0.2"}, 0);
  server.start();
  const std::vector<int> ports = server.ports();
  ASSERT_EQ(2u, ports.size());
  EXPECT_NE(0, ports[0]);
  EXPECT_EQ(ports[0], ports[1]);
}

TEST_F(HTTPServerTest, ReplyHasTheExactFraming) {
  EXPECT_EQ(
      "HTTP/1.1 500 Error\r\ncontent-type: application/json\r\ncontent-length: 38\r\nconnection: "
      "close\r\n\r\n{\"error\":\"no \\/ way\",\"ok\":false,\"z\":1}",
      HTTPServer::reply(500, {{"z", 1}, {"ok", false}, {"error", "no / way"}}));
}

// The places follow the limit on open files: each counted twice (one
// closed to make room holds its descriptor until its thread ends), beside
// what the rest of the service keeps, and never past the limits given.
TEST(HTTPServerLimitsTest, FittedSizesThePlacesToTheOpenFileLimit) {
  const struct {
    std::uint64_t files;
    std::size_t places;
    std::size_t perPeer;
  } kCases[] = {
      {1u << 20, 64, 8}, {1024, 64, 8}, {160, 64, 8}, {159, 63, 8}, {64, 16, 8},
      {48, 8, 4},        {40, 4, 2},    {16, 4, 2},   {0, 4, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.files);
    const HTTPServer::Limits fitted = HTTPServer::fitted(HTTPServer::Limits{}, c.files);
    EXPECT_EQ(c.places, fitted.maxConnections);
    EXPECT_EQ(c.perPeer, fitted.maxPerPeer);
    EXPECT_LE(2 * fitted.maxConnections + HTTPServer::kOtherFiles, std::max<std::uint64_t>(c.files, 40));
  }
  HTTPServer::Limits few;
  few.maxConnections = 3;
  EXPECT_EQ(3u, HTTPServer::fitted(few, 1024).maxConnections) << "never more than were given";
}

// The process runs out of descriptors: accept cannot take the peer that
// waits, the hook is told once, and the listener takes peers again once
// descriptors are free.
TEST_F(HTTPServerTest, AcceptShortOfDescriptorsIsToldOnceAndTheListenerGoesOn) {
  std::atomic<int> told{0};
  std::atomic<int> error{0};
  server_ = std::make_unique<HTTPServer>(routes_, std::vector<std::string>{"127.0.0.1"}, 0);
  server_->onShortage([&](int e) {
    error = e;
    ++told;
  });
  server_->start();
  const int port = server_->ports().at(0);

  // exhaust leaves the process no descriptor but the one a peer connects
  // with, so the listener cannot accept it, and waits until the hook has
  // been told or the listener has had time to meet the shortage again.
  const auto exhaust = [&] {
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    }
    // The fillers and the limit are given back however this ends: left, they
    // would starve every later test of this process of descriptors.
    struct Shortage {
      rlimit saved{};
      std::vector<int> fillers;
      int peer = -1;
      ~Shortage() {
        for (const int fd : fillers) {
          ::close(fd);
        }
        if (peer >= 0) {
          ::close(peer);
        }
        ::setrlimit(RLIMIT_NOFILE, &saved);
      }
    } shortage;
    ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &shortage.saved));
    rlimit low = shortage.saved;
    low.rlim_cur = static_cast<rlim_t>(highest + 8);
    ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &low));
    std::vector<int>& fillers = shortage.fillers;
    for (int fd = ::dup(STDERR_FILENO); fd >= 0; fd = ::dup(STDERR_FILENO)) {
      fillers.push_back(fd);
    }
    // Another thread of the process (the sanitizers' own included) may take
    // the descriptor let go, or have opened more since they were counted:
    // then one more is let go, or the limit raised by one.
    for (int tries = 0; shortage.peer < 0 && tries < 64; ++tries) {
      if (!fillers.empty()) {
        ::close(fillers.back());
        fillers.pop_back();
      } else {
        ++low.rlim_cur;
        ::setrlimit(RLIMIT_NOFILE, &low);
      }
      shortage.peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    }
    const int peer = shortage.peer;
    ASSERT_GE(peer, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(0, ::connect(peer, reinterpret_cast<const sockaddr*>(&address), sizeof(address)));
    const int before = told.load();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(before == 0 ? 20 : 1);
    while (told.load() == before && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  exhaust();
  EXPECT_EQ(1, told.load());
  EXPECT_EQ(EMFILE, error.load());

  // The listener went on: a peer now is served.
  RawClient client(port);
  client.send("GET /after HTTP/1.1\r\n\r\n");
  EXPECT_EQ("/after", client.answer().body["path"]);

  exhaust();
  EXPECT_EQ(1, told.load()) << "told once, not at every shortage";
}

}  // namespace
}  // namespace vellacort::service
