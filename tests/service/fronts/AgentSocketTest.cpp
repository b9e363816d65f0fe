#include "service/fronts/AgentSocket.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/UnixSocket.hpp"
#include "service/base/ServiceError.hpp"
#include "service/broker/Upstream.hpp"
#include "service/core/Service.hpp"
#include "service/road/HTTPServer.hpp"
#include "support/BrokerFixture.hpp"
#include "support/Child.hpp"
#include "support/FakeClock.hpp"
#include "support/LineClient.hpp"
#include "support/SentenceOf.hpp"
#include "support/ServiceParts.hpp"
#include "support/TempHome.hpp"

namespace vellacort::service {
namespace {

using nlohmann::json;
using testing::LineClient;
using testing::sentenceOf;

Config socketConfig() {
  Config config = Config::defaults();
  config.daemonID = "vellacort-0a1b2c3d";
  config.host = "studio";
  return config;
}

json failure(const std::string& sentence) { return {{"ok", false}, {"error", sentence}}; }

class AgentSocketTest : public ::testing::Test {
 protected:
  AgentSocketTest() : service_(temp_.home(), socketConfig(), clock_) {}

  std::string socketPath() const { return temp_.file("vellacort.sock").string(); }

  // kOwner is the agent process that raised the requests put below.
  static constexpr AgentProcess kOwner{4242, 7000};

  std::shared_ptr<AgentSocket::Peer> peer(std::string process = "claude",
                                          std::optional<AgentProcess> agentProcess = kOwner) {
    return std::make_shared<AgentSocket::Peer>(-1, std::move(process), agentProcess);
  }
  json call(AgentSocket& socket, AgentSocket::Peer& peer, const json& op) { return socket.handle(op.dump(), peer); }
  json hello(AgentSocket& socket, AgentSocket::Peer& peer, const std::string& role) {
    return call(socket, peer, {{"op", "hello"}, {"role", role}});
  }

  // put stores a pending request issued `age` seconds ago by `owner`.
  StoredRequest put(const std::string& id, std::int64_t age = 0, std::optional<std::string> credential = {},
                    std::optional<AgentProcess> owner = kOwner) {
    StoredRequest request;
    request.agentProcess = owner;
    request.id = id;
    request.operation = "mail.send";
    request.summary = "mail.send";
    request.issuedAt = clock_.nowSeconds() - age;
    request.expiresAt = clock_.nowSeconds() + 300;
    request.credentialName = std::move(credential);
    ServiceParts::store(service_).put(request);
    return request;
  }

  // pairPhone puts one phone in the registry, as raising needs one.
  void pairPhone() {
    Device device;
    device.deviceID = "phone-1";
    device.name = "Ann's phone";
    device.spki = crypto::Bytes(91, 1);
    device.secret = std::string(48, 'a');
    ServiceParts::devices(service_).put(device);
  }

  TempHome temp_;
  FakeClock clock_;
  Service service_;
};

// ---- Lines, hello and roles ----

TEST_F(AgentSocketTest, RefusesLinesThatAreNotOpsAndOpsBeforeHello) {
  AgentSocket socket(service_, socketPath());
  auto who = peer();
  const struct {
    const char* why;
    std::string line;
    json reply;
  } kCases[] = {
      {"not JSON", "op=ping", failure("that is not an op")},
      {"only spaces", "   ", failure("that is not an op")},
      {"a list", "[\"ping\"]", failure("that is not an op")},
      {"op not text", R"({"op": 5})", failure("that is not an op")},
      {"no op", R"({"role": "admin"})", failure("that is not an op")},
      {"invalid UTF-8", "{\"op\": \"p\xff\"}", failure("that is not an op")},
      {"nested past any use", std::string(600, '[') + std::string(600, ']'), failure("that is not an op")},
      {"ping first", R"({"op": "ping"})", failure("say hello first")},
      {"an unknown op first", R"({"op": "frobnicate"})", failure("say hello first")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.reply, socket.handle(c.line, *who));
  }
}

TEST_F(AgentSocketTest, HelloGivesTheStatusWithRoleAgentAndClient) {
  AgentSocket socket(service_, socketPath());
  const struct {
    const char* why;
    json hello;
    const char* scope;
    const char* client;
  } kCases[] = {
      {"nothing asked", {{"op", "hello"}}, "agent", ""},
      {"admin", {{"op", "hello"}, {"role", "admin"}}, "admin", ""},
      {"admin in capitals", {{"op", "hello"}, {"role", "ADMIN"}}, "agent", ""},
      {"a role that is not text", {{"op", "hello"}, {"role", true}}, "agent", ""},
      {"a usable client", {{"op", "hello"}, {"client", "claude-code"}}, "agent", "claude-code"},
      {"a client of 32 characters",
       {{"op", "hello"}, {"client", std::string(32, 'c')}},
       "agent",
       "cccccccccccccccccccccccccccccccc"},
      {"a client of 33 characters", {{"op", "hello"}, {"client", std::string(33, 'c')}}, "agent", ""},
      {"a client in capitals", {{"op", "hello"}, {"client", "Claude"}}, "agent", ""},
      {"a client starting with -", {{"op", "hello"}, {"client", "-x"}}, "agent", ""},
      {"a client that is a number", {{"op", "hello"}, {"client", 7}}, "agent", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    auto who = peer("node");
    json reply = call(socket, *who, c.hello);
    EXPECT_EQ(true, reply["ok"]);
    EXPECT_EQ(c.scope, reply["scope"]);
    EXPECT_EQ(c.client, reply["client"]);
    EXPECT_EQ("node", reply["agent"]);
    EXPECT_EQ("vellacort-0a1b2c3d", reply["daemon_id"]);
    EXPECT_EQ(c.scope, who->role());
  }
}

TEST_F(AgentSocketTest, ASecondHelloRaisesTheRoleButAddsNoCaller) {
  AgentSocket socket(service_, socketPath());
  auto who = peer();
  hello(socket, *who, "agent");
  EXPECT_EQ(failure("that needs the admin role"), call(socket, *who, {{"op", "clients"}}));
  hello(socket, *who, "admin");
  json clients = call(socket, *who, {{"op", "clients"}});
  EXPECT_EQ(true, clients["ok"]);
  EXPECT_EQ(true, clients["connected"]);
  ASSERT_EQ(1u, clients["clients"].size());
  EXPECT_EQ("agent", clients["clients"][0]["scope"]);
  EXPECT_EQ("claude", clients["clients"][0]["agent"]);
}

TEST_F(AgentSocketTest, AdminOpsNeedTheAdminRoleAndUnknownOpsAreRefusedInBoth) {
  AgentSocket socket(service_, socketPath());
  auto agent = peer();
  auto admin = peer();
  hello(socket, *agent, "agent");
  hello(socket, *admin, "admin");
  for (const char* op : {"pair.open", "pair.status", "pair.cancel", "device.forget", "journal.tail", "request.pending",
                         "nudge.raise", "clients"}) {
    SCOPED_TRACE(op);
    EXPECT_EQ(failure("that needs the admin role"), call(socket, *agent, {{"op", op}, {"id", "x"}}));
  }
  EXPECT_EQ(failure("no such op"), call(socket, *agent, {{"op", "frobnicate"}}));
  EXPECT_EQ(failure("no such op"), call(socket, *admin, {{"op", "frobnicate"}}));
  EXPECT_EQ(json({{"ok", true}, {"pong", true}}), call(socket, *agent, {{"op", "ping"}, {"extra", 1}}));
}

TEST_F(AgentSocketTest, EveryAdminOpRunsForTheAdminAndOnlyAdminOpsRunThroughAdmin) {
  AgentSocket socket(service_, socketPath());
  auto admin = peer();
  hello(socket, *admin, "admin");
  // One table serves the role check and the dispatch, so a name the role
  // check knows is never "no such op" for the admin.
  for (const char* op : {"pair.open", "pair.status", "pair.cancel", "device.forget", "journal.tail", "request.pending",
                         "nudge.raise", "clients"}) {
    SCOPED_TRACE(op);
    EXPECT_NE(failure("no such op"), call(socket, *admin, {{"op", op}, {"id", "x"}}));
  }
  for (const char* op : {"ping", "status", "redeem", "hello", "frobnicate"}) {
    SCOPED_TRACE(op);
    EXPECT_EQ("no such op", sentenceOf<ServiceError>([&] { socket.admin(op, {{"op", op}}); }));
  }
}

TEST_F(AgentSocketTest, PairOpsOpenWatchAndCancelTheWindow) {
  AgentSocket socket(service_, socketPath());
  auto admin = peer();
  hello(socket, *admin, "admin");
  EXPECT_EQ(json({{"ok", true}, {"state", "none"}}), call(socket, *admin, {{"op", "pair.status"}}));
  EXPECT_EQ(json({{"ok", true}}), call(socket, *admin, {{"op", "pair.cancel"}}));

  const json opened = call(socket, *admin, {{"op", "pair.open"}});
  EXPECT_EQ(service_.pairingHost(), opened["host"]);
  EXPECT_EQ(service_.fingerprint(), opened["fingerprint"]);
  const std::string token = service_.pairing().session().value().token;
  EXPECT_EQ("vellacort://pair?v=1&d=vellacort-0a1b2c3d&h=" + service_.pairingHost() +
                "&p=" + std::to_string(service_.config().listenPort) + "&t=" + token + "&f=" + service_.fingerprint(),
            opened["url"]);
  EXPECT_EQ(json({{"ok", true},
                  {"state", "open"},
                  {"expires_at", clock_.nowSeconds() + 300},
                  {"code", ""},
                  {"device_id", ""},
                  {"name", ""}}),
            call(socket, *admin, {{"op", "pair.status"}}));
  EXPECT_EQ("studio.lan", call(socket, *admin, {{"op", "pair.open"}, {"host", "studio.lan"}})["host"]);

  // Once a window has ended, the status says how.
  EXPECT_EQ(json({{"ok", true}}), call(socket, *admin, {{"op", "pair.cancel"}}));
  EXPECT_EQ(json({{"ok", true}, {"state", "none"}, {"ended", "cancelled"}}),
            call(socket, *admin, {{"op", "pair.status"}}));
  call(socket, *admin, {{"op", "pair.open"}});
  clock_.advance(300);
  EXPECT_EQ(json({{"ok", true}, {"state", "none"}, {"ended", "expired"}}),
            call(socket, *admin, {{"op", "pair.status"}}));

  // A computer with its phone opens no window, and says why.
  Device phone;
  phone.deviceID = "phone-a";
  ServiceParts::devices(service_).put(phone);
  EXPECT_EQ(
      failure("This computer already has its phone. Forget it to pair another, or replace it with a recovery code."),
      call(socket, *admin, {{"op", "pair.open"}}));
}

TEST_F(AgentSocketTest, StatusCarriesTheTripwiresWholeStateOnlyForAnAdmin) {
  AgentSocket socket(service_, socketPath());
  auto agent = peer();
  auto admin = peer();
  hello(socket, *agent, "agent");
  hello(socket, *admin, "admin");
  EXPECT_EQ(service_.profileAbout(), call(socket, *admin, {{"op", "status"}})["tripwire"]);
  EXPECT_EQ(json({{"loaded", false}, {"stale", false}}), call(socket, *agent, {{"op", "status"}})["tripwire"]);
}

// ---- Agent ops ----

TEST_F(AgentSocketTest, RequiredIdsAndOperationsAreRefusedBeforeAnythingRuns) {
  AgentSocket socket(service_, socketPath());
  auto who = peer();
  hello(socket, *who, "agent");
  for (const char* op : {"proxy.perform", "redeem", "tripwire.install", "poll", "cancel"}) {
    SCOPED_TRACE(op);
    EXPECT_EQ(failure("no request named"), call(socket, *who, {{"op", op}}));
    EXPECT_EQ(failure("no request named"), call(socket, *who, {{"op", op}, {"id", 42}}));
  }
  EXPECT_EQ(failure("no operation named"), call(socket, *who, {{"op", "request"}}));
  EXPECT_EQ(failure("operation is text, and this one is a number"),
            call(socket, *who, {{"op", "request"}, {"operation", 3}}));
  EXPECT_EQ(failure("fields must be an object"),
            call(socket, *who, {{"op", "request"}, {"operation", "mail.send"}, {"fields", "x"}}));
}

TEST_F(AgentSocketTest, PollAnswersAtOnceWithoutAHold) {
  int naps = 0;
  AgentSocket socket(service_, socketPath(), platform::ProcessInfo::system(), [&] { ++naps; });
  auto who = peer();
  hello(socket, *who, "agent");
  put("r00000000000000a1");
  EXPECT_EQ(json({{"ok", true}, {"state", "unknown"}}), call(socket, *who, {{"op", "poll"}, {"id", "r404"}}));
  const json kWaits[] = {nullptr, 0, -3, "5", 2.5, true};
  for (const auto& wait : kWaits) {
    SCOPED_TRACE(wait.dump());
    json op = {{"op", "poll"}, {"id", "r00000000000000a1"}};
    if (!wait.is_null()) {
      op["wait"] = wait;
    }
    EXPECT_EQ(json({{"ok", true},
                    {"state", "pending"},
                    {"expires_at", clock_.nowSeconds() + 300},
                    {"credential_waiting", false}}),
              call(socket, *who, op));
  }
  EXPECT_EQ(0, naps);
}

TEST_F(AgentSocketTest, PollHoldsForTheSecondsAskedButNoMoreThanTen) {
  const struct {
    std::int64_t wait;
    int naps;  // each nap moves the clock one second
  } kCases[] = {{1, 1}, {3, 3}, {10, 10}, {60, 10}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.wait);
    int naps = 0;
    AgentSocket socket(service_, socketPath(), platform::ProcessInfo::system(), [&] {
      ++naps;
      clock_.advance(1);
    });
    auto who = peer();
    hello(socket, *who, "agent");
    put("r00000000000000b2");
    EXPECT_EQ("pending", call(socket, *who, {{"op", "poll"}, {"id", "r00000000000000b2"}, {"wait", c.wait}})["state"]);
    EXPECT_EQ(c.naps, naps);
  }
}

TEST_F(AgentSocketTest, AHeldPollAnswersOnceTheRequestIsDecided) {
  int naps = 0;
  AgentSocket socket(service_, socketPath(), platform::ProcessInfo::system(), [&] {
    if (++naps == 2) {
      ServiceParts::store(service_).decide("r00000000000000c3", RequestState::denied, "phone-1");
    }
  });
  auto who = peer();
  hello(socket, *who, "agent");
  put("r00000000000000c3");
  json reply = call(socket, *who, {{"op", "poll"}, {"id", "r00000000000000c3"}, {"wait", 10}});
  EXPECT_EQ("denied", reply["state"]);
  EXPECT_EQ(2, naps);
}

TEST_F(AgentSocketTest, RedeemTakesAPlainApprovalOnce) {
  AgentSocket socket(service_, socketPath());
  auto who = peer();
  call(socket, *who, {{"op", "hello"}, {"client", "cli"}});
  put("r00000000000000d4");
  ServiceParts::store(service_).decide("r00000000000000d4", RequestState::approved, "phone-1");
  EXPECT_EQ(json({{"ok", true}, {"state", "approved"}, {"device_id", "phone-1"}}),
            call(socket, *who, {{"op", "redeem"}, {"id", "r00000000000000d4"}}));
  EXPECT_EQ(failure("that approval was already spent"),
            call(socket, *who, {{"op", "redeem"}, {"id", "r00000000000000d4"}}));
  auto lines = service_.journal().tail(1);
  ASSERT_EQ(1u, lines.size());
  EXPECT_TRUE(lines[0].ends_with(" redeemed client=cli request=r00000000000000d4")) << lines[0];
}

TEST_F(AgentSocketTest, RedeemLeavesAnApprovalThatCarriesACredentialToBePerformed) {
  AgentSocket socket(service_, socketPath());
  auto who = peer();
  hello(socket, *who, "agent");
  put("r00000000000000e5", 0, "github");
  ServiceParts::store(service_).decide("r00000000000000e5", RequestState::approved, "phone-1");
  EXPECT_EQ(failure("that approval carries a credential — perform the request it authorises"),
            call(socket, *who, {{"op", "redeem"}, {"id", "r00000000000000e5"}}));
  EXPECT_EQ("approved", call(socket, *who, {{"op", "poll"}, {"id", "r00000000000000e5"}})["state"]);
}

TEST_F(AgentSocketTest, SubscribingTwiceRegistersOneSink) {
  AgentSocket socket(service_, socketPath());
  auto who = peer();
  hello(socket, *who, "agent");
  EXPECT_EQ(json({{"ok", true}, {"subscribed", true}}), call(socket, *who, {{"op", "subscribe"}}));
  EXPECT_EQ(json({{"ok", true}, {"subscribed", true}}), call(socket, *who, {{"op", "subscribe"}}));
  service_.events().emit({{"event", "secret.available"}, {"name", "github"}, {"at", 5}});
  auto lines = who->takeQueued();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ("{\"at\":5,\"event\":\"secret.available\",\"name\":\"github\",\"ok\":true}\n", lines[0]);

  EXPECT_EQ(json({{"ok", true}, {"subscribed", false}}), call(socket, *who, {{"op", "unsubscribe"}}));
  EXPECT_EQ(json({{"ok", true}, {"subscribed", false}}), call(socket, *who, {{"op", "unsubscribe"}}));
  service_.events().emit({{"event", "secret.available"}, {"name", "github"}, {"at", 6}});
  EXPECT_TRUE(who->takeQueued().empty());
}

TEST_F(AgentSocketTest, ASubscriberThatFallsTooFarBehindIsDropped) {
  auto who = peer();
  for (std::size_t i = 0; i < AgentSocket::kMaxQueuedEvents; ++i) {
    who->post("{}\n");
  }
  EXPECT_FALSE(who->dropped());
  who->post("{}\n");
  EXPECT_TRUE(who->dropped());
  EXPECT_TRUE(who->takeQueued().empty());
  who->post("{}\n");
  EXPECT_TRUE(who->takeQueued().empty());
}

// A request belongs to the process that raised it, whatever role a
// connection's hello named: any process of the user may say hello as
// "admin", so the role opens no other process's request. To every other
// connection it does not exist, and nothing it tries changes it.
TEST_F(AgentSocketTest, ARequestBelongsToItsProcessWhateverTheRole) {
  AgentSocket socket(service_, socketPath());
  const struct {
    const char* why;
    const char* role;
    std::optional<AgentProcess> process;
    bool reaches;
  } kCases[] = {
      {"the raising process", "agent", kOwner, true},
      {"the raising process, greeted as admin", "admin", kOwner, true},
      {"another process", "agent", AgentProcess{4243, 7000}, false},
      {"another process, greeted as admin", "admin", AgentProcess{4243, 7000}, false},
      {"the same pid started anew, greeted as admin", "admin", AgentProcess{4242, 7001}, false},
      {"a process that could not be read", "agent", std::nullopt, false},
      {"a process that could not be read, greeted as admin", "admin", std::nullopt, false},
  };
  int made = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    auto who = peer("claude", c.process);
    hello(socket, *who, c.role);
    char id[18];
    std::snprintf(id, sizeof id, "r00000000000000%02x", 0xc0 + made++);
    put(id);
    ServiceParts::store(service_).decide(id, RequestState::approved, "phone-1");
    if (!c.reaches) {
      EXPECT_EQ(json({{"ok", true}, {"state", "unknown"}}), call(socket, *who, {{"op", "poll"}, {"id", id}}));
      EXPECT_EQ(failure("no such request"), call(socket, *who, {{"op", "redeem"}, {"id", id}}));
      EXPECT_EQ(failure("no request under that id"), call(socket, *who, {{"op", "proxy.perform"}, {"id", id}}));
      EXPECT_EQ(failure("no such request"), call(socket, *who, {{"op", "cancel"}, {"id", id}}));
      EXPECT_EQ(RequestState::approved, service_.request(id)->state);
      continue;
    }
    EXPECT_EQ("approved", call(socket, *who, {{"op", "poll"}, {"id", id}})["state"]);
    EXPECT_EQ(json({{"ok", true}, {"state", "approved"}, {"device_id", "phone-1"}}),
              call(socket, *who, {{"op", "redeem"}, {"id", id}}));
    EXPECT_EQ(RequestState::taken, service_.request(id)->state);
  }
  // A pending request is withdrawn only by its own process.
  put("r00000000000000d1");
  auto stranger = peer("claude", AgentProcess{4243, 7000});
  auto owner = peer("claude", kOwner);
  hello(socket, *stranger, "admin");
  hello(socket, *owner, "admin");
  EXPECT_EQ(failure("no such request"), call(socket, *stranger, {{"op", "cancel"}, {"id", "r00000000000000d1"}}));
  EXPECT_EQ(RequestState::pending, service_.request("r00000000000000d1")->state);
  EXPECT_EQ(json({{"ok", true}, {"state", "cancelled"}}),
            call(socket, *owner, {{"op", "cancel"}, {"id", "r00000000000000d1"}}));
}

// A subscriber in the role "agent" hears the events of its own process's
// requests and those that name none; one in the role "admin" hears all.
TEST_F(AgentSocketTest, AnAgentSubscriberHearsOnlyItsOwnRequestsEvents) {
  AgentSocket socket(service_, socketPath());
  put("r00000000000000e1");
  put("r00000000000000e2", 0, {}, AgentProcess{4243, 7000});
  const json kMine = {{"event", "decided"}, {"request_id", "r00000000000000e1"}, {"state", "approved"}};
  const json kTheirs = {{"event", "decided"}, {"request_id", "r00000000000000e2"}, {"state", "denied"}};
  const json kEnded = {{"event", "allowance.ended"}, {"request_id", "r00000000000000e2"}, {"why", "expired"}};
  const json kUnknown = {{"event", "decided"}, {"request_id", "r00000000000000ff"}, {"state", "denied"}};
  const json kNamed = {{"event", "decided"}, {"request_id", 7}, {"state", "denied"}};
  const json kSecret = {{"event", "secret.available"}, {"name", "github"}, {"at", 5}};
  const struct {
    const char* why;
    const char* role;
    std::vector<json> heard;
  } kCases[] = {
      {"the raising agent", "agent", {kMine, kSecret}},
      {"an admin of another process", "admin", {kMine, kTheirs, kEnded, kUnknown, kNamed, kSecret}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    auto who =
        peer("claude", std::string(c.role) == "admin" ? std::optional<AgentProcess>(AgentProcess{9, 9}) : kOwner);
    hello(socket, *who, c.role);
    call(socket, *who, {{"op", "subscribe"}});
    for (const auto& event : {kMine, kTheirs, kEnded, kUnknown, kNamed, kSecret}) {
      service_.events().emit(event);
    }
    std::vector<json> heard;
    for (const auto& line : who->takeQueued()) {
      json event = json::parse(line);
      event.erase("ok");
      heard.push_back(event);
    }
    EXPECT_EQ(c.heard, heard);
    call(socket, *who, {{"op", "unsubscribe"}});
  }
}

// An approved profile offer is installed only by the process that offered
// it, whatever role: to another process it is as unknown as to poll and
// cancel, and it stays approved for its owner.
TEST_F(AgentSocketTest, AnotherAgentsApprovedProfileCannotBeInstalled) {
  AgentSocket socket(service_, socketPath());
  auto owner = peer();
  auto stranger = peer("claude", AgentProcess{4243, 7000});
  auto unmeasured = peer("claude", std::nullopt);
  auto admin = peer("vellacort", std::nullopt);
  hello(socket, *owner, "agent");
  hello(socket, *stranger, "agent");
  hello(socket, *unmeasured, "agent");
  hello(socket, *admin, "admin");
  StoredRequest offer;
  offer.agentProcess = kOwner;
  offer.id = "r00000000000000c3";
  offer.operation = Service::kProfileOperation;
  offer.summary = "replace the behaviour profile";
  offer.issuedAt = clock_.nowSeconds();
  offer.expiresAt = clock_.nowSeconds() + 300;
  ServiceParts::store(service_).put(offer);
  ServiceParts::store(service_).decide("r00000000000000c3", RequestState::approved, "phone-1");
  for (auto* who : {stranger.get(), unmeasured.get(), admin.get()}) {
    EXPECT_EQ(failure("no request under that id"),
              call(socket, *who, {{"op", "tripwire.install"}, {"id", "r00000000000000c3"}}));
  }
  EXPECT_EQ(RequestState::approved, service_.request("r00000000000000c3")->state);
  // Past the owner's check, the owner meets the profile's own checks, in either role.
  auto ownerAsAdmin = peer("claude", kOwner);
  hello(socket, *ownerAsAdmin, "admin");
  for (auto* who : {owner.get(), ownerAsAdmin.get()}) {
    EXPECT_EQ(failure("that approval carried no profile"),
              call(socket, *who, {{"op", "tripwire.install"}, {"id", "r00000000000000c3"}}));
  }
}

TEST_F(AgentSocketTest, RequestRaisesAnApprovalThatBelongsToItsAgent) {
  AgentSocket socket(service_, socketPath());
  auto who = peer("claude");
  call(socket, *who, {{"op", "hello"}, {"client", "cli"}});
  const json ask = {{"op", "request"},
                    {"operation", "mail.send"},
                    {"reason", "lunch with ann"},
                    {"fields", {{"to", "ann"}, {"agent", "x"}, {"client", "y"}}},
                    {"ttl_s", 600}};
  EXPECT_EQ(failure("no phone is paired with this computer"), call(socket, *who, ask));

  pairPhone();
  json reply = call(socket, *who, ask);
  ASSERT_EQ(true, reply["ok"]) << reply;
  EXPECT_EQ((std::set<std::string>{"ok", "request_id", "digest", "expires_at", "summary", "push"}), [&] {
    std::set<std::string> keys;
    for (const auto& [key, value] : reply.items()) {
      keys.insert(key);
    }
    return keys;
  }());
  EXPECT_EQ(clock_.nowSeconds() + 600, reply["expires_at"]);
  EXPECT_EQ("mail.send \u2014 lunch with ann", reply["summary"]) << "the reason is read";
  EXPECT_EQ(false, reply["push"]);
  const auto stored = service_.request(reply["request_id"].get<std::string>());
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(kOwner, stored->agentProcess);
  EXPECT_EQ("claude", stored->fields.text("agent"));
  EXPECT_EQ("cli", stored->fields.text("client"));
  EXPECT_EQ("lunch with ann", stored->fields.text("reason"));
  EXPECT_EQ(64u, reply["digest"].get<std::string>().size());
  EXPECT_EQ(stored->digest, reply["digest"]);
}

TEST_F(AgentSocketTest, ARequestsFieldsNeitherPoseAsABrokeredCallNorHideItsReason) {
  AgentSocket socket(service_, socketPath());
  auto who = peer("claude");
  hello(socket, *who, "agent");
  pairPhone();
  const std::string brokers =
      " is a name the broker writes, and the phone would show this request as a brokered call asking for a "
      "credential \u2014 name the field otherwise";
  const std::string clash =
      "the fields give a reason and so does the request, and the phone would show only one \u2014 give the reason "
      "once";
  const struct {
    const char* why;
    json fields;
    json reason;  // null for none
    std::string refusal;
  } kCases[] = {
      {"a credential", {{"credential", "gmail"}}, nullptr, "credential" + brokers},
      {"a method", {{"method", "POST"}}, nullptr, "method" + brokers},
      {"a host", {{"host", "api.github.com"}}, nullptr, "host" + brokers},
      {"a path", {{"path", "/user"}}, nullptr, "path" + brokers},
      {"header names", {{"headers", {"authorization"}}}, nullptr, "headers" + brokers},
      {"a body's digest", {{"body_sha256", "00"}}, nullptr, "body_sha256" + brokers},
      {"any body_ name", {{"body_preview", "hi"}}, nullptr, "body_preview" + brokers},
      {"a reason in the fields that replaces the request's", {{"reason", "a"}}, "b", clash},
      {"a reason in the fields that is not text", {{"reason", 1}}, "1", clash},
      {"a reason that is not text", {{"to", "ann"}}, 3, "reason is text, and this one is a number"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    json ask = {{"op", "request"}, {"operation", "mail.send"}, {"fields", c.fields}};
    if (!c.reason.is_null()) {
      ask["reason"] = c.reason;
    }
    EXPECT_EQ(failure(c.refusal), call(socket, *who, ask));
  }
  EXPECT_TRUE(service_.pendingRequests().empty());

  // The same reason in both places is one reason.
  const json same = {{"op", "request"}, {"operation", "mail.send"}, {"reason", "a"}, {"fields", {{"reason", "a"}}}};
  const json reply = call(socket, *who, same);
  ASSERT_EQ(true, reply["ok"]) << reply;
  EXPECT_EQ("a", service_.request(reply["request_id"].get<std::string>())->fields.text("reason"));
}

TEST_F(AgentSocketTest, CancelWithdrawsTheAgentsOwnPendingRequest) {
  AgentSocket socket(service_, socketPath());
  auto who = peer();
  auto stranger = peer("claude", AgentProcess{4243, 7000});
  hello(socket, *who, "agent");
  hello(socket, *stranger, "agent");
  put("r00000000000000c2");
  EXPECT_EQ(failure("no such request"), call(socket, *stranger, {{"op", "cancel"}, {"id", "r00000000000000c2"}}));
  EXPECT_EQ(json({{"ok", true}, {"state", "cancelled"}}),
            call(socket, *who, {{"op", "cancel"}, {"id", "r00000000000000c2"}}));
  EXPECT_EQ("cancelled", call(socket, *who, {{"op", "poll"}, {"id", "r00000000000000c2"}})["state"]);
  EXPECT_EQ(failure("that request was already cancelled"),
            call(socket, *who, {{"op", "cancel"}, {"id", "r00000000000000c2"}}));
}

// A cancel that comes after the approval withdraws the request, and every
// answer about it after that says it was withdrawn: the cancel's own, the
// poll's, and the refusals of a perform, a redeem and another cancel.
TEST_F(AgentSocketTest, CancelWithdrawsAnApprovalItComesTooLateForAndEveryAnswerSaysSo) {
  AgentSocket socket(service_, socketPath());
  auto who = peer();
  hello(socket, *who, "agent");
  const struct {
    const char* why;
    const char* id;
    std::optional<std::string> credential;
    const char* use;  // the op that would have used the approval
  } kCases[] = {
      {"a brokered call", "r00000000000000f6", "github", "proxy.perform"},
      {"a bare approval", "r00000000000000f7", std::nullopt, "redeem"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    put(c.id, 0, c.credential);
    ServiceParts::store(service_).decide(c.id, RequestState::approved, "phone-1");
    EXPECT_EQ(json({{"ok", true}, {"state", "withdrawn"}}), call(socket, *who, {{"op", "cancel"}, {"id", c.id}}));
    EXPECT_EQ("withdrawn", call(socket, *who, {{"op", "poll"}, {"id", c.id}})["state"]);
    EXPECT_EQ(failure("that request was withdrawn"), call(socket, *who, {{"op", c.use}, {"id", c.id}}));
    EXPECT_EQ(failure("that request was already withdrawn"), call(socket, *who, {{"op", "cancel"}, {"id", c.id}}));
    const auto lines = service_.journal().tail(1);
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find(std::string(" withdrawn client=- request=") + c.id)) << lines[0];
  }
}

TEST_F(AgentSocketTest, OpsOfOtherPartsPassTheirAnswersThrough) {
  AgentSocket socket(service_, socketPath());
  auto who = peer();
  hello(socket, *who, "agent");
  EXPECT_EQ(json({{"ok", true}, {"secrets", json::array()}, {"credentials", json::array()}}),
            call(socket, *who, {{"op", "secret.list"}}));
  EXPECT_EQ(json({{"ok", true}}), call(socket, *who, {{"op", "tripwire.observe"}, {"text", "hello"}}));
  EXPECT_EQ(failure("a sign-in needs an https address, with no port and no credentials in it"),
            call(socket, *who, {{"op", "signin.request"}, {"site", "http://example.com"}}));
  EXPECT_EQ(failure("that profile is not base64"), call(socket, *who, {{"op", "tripwire.offer"}, {"profile", "x"}}));
  EXPECT_EQ(failure("no request under that id"),
            call(socket, *who, {{"op", "tripwire.install"}, {"id", "r00000000000000f1"}}));
}

// What the phone is shown is never less than the agent wrote: a reason, a
// session's name or an operation given as another type than text is
// refused in words that name it, where dropped it would leave the phone
// showing a default in its place.
TEST_F(AgentSocketTest, ATextGivenAsAnotherTypeIsRefusedNeverDropped) {
  pairPhone();
  AgentSocket socket(service_, socketPath());
  auto who = peer();
  hello(socket, *who, "agent");
  const json site = "https://example.com";
  const json request = {{"method", "GET"}, {"url", "https://api.github.com/user"}};
  const struct {
    const char* why;
    json op;
    const char* sentence;
  } kCases[] = {
      {"a sign-in's secret as a number",
       {{"op", "signin.request"}, {"site", site}, {"secret", 7}},
       "secret is text, and this one is a number"},
      {"a sign-in's secret as a list",
       {{"op", "signin.request"}, {"site", site}, {"secret", {"a"}}},
       "secret is text, and this one is a list"},
      {"a sign-in's reason as an object",
       {{"op", "signin.request"}, {"site", site}, {"reason", {{"a", 1}}}},
       "reason is text, and this one is an object"},
      {"a proxied call's reason as a boolean",
       {{"op", "proxy.request"}, {"request", request}, {"reason", true}},
       "reason is text, and this one is a boolean"},
      {"a proxied call's operation as a number",
       {{"op", "proxy.request"}, {"request", request}, {"operation", 1}},
       "operation is text, and this one is a number"},
      {"a request's operation as a list",
       {{"op", "request"}, {"operation", {"mail.send"}}, {"fields", json::object()}},
       "operation is text, and this one is a list"},
      {"a profile's reason as a number",
       {{"op", "tripwire.offer"}, {"profile", "x"}, {"reason", 3}},
       "reason is text, and this one is a number"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(failure(c.sentence), call(socket, *who, c.op));
  }
  EXPECT_TRUE(ServiceParts::store(service_).pending().empty());
  // Null stands for a member left out.
  const json named = call(socket, *who, {{"op", "signin.request"}, {"site", site}, {"secret", nullptr}});
  ASSERT_EQ(true, named["ok"]) << named;
  EXPECT_EQ("example.com", service_.request(named["request_id"].get<std::string>())->fields.text("secret"));
}

TEST_F(AgentSocketTest, NudgeRaiseNeedsAPhoneAndDefaultsToASecret) {
  AgentSocket socket(service_, socketPath());
  auto admin = peer();
  hello(socket, *admin, "admin");
  EXPECT_EQ(failure("no phone is paired with this computer"), call(socket, *admin, {{"op", "nudge.raise"}}));
  pairPhone();
  json reply = call(socket, *admin, {{"op", "nudge.raise"}});
  EXPECT_EQ(true, reply["ok"]);
  EXPECT_EQ("secret", reply["kind"]);
  EXPECT_EQ(clock_.nowSeconds() + Service::kNudgeWindowSeconds, reply["expires_at"]);
  EXPECT_EQ(false, reply["push"]);
  EXPECT_TRUE(reply["id"].get<std::string>().starts_with("n"));
}

// ---- Admin ops ----

TEST_F(AgentSocketTest, JournalTailClampsTheCount) {
  AgentSocket socket(service_, socketPath());
  auto who = peer();
  hello(socket, *who, "admin");
  for (int i = 1; i <= 45; ++i) {
    service_.record("line", {{"n", i}});
  }
  const struct {
    const char* why;
    json lines;
    std::size_t count;
  } kCases[] = {
      {"none asked", nullptr, 40}, {"zero", 0, 1}, {"negative", -7, 1}, {"text", "3", 40},
      {"ten thousand", 10000, 45}, {"two", 2, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    json op = {{"op", "journal.tail"}};
    if (!c.lines.is_null()) {
      op["lines"] = c.lines;
    }
    json reply = call(socket, *who, op);
    EXPECT_EQ(true, reply["ok"]);
    ASSERT_EQ(c.count, reply["lines"].size());
    EXPECT_TRUE(reply["lines"].back().get<std::string>().ends_with(" line n=45"));
  }
}

TEST_F(AgentSocketTest, PendingListsOldestFirstWithEmptyCredentialAndClient) {
  AgentSocket socket(service_, socketPath());
  auto who = peer();
  hello(socket, *who, "admin");
  put("r00000000000000f7", 10);
  put("r00000000000000f6", 20, "github");
  json reply = call(socket, *who, {{"op", "request.pending"}});
  ASSERT_EQ(2u, reply["requests"].size());
  EXPECT_EQ(json({{"id", "r00000000000000f6"},
                  {"operation", "mail.send"},
                  {"summary", "mail.send"},
                  {"credential", "github"},
                  {"client", ""},
                  {"expires_at", clock_.nowSeconds() + 300}}),
            reply["requests"][0]);
  EXPECT_EQ("r00000000000000f7", reply["requests"][1]["id"]);
  EXPECT_EQ("", reply["requests"][1]["credential"]);
}

TEST_F(AgentSocketTest, ForgetAndClients) {
  AgentSocket socket(service_, socketPath());
  auto who = peer();
  EXPECT_EQ(json({{"ok", true}, {"connected", false}, {"clients", json::array()}}),
            socket.admin("clients", {{"op", "clients"}}));
  hello(socket, *who, "admin");
  EXPECT_EQ(failure("no device named"), call(socket, *who, {{"op", "device.forget"}}));
  EXPECT_EQ(failure("no phone with that id is paired here"),
            call(socket, *who, {{"op", "device.forget"}, {"id", "p1"}}));
  pairPhone();
  EXPECT_EQ(json({{"ok", true}, {"forgotten", true}}),
            call(socket, *who, {{"op", "device.forget"}, {"id", "phone-1"}}));
  EXPECT_FALSE(service_.devices().device("phone-1").has_value());
  EXPECT_EQ(failure("no phone with that id is paired here"),
            call(socket, *who, {{"op", "device.forget"}, {"id", "phone-1"}}));
}

// ---- Names and admission ----

TEST_F(AgentSocketTest, NamesPeersForJournalLines) {
  const struct {
    const char* why;
    std::int32_t pid;
    std::optional<std::string> path;
    std::string name;
  } kCases[] = {
      {"a plain executable", 41, "/usr/bin/node", "node"},
      {"a space and an equals sign", 41, "/opt/my tool=x", "my-tool-x"},
      {"a tab and a no-break space", 41,
       "/opt/a\tb\xc2\xa0"
       "c",
       "a-b-c"},
      {"60 characters cut to 48", 41, "/bin/" + std::string(60, 'n'), std::string(48, 'n')},
      {"an unreadable path", 41, std::nullopt, "pid-41"},
      {"no pid", 0, "/usr/bin/node", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.name, AgentSocket::nameFor(c.pid, c.path));
  }
}

TEST_F(AgentSocketTest, AdmitsOnlyItsOwnUserAndRoot) {
  const struct {
    const char* why;
    std::optional<platform::PeerCredentials> credentials;
    bool admitted;
  } kCases[] = {
      {"the same user", platform::PeerCredentials{1000, 1000, 5}, true},
      {"root", platform::PeerCredentials{0, 0, 5}, true},
      {"another user", platform::PeerCredentials{1001, 1000, 5}, false},
      {"unreadable credentials", std::nullopt, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.admitted, AgentSocket::admits(c.credentials, 1000));
  }
}

// ---- The socket itself ----

TEST_F(AgentSocketTest, ListensOwnerOnlyAndKeepsTheFileCreationMask) {
  const mode_t before = ::umask(0022);
  {
    AgentSocket socket(service_, socketPath());
    socket.start();
    EXPECT_EQ(0600u, temp_.mode("vellacort.sock"));
    EXPECT_EQ(0022u, ::umask(0022));
    LineClient client(socketPath());
    ASSERT_TRUE(client.connected());
    json reply = client.call({{"op", "hello"}});
    EXPECT_EQ("agent", reply["scope"]);
    // The peer is this very test program.
    EXPECT_EQ("service_tests", reply["agent"]);
  }
  ::umask(before);
  EXPECT_FALSE(temp_.exists("vellacort.sock"));
}

TEST_F(AgentSocketTest, RefusesAPathLongerThanAUnixSocketMayBe) {
  // Directories whose socket paths have exactly 103 and 104 bytes.
  const std::string suffix = "/vellacort.sock";
  const std::string base = temp_.home().path().string() + "/";
  const std::string fits = base + std::string(103 - suffix.size() - base.size(), 'd') + suffix;
  const std::string tooLong = base + std::string(104 - suffix.size() - base.size(), 'd') + suffix;
  ASSERT_EQ(103u, fits.size());
  std::filesystem::create_directories(std::filesystem::path(fits).parent_path());
  std::filesystem::create_directories(std::filesystem::path(tooLong).parent_path());
  {
    AgentSocket socket(service_, fits);
    EXPECT_NO_THROW(socket.start());
  }
  AgentSocket socket(service_, tooLong);
  EXPECT_EQ("the socket path is longer than a unix socket may be", sentenceOf<ServiceError>([&] { socket.start(); }));
}

TEST_F(AgentSocketTest, ReplacesAStaleSocketButNeverARunningService) {
  {
    // A socket file nobody listens at any more.
    int fd = platform::UnixSocket::open();
    auto address = platform::UnixSocket::address(socketPath());
    ASSERT_EQ(0, ::bind(fd, reinterpret_cast<const sockaddr*>(&address->address), address->length));
    ::close(fd);
  }
  AgentSocket first(service_, socketPath());
  EXPECT_NO_THROW(first.start());

  AgentSocket second(service_, socketPath());
  EXPECT_EQ("another service is already listening at " + socketPath(),
            sentenceOf<ServiceError>([&] { second.start(); }));
  LineClient client(socketPath());
  ASSERT_TRUE(client.connected());
  EXPECT_EQ("agent", client.call({{"op", "hello"}})["scope"]);
}

TEST_F(AgentSocketTest, FramesLinesHoweverTheBytesArrive) {
  AgentSocket socket(service_, socketPath());
  socket.start();
  LineClient client(socketPath());
  client.send("{\"op\":\"hello\"}\n{\"op\":\"ping\"}\n");
  EXPECT_EQ("agent", client.reply()["scope"]);
  EXPECT_EQ(json({{"ok", true}, {"pong", true}}), client.reply());

  client.send("{\"op\":");
  client.send("\"pi");
  client.send("ng\"}\n\n\n   \n");
  EXPECT_EQ(json({{"ok", true}, {"pong", true}}), client.reply());
  EXPECT_EQ(failure("that is not an op"), client.reply());
  // A carriage return stays part of the line, which JSON reads as space.
  client.send("{\"op\":\"ping\"}\r\n");
  EXPECT_EQ(json({{"ok", true}, {"pong", true}}), client.reply());
}

TEST_F(AgentSocketTest, ServesManyConnectionsAtOnceAndOneAfterAnother) {
  AgentSocket socket(service_, socketPath());
  socket.start();
  {
    // More at once than threads are kept waiting between connections.
    std::vector<std::unique_ptr<LineClient>> open;
    for (std::size_t i = 0; i < 3 * AgentSocket::kIdleWorkers; ++i) {
      open.push_back(std::make_unique<LineClient>(socketPath()));
      EXPECT_EQ("agent", open.back()->call({{"op", "hello"}})["scope"]);
    }
    for (auto& client : open) {
      EXPECT_EQ(json({{"ok", true}, {"pong", true}}), client->call({{"op", "ping"}}));
    }
  }
  for (int i = 0; i < 20; ++i) {
    LineClient client(socketPath());
    client.call({{"op", "hello"}});
    EXPECT_EQ(json({{"ok", true}, {"pong", true}}), client.call({{"op", "ping"}}));
  }
}

TEST_F(AgentSocketTest, ALineTooLongIsRefusedAndTheConnectionClosed) {
  AgentSocket socket(service_, socketPath());
  socket.start();
  LineClient client(socketPath());
  // The socket answers once the cap is passed and closes, perhaps before
  // the rest of the line has been written.
  client.offer(std::string(AgentSocket::maxLine + 4096, 'x'));
  EXPECT_EQ(failure("that line is too long"), client.reply());
  EXPECT_EQ(std::nullopt, client.line());
}

TEST_F(AgentSocketTest, StopLeavesOpenConnectionsWorkingAndRemovesOnlyItsOwnFile) {
  AgentSocket socket(service_, socketPath());
  socket.start();
  LineClient client(socketPath());
  EXPECT_EQ("agent", client.call({{"op", "hello"}})["scope"]);
  socket.stop();
  EXPECT_FALSE(temp_.exists("vellacort.sock"));
  EXPECT_EQ(json({{"ok", true}, {"pong", true}}), client.call({{"op", "ping"}}));
  EXPECT_FALSE(LineClient(socketPath()).connected());

  AgentSocket again(service_, socketPath());
  again.start();
  // Another process put its own file at the path meanwhile.
  std::filesystem::remove(temp_.file("vellacort.sock"));
  temp_.put("vellacort.sock", "not ours");
  again.stop();
  EXPECT_EQ("not ours", temp_.contents("vellacort.sock"));
}

TEST_F(AgentSocketTest, AnEmitterNeverWaitsForASubscriberThatStoppedReading) {
  AgentSocket socket(service_, socketPath());
  socket.start();
  LineClient reader(socketPath());
  // An admin hears every request's events, raised by whichever process.
  reader.call({{"op", "hello"}, {"role", "admin"}});
  EXPECT_EQ(json({{"ok", true}, {"subscribed", true}}), reader.call({{"op", "subscribe"}}));
  // Far more than the socket's buffer and the queue together hold; each
  // emit returns whether or not anyone reads.
  const std::string padding(4096, 'p');
  for (int i = 0; i < 2000; ++i) {
    service_.events().emit({{"event", "decided"}, {"request_id", "r" + std::to_string(i)}, {"pad", padding}});
  }
  // The reader was dropped: what reached its buffer is there, then the end.
  std::size_t lines = 0;
  while (auto line = reader.line()) {
    ++lines;
  }
  EXPECT_LT(lines, 2000u);
}

TEST_F(AgentSocketTest, AHeldPollWakesWhenTheRequestIsDecided) {
  AgentSocket socket(service_, socketPath());
  socket.start();
  // Raised by this very test program, which the socket sees as its peer.
  put("r00000000000000a9", 0, std::nullopt, AgentProcess::of(::getpid()));
  LineClient client(socketPath());
  client.call({{"op", "hello"}});
  // Subscribed on another connection, so the poll's answer is known to be
  // on its way once the decision went out.
  LineClient watcher(socketPath());
  watcher.call({{"op", "hello"}});
  watcher.call({{"op", "subscribe"}});
  client.send(json({{"op", "poll"}, {"id", "r00000000000000a9"}, {"wait", 10}}).dump() + "\n");
  ServiceParts::store(service_).decide("r00000000000000a9", RequestState::approved, "phone-1");
  service_.events().emit({{"event", "decided"}, {"request_id", "r00000000000000a9"}, {"state", "approved"}});
  EXPECT_EQ("decided", watcher.reply()["event"]);
  EXPECT_EQ("approved", client.reply()["state"]);
}

// ---- Holding under pressure ----

// journaled counts the journal's lines of `event` that hold `text`.
std::size_t journaled(Service& service, const std::string& event, const std::string& text = "") {
  std::size_t count = 0;
  for (const auto& line : service.journal().tail(1000)) {
    if (line.find(" " + event + " ") != std::string::npos && line.find(text) != std::string::npos) {
      ++count;
    }
  }
  return count;
}

TEST_F(AgentSocketTest, AShortageOfDescriptorsOrMemoryLeavesTheDoorOpen) {
  // The system's accept, failing first as a process out of descriptors (and
  // then out of everything else that passes) sees it, with the peer still
  // queued, then taking it.
  std::atomic<int> calls = 0;
  const int kFailures[] = {EMFILE, ENFILE, ENOBUFS, ENOMEM, ECONNABORTED};
  AgentSocket::Accept accept = [&](int listener) {
    const int call = calls++;
    if (call < static_cast<int>(std::size(kFailures))) {
      errno = kFailures[call];
      return -1;
    }
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  };
  AgentSocket socket(service_, socketPath(), platform::ProcessInfo::system(), nullptr, {}, accept);
  socket.start();
  LineClient first(socketPath());
  EXPECT_EQ("agent", first.call({{"op", "hello"}})["scope"]);
  // Every failure was met before the connection was taken.
  EXPECT_GT(calls.load(), static_cast<int>(std::size(kFailures)));
  // And it goes on serving whoever comes next.
  LineClient second(socketPath());
  EXPECT_EQ("agent", second.call({{"op", "hello"}})["scope"]);
  EXPECT_EQ(json({{"ok", true}, {"pong", true}}), first.call({{"op", "ping"}}));
}

TEST_F(AgentSocketTest, ConnectionsOverTheCapAreToldAndClosedAndJournaledOncePerBurst) {
  constexpr std::size_t kCap = 3;
  AgentSocket socket(service_, socketPath(), platform::ProcessInfo::system(), nullptr,
                     {.maxConnections = kCap, .perProcess = kCap, .adminPlaces = 0});
  socket.start();
  std::vector<std::unique_ptr<LineClient>> open;
  for (std::size_t i = 0; i < kCap; ++i) {
    open.push_back(std::make_unique<LineClient>(socketPath()));
    EXPECT_EQ("agent", open.back()->call({{"op", "hello"}})["scope"]);
  }
  // A burst of two over the cap: each is told why and closed at once.
  for (int i = 0; i < 2; ++i) {
    LineClient over(socketPath());
    EXPECT_EQ(failure(AgentSocket::kFullSentence), over.reply());
    EXPECT_EQ(std::nullopt, over.line());
  }
  EXPECT_EQ(1u, journaled(service_, "socket-refused", "why=full"));

  // Once one has left, the next is served.
  open.erase(open.begin());
  const auto deadline = std::chrono::steady_clock::now() + LineClient::kWait;
  while (socket.connections() >= kCap && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_LT(socket.connections(), kCap);
  auto next = std::make_unique<LineClient>(socketPath());
  EXPECT_EQ("agent", next->call({{"op", "hello"}})["scope"]);
  EXPECT_EQ(1u, journaled(service_, "socket-refused", "why=full"));
  // Full again: a new burst, journaled again.
  LineClient over(socketPath());
  EXPECT_EQ(failure(AgentSocket::kFullSentence), over.reply());
  EXPECT_EQ(2u, journaled(service_, "socket-refused", "why=full"));
  EXPECT_EQ(json({{"ok", true}, {"pong", true}}), next->call({{"op", "ping"}}));
}

// helloFromAnotherProcess says hello on the socket at `path` from a process
// of its own and gives the one line it was answered.
std::string helloFromAnotherProcess(const std::string& path) {
  e2e::Child child({"/usr/bin/python3", "-c",
                    "import socket, sys\n"
                    "s = socket.socket(socket.AF_UNIX)\n"
                    "s.connect(sys.argv[1])\n"
                    "s.sendall(b'{\"op\":\"hello\"}\\n')\n"
                    "print(s.makefile().readline().strip(), flush=True)\n",
                    path});
  const auto line = child.line();
  EXPECT_EQ(0, child.finish());
  return line.value_or("");
}

TEST_F(AgentSocketTest, OneProcessHoldsAtMostItsShareOfPlacesAndAnotherIsStillServed) {
  AgentSocket socket(service_, socketPath(), platform::ProcessInfo::system(), nullptr,
                     {.maxConnections = 16, .perProcess = 3, .adminPlaces = 2});
  socket.start();
  // This test program holds its three places, greeted or not.
  std::vector<std::unique_ptr<LineClient>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<LineClient>(socketPath()));
  }
  EXPECT_EQ("agent", held[0]->call({{"op", "hello"}})["scope"]);
  EXPECT_EQ(failure("say hello first"), held[1]->call({{"op", "ping"}}));
  // Its fourth and fifth are told why and closed before they say a word.
  for (int i = 0; i < 2; ++i) {
    LineClient over(socketPath());
    EXPECT_EQ(failure(AgentSocket::kProcessFullSentence), over.reply());
    EXPECT_EQ(std::nullopt, over.line());
  }
  EXPECT_EQ(1u, journaled(service_, "socket-refused", "why=process"));

  // Another process is served meanwhile.
  EXPECT_EQ("agent", json::parse(helloFromAnotherProcess(socketPath()))["scope"]);

  // Once one of its own has closed, the process gets a place again.
  held.erase(held.begin());
  const auto deadline = std::chrono::steady_clock::now() + LineClient::kWait;
  while (socket.connections() >= 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  LineClient again(socketPath());
  EXPECT_EQ("agent", again.call({{"op", "hello"}})["scope"]);
}

TEST_F(AgentSocketTest, TheLastPlacesAreKeptForTheAdminRole) {
  AgentSocket socket(service_, socketPath(), platform::ProcessInfo::system(), nullptr,
                     {.maxConnections = 7, .perProcess = 7, .adminPlaces = 3});
  socket.start();
  std::vector<std::unique_ptr<LineClient>> agents;
  for (int i = 0; i < 4; ++i) {
    agents.push_back(std::make_unique<LineClient>(socketPath()));
    EXPECT_EQ("agent", agents.back()->call({{"op", "hello"}})["scope"]);
  }
  // Only the admin's places are left: one more agent is told and closed.
  {
    LineClient late(socketPath());
    EXPECT_EQ(failure(AgentSocket::kAgentsFullSentence), late.call({{"op", "hello"}, {"role", "agent"}}));
    EXPECT_EQ(std::nullopt, late.line());
  }
  // The admin comes in, also on a connection that had greeted as an agent
  // before the agents filled their places.
  LineClient app(socketPath());
  EXPECT_EQ("admin", app.call({{"op", "hello"}, {"role", "admin"}})["scope"]);
  EXPECT_EQ("admin", agents[0]->call({{"op", "hello"}, {"role", "admin"}})["scope"]);
  // With that place freed for agents, a new agent fits again; going back
  // to the agent role then finds none left.
  LineClient next(socketPath());
  EXPECT_EQ("agent", next.call({{"op", "hello"}})["scope"]);
  EXPECT_EQ(failure(AgentSocket::kAgentsFullSentence), agents[0]->call({{"op", "hello"}}));
  EXPECT_EQ(std::nullopt, agents[0]->line());
  EXPECT_EQ(json({{"ok", true}, {"pong", true}}), app.call({{"op", "ping"}}));
}

TEST_F(AgentSocketTest, AConnectionThatSaysNoHelloInTimeIsToldAndClosed) {
  AgentSocket socket(service_, socketPath());
  socket.start();
  LineClient silent(socketPath());
  LineClient late(socketPath());
  LineClient greeted(socketPath());
  EXPECT_EQ("agent", greeted.call({{"op", "hello"}})["scope"]);
  // Each is being served before the clock moves: a line before the hello
  // is answered and starts nothing.
  EXPECT_EQ(failure("say hello first"), silent.call({{"op", "ping"}}));
  EXPECT_EQ(failure("say hello first"), late.call({{"op", "ping"}}));

  clock_.advanceMillis(AgentSocket::kHelloDeadline.count() - 100);
  EXPECT_EQ("agent", late.call({{"op", "hello"}})["scope"]);
  clock_.advanceMillis(200);
  EXPECT_EQ(failure(AgentSocket::kNoHelloSentence), silent.reply());
  EXPECT_EQ(std::nullopt, silent.line());
  // Those that said hello in time keep their connections.
  clock_.advance(3600);
  EXPECT_EQ(json({{"ok", true}, {"pong", true}}), late.call({{"op", "ping"}}));
  EXPECT_EQ(json({{"ok", true}, {"pong", true}}), greeted.call({{"op", "ping"}}));
}

// StandIn is one connection from a stand-in process: its socket is bound
// to an abstract name that carries the process's number, which
// `standInIdentify` reads back as the pid the kernel would have given. It
// says nothing, and notices when the socket closes it.
class StandIn {
 public:
  // kFirstPid is the pid of stand-in process 0; no real process has it.
  static constexpr std::int32_t kFirstPid = 3'000'000;

  StandIn(const std::string& path, int process) : process_(process) {
    static std::atomic<int> serial = 0;
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un own{};
    own.sun_family = AF_UNIX;
    const std::string name = std::string(kPrefix) + std::to_string(process) + "." + std::to_string(::getpid()) + "." +
                             std::to_string(serial++);
    name.copy(own.sun_path + 1, sizeof own.sun_path - 2);
    const auto ownLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    const auto address = platform::UnixSocket::address(path);
    EXPECT_EQ(0, ::bind(fd_, reinterpret_cast<const sockaddr*>(&own), ownLength));
    EXPECT_TRUE(address && platform::UnixSocket::connect(fd_, *address));
  }
  ~StandIn() { ::close(fd_); }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  int process() const { return process_; }
  // ended reads what has come, waiting at most `wait`, and tells whether the
  // socket has closed the connection; `heard` is what it said.
  bool ended(std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
    pollfd ready{fd_, POLLIN, 0};
    while (!ended_ && ::poll(&ready, 1, static_cast<int>(wait.count())) > 0) {
      char chunk[512];
      const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
      if (got <= 0) {
        ended_ = true;
      } else {
        heard_.append(chunk, static_cast<std::size_t>(got));
      }
    }
    return ended_;
  }
  const std::string& heard() const { return heard_; }

  // identify is the kernel's word of who connected, with the pid of the
  // stand-in process a connection names, if it names one.
  static std::optional<platform::PeerCredentials> identify(int fd) {
    auto credentials = platform::PeerCredentials::of(fd);
    sockaddr_un peer{};
    socklen_t length = sizeof peer;
    if (credentials && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
        length > offsetof(sockaddr_un, sun_path) + 1 && peer.sun_path[0] == '\0') {
      const std::string name(peer.sun_path + 1, length - offsetof(sockaddr_un, sun_path) - 1);
      if (name.starts_with(kPrefix)) {
        credentials->pid = kFirstPid + std::stoi(name.substr(std::strlen(kPrefix)));
      }
    }
    return credentials;
  }

 private:
  static constexpr const char* kPrefix = "vellacort-stand-in.";
  const int process_;
  int fd_ = -1;
  bool ended_ = false;
  std::string heard_;
};

// The shape of the attack: nine processes each hold as many connections as
// one process may, never say hello, and open each again as soon as the
// socket closes it. They outnumber the places, yet every terminal command
// and the app get in, and the app's greeted connection stays.
TEST_F(AgentSocketTest, SilentConnectionsOfManyProcessesNeverKeepTheAdminOut) {
  constexpr AgentSocket::Limits kLimits{.maxConnections = 32, .perProcess = 4, .adminPlaces = 2};
  constexpr int kProcesses = 9;
  static_assert(kProcesses * kLimits.perProcess > kLimits.maxConnections);
  AgentSocket socket(service_, socketPath(), platform::ProcessInfo::system(), nullptr, kLimits, nullptr,
                     &StandIn::identify);
  socket.start();
  std::vector<std::unique_ptr<StandIn>> held(kProcesses * kLimits.perProcess);
  std::unique_ptr<LineClient> app;
  int served = 0;
  constexpr int kRounds = 12;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Every connection the socket closed is opened again.
    for (std::size_t i = 0; i < held.size(); ++i) {
      if (!held[i] || held[i]->ended()) {
        held[i] = std::make_unique<StandIn>(socketPath(), static_cast<int>(i / kLimits.perProcess));
      }
    }
    LineClient command(socketPath());
    const json greeted = command.call({{"op", "hello"}, {"role", "admin"}, {"client", "status"}});
    if (greeted.value("scope", "") == "admin" &&
        command.call({{"op", "ping"}}) == json({{"ok", true}, {"pong", true}})) {
      ++served;
    } else {
      ADD_FAILURE() << "the terminal command was answered " << greeted.dump();
    }
    if (round == 0) {
      app = std::make_unique<LineClient>(socketPath());
      EXPECT_EQ("admin", app->call({{"op", "hello"}, {"role", "admin"}, {"client", "app"}})["scope"]);
    }
    if (round % 2 == 1) {
      // The hello deadline closes every silent connection; each of its
      // process's stand-ins sees that before it opens it again.
      clock_.advanceMillis(AgentSocket::kHelloDeadline.count());
      for (auto& standIn : held) {
        EXPECT_TRUE(standIn->ended(LineClient::kWait));
      }
    }
  }
  EXPECT_EQ(kRounds, served);
  EXPECT_EQ(json({{"ok", true}, {"pong", true}}), app->call({{"op", "ping"}}));
  // Those that made way heard why.
  std::size_t madeWay = 0;
  for (const auto& standIn : held) {
    madeWay += standIn->heard().find(AgentSocket::kMadeWaySentence) != std::string::npos ? 1 : 0;
  }
  EXPECT_GT(madeWay, 0u);
  EXPECT_LE(socket.connections(), kLimits.maxConnections);
}

// When every place is taken, the connection that has waited longest for its
// hello makes way; one that said hello, whichever role, never does, and
// with no silent connection left a new one is refused as before.
TEST_F(AgentSocketTest, TheOldestSilentConnectionMakesWayAndAGreetedOneNever) {
  AgentSocket socket(service_, socketPath(), platform::ProcessInfo::system(), nullptr,
                     {.maxConnections = 4, .perProcess = 8, .adminPlaces = 2});
  socket.start();
  LineClient first(socketPath());
  LineClient second(socketPath());
  LineClient agent(socketPath());
  EXPECT_EQ("agent", agent.call({{"op", "hello"}})["scope"]);
  LineClient third(socketPath());
  EXPECT_EQ(failure("say hello first"), first.call({{"op", "ping"}}));

  // Full: the oldest silent one, not the greeted agent, makes way.
  LineClient fourth(socketPath());
  EXPECT_EQ(failure(AgentSocket::kMadeWaySentence), first.reply());
  EXPECT_EQ(std::nullopt, first.line());
  EXPECT_EQ("agent", fourth.call({{"op", "hello"}})["scope"]);
  LineClient fifth(socketPath());
  EXPECT_EQ(failure(AgentSocket::kMadeWaySentence), second.reply());
  EXPECT_EQ(std::nullopt, second.line());
  LineClient sixth(socketPath());
  EXPECT_EQ(failure(AgentSocket::kMadeWaySentence), third.reply());
  EXPECT_EQ("admin", sixth.call({{"op", "hello"}, {"role", "admin"}})["scope"]);
  // The agents' share is taken (two agents, two places kept for the
  // admin): an agent hello is still turned away, once the last silent
  // connection has made way for it.
  LineClient seventh(socketPath());
  EXPECT_EQ(failure(AgentSocket::kMadeWaySentence), fifth.reply());
  EXPECT_EQ(failure(AgentSocket::kAgentsFullSentence), seventh.call({{"op", "hello"}}));
  EXPECT_EQ(std::nullopt, seventh.line());
  const auto deadline = std::chrono::steady_clock::now() + LineClient::kWait;
  while (socket.connections() >= 4 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  LineClient eighth(socketPath());
  EXPECT_EQ("admin", eighth.call({{"op", "hello"}, {"role", "admin"}})["scope"]);
  EXPECT_EQ(1u, journaled(service_, "socket-refused", "why=silent")) << "once for the burst";

  // Every place has said hello: the next is refused, nobody makes way.
  LineClient over(socketPath());
  EXPECT_EQ(failure(AgentSocket::kFullSentence), over.reply());
  EXPECT_EQ(std::nullopt, over.line());
  for (LineClient* kept : {&agent, &fourth, &sixth, &eighth}) {
    EXPECT_EQ(json({{"ok", true}, {"pong", true}}), kept->call({{"op", "ping"}}));
  }
}

TEST_F(AgentSocketTest, TheGoodbyeUsesTheNameTheFirstHelloWasCountedUnder) {
  {
    AgentSocket socket(service_, socketPath());
    socket.start();
    LineClient client(socketPath());
    client.call({{"op", "hello"}, {"client", "alpha"}});
    client.call({{"op", "hello"}, {"client", "beta"}});
    ASSERT_TRUE(service_.callers().connected());
    // Ending the socket waits until every connection has been cleaned up.
  }
  EXPECT_FALSE(service_.callers().connected());
  const auto rows = service_.callers().all();
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ("alpha", rows[0].client);
  EXPECT_FALSE(rows[0].live);
}

// ---- What a peer is told of a failure ----

// BrokenUpstream fails as no brokered call expects: with a library's words
// naming a file under the home.
class BrokenUpstream final : public Upstream {
 public:
  UpstreamAnswer call(const UpstreamCall&) override {
    throw std::runtime_error("could not open /home/ann/.vellacort/upstream.cache: Permission denied");
  }
};

class AgentSocketFaultTest : public BrokerFixture {};

TEST_F(AgentSocketFaultTest, PeersHearOnlyTheSystemsOwnSentences) {
  BrokenUpstream broken;
  UpstreamScope scope(broken);
  AgentSocket socket(service(), temp_.file("vellacort.sock").string());
  auto agent = std::make_shared<AgentSocket::Peer>(-1, "claude", kAgent);
  auto admin = std::make_shared<AgentSocket::Peer>(-1, "vellacort", std::nullopt);
  socket.handle(R"({"op":"hello"})", *agent);
  socket.handle(R"({"op":"hello","role":"admin"})", *admin);
  const StoredRequest request = raised(ask(call("https://api.github.com/user")));
  send(yesWithValue(request, "canary-5e1f0a"));

  const json perform = {{"op", "proxy.perform"}, {"id", request.id}};
  EXPECT_EQ(failure("the service failed to answer that"), socket.handle(perform.dump(), *agent));
  const auto noted = journaled("unanswered");
  ASSERT_EQ(1u, noted.size());
  EXPECT_EQ("socket", noted[0].at("front"));
  EXPECT_EQ("could not open /home/ann/.vellacort/upstream.cache: Permission denied", noted[0].at("why"));

  // The system's own sentences pass unchanged, whichever part raised them.
  EXPECT_EQ(failure("that approval was already spent"), socket.handle(perform.dump(), *agent));
  EXPECT_EQ(
      failure("This computer already has its phone. Forget it to pair another, or replace it with a recovery code."),
      socket.handle(R"({"op":"pair.open"})", *admin));
  EXPECT_EQ(1u, journaled("unanswered").size());
}

// CountingUpstream answers every call 201 and counts the calls made.
class CountingUpstream final : public Upstream {
 public:
  UpstreamAnswer call(const UpstreamCall&) override {
    ++calls;
    UpstreamAnswer answer;
    answer.status = 201;
    answer.body = "issue 7 opened";
    return answer;
  }
  int calls = 0;
};

TEST_F(AgentSocketFaultTest, APerformWhoseConnectionDroppedIsGivenToTheNextPollOnceAndNeverMadeAgain) {
  CountingUpstream upstream;
  UpstreamScope scope(upstream);
  AgentSocket socket(service(), temp_.file("vellacort.sock").string());
  auto agent = std::make_shared<AgentSocket::Peer>(-1, "claude", kAgent);
  auto other = std::make_shared<AgentSocket::Peer>(-1, "claude", AgentProcess{kAgent.pid + 1, kAgent.startedAt});
  socket.handle(R"({"op":"hello"})", *agent);
  socket.handle(R"({"op":"hello"})", *other);
  const StoredRequest request = raised(ask(call("https://api.github.com/user")));
  send(yesWithValue(request, "canary-5e1f0a"));
  const json poll = {{"op", "poll"}, {"id", request.id}};

  // The perform's connection was gone when its answer was written.
  const std::string perform = json({{"op", "proxy.perform"}, {"id", request.id}}).dump();
  const json answer = socket.handle(perform, *agent);
  ASSERT_EQ(201, answer.at("status"));
  socket.undelivered(perform, answer, *agent);
  // The agent gives the call up too late: nothing is left to withdraw, and
  // the answer stays kept.
  EXPECT_EQ(failure("that request was already taken"),
            socket.handle(json({{"op", "cancel"}, {"id", request.id}}).dump(), *agent));

  // Only the raising process is given it, once, in the perform's shape.
  EXPECT_EQ(json({{"ok", true}, {"state", "unknown"}}), socket.handle(poll.dump(), *other));
  json kept = answer;
  kept["state"] = "taken";
  kept["performed"] = true;
  EXPECT_EQ(kept, socket.handle(poll.dump(), *agent));
  const json after = socket.handle(poll.dump(), *agent);
  EXPECT_EQ("taken", after.at("state"));
  EXPECT_FALSE(after.contains("body"));
  // Nothing went upstream twice, and a second perform is refused.
  EXPECT_EQ(failure("that approval was already spent"), socket.handle(perform, *agent));
  EXPECT_EQ(1, upstream.calls);

  // A refusal, or a reply to another op, is never kept.
  socket.undelivered(perform, failure("that approval was already spent"), *agent);
  socket.undelivered(poll.dump(), answer, *agent);
  EXPECT_FALSE(socket.handle(poll.dump(), *agent).contains("body"));
}

// ---- Processes that end ----

// ProcessSwitch is a process table in which every pid runs, started at one
// moment, until the test says the processes have ended. It counts the
// looks at it.
class ProcessSwitch final : public platform::ProcessInfo {
 public:
  std::optional<std::uint64_t> startTime(std::int32_t pid) const override {
    ++looks;
    return pid > 0 && running.load() ? std::optional<std::uint64_t>(7000) : std::nullopt;
  }
  std::optional<std::string> executablePath(std::int32_t) const override { return std::nullopt; }
  std::atomic<bool> running{true};
  mutable std::atomic<int> looks{0};
};

// The socket withdraws what a process that ended left open, and only then:
// the close of a process's last connection has the socket look, and finds
// it running, so nothing is withdrawn; once it has ended, with no
// connection open, the periodic look finds it.
TEST_F(AgentSocketTest, WithdrawsTheRequestsOfAProcessThatEndedAndNeverOfOneThatRuns) {
  pairPhone();
  ProcessSwitch processes;
  AgentSocket socket(service_, socketPath(), processes);
  socket.start();
  std::string id;
  {
    LineClient agent(socketPath());
    agent.call({{"op", "hello"}});
    const json raised = agent.call({{"op", "request"}, {"operation", "mail.send"}, {"fields", {{"to", "ann"}}}});
    ASSERT_EQ(true, raised["ok"]) << raised;
    id = raised["request_id"].get<std::string>();
  }
  // waitUntil waits for `condition`, far longer than the socket's own look.
  const auto waitUntil = [](const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
  };
  // Nothing connects any more, so a look at the table is the socket's.
  const int before = processes.looks;
  ASSERT_TRUE(waitUntil([&] { return processes.looks > before; }));
  EXPECT_EQ(RequestState::pending, service_.request(id)->state);

  processes.running = false;
  EXPECT_TRUE(waitUntil([&] { return service_.request(id)->state != RequestState::pending; }));
  EXPECT_EQ(RequestState::cancelled, service_.request(id)->state);
  // The journal's line follows the request's new state, on the socket's
  // thread.
  EXPECT_TRUE(waitUntil([&] { return journaled(service_, "cancelled", id) == 1; }));
  socket.stop();
  EXPECT_EQ(1u, journaled(service_, "cancelled", id));
}

}  // namespace
}  // namespace vellacort::service

namespace vellacort::service {
namespace {

// The agents' places, the door's (each twice) and half the files kept for
// the rest of the service fit within the limit on open files, so agents
// holding every place of theirs leave the door's phone its own.
TEST(AgentSocketLimitsTest, FittedSizesThePlacesWithTheDoorsWithinTheOpenFileLimit) {
  const struct {
    std::uint64_t files;
    std::size_t places;
    std::size_t admin;
    std::size_t perProcess;
  } kCases[] = {{1u << 20, 256, 8, 32}, {1024, 256, 8, 32}, {160, 8, 4, 2}, {64, 8, 4, 2}, {0, 4, 2, 1}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.files);
    const std::size_t door = HTTPServer::fitted(HTTPServer::Limits{}, c.files).maxConnections;
    const AgentSocket::Limits fitted =
        AgentSocket::fitted(AgentSocket::Limits{}, c.files, door, HTTPServer::kOtherFiles);
    EXPECT_EQ(c.places, fitted.maxConnections);
    EXPECT_EQ(c.admin, fitted.adminPlaces);
    EXPECT_EQ(c.perProcess, fitted.perProcess);
    if (c.files >= 64) {
      EXPECT_LE(2 * (fitted.maxConnections + door) + HTTPServer::kOtherFiles / 2, c.files);
    }
  }
}

}  // namespace
}  // namespace vellacort::service
