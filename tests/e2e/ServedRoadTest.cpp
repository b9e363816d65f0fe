// The road with the real serving program: `vellacort-service init` and
// `serve` on a temporary home, the LAN listener on a loopback port the
// system picks, pairing opened with the admin ops, an agent's MCP bridge as
// a child, and a phone made of the kit. Nothing of the service runs inside the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "service/core/Store.hpp"
#include "support/LineClient.hpp"
#include "support/Profiles.hpp"
#include "support/RoadStack.hpp"
#include "support/SentenceOf.hpp"
#include "support/TestPaths.hpp"

namespace vellacort::e2e {
namespace {

using nlohmann::json;
using testing::sentenceOf;

// status is the reply of `vellacort-service status --json`.
json status(const std::map<std::string, std::string>& environment) {
  Child child({testing::serviceBinary(), "status", "--json"}, environment);
  const std::string out = child.rest();
  EXPECT_EQ(0, child.finish()) << out;
  return json::parse(out);
}

// OtherAgent is an agent in a process of its own: a child of the test that
// relays each op line the test gives it over its own connection to the
// socket (opened, with an agent's hello, at its first op) and gives back the
// reply. "close" closes that connection and leaves the process running.
class OtherAgent {
 public:
  explicit OtherAgent(const std::filesystem::path& socket) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "no pipes";
      return;
    }
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      e2e::endsWithParent(parent);
      ::close(in[1]);
      ::close(out[0]);
      relay(socket, in[0], out[1]);
    }
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~OtherAgent() {
    ::close(in_);
    ::close(out_);
    if (pid_ > 0) {
      ::waitpid(pid_, nullptr, 0);
    }
  }
  OtherAgent(const OtherAgent&) = delete;
  OtherAgent& operator=(const OtherAgent&) = delete;

  pid_t pid() const { return pid_; }

  // call has the other process send `op` and gives its reply.
  json call(const json& op) { return json::parse(say(op.dump())); }
  // closeConnection closes the other process's connection; it runs on.
  void closeConnection() { EXPECT_EQ("closed", say("close")); }

 private:
  // relay is the child's whole life; it never returns.
  [[noreturn]] static void relay(const std::filesystem::path& socket, int in, int out) {
    std::unique_ptr<testing::LineClient> line;
    std::string buffered;
    for (;;) {
      char chunk[4096];
      const ssize_t n = ::read(in, chunk, sizeof chunk);
      if (n <= 0) {
        ::_exit(0);
      }
      buffered.append(chunk, static_cast<std::size_t>(n));
      for (auto newline = buffered.find('\n'); newline != std::string::npos; newline = buffered.find('\n')) {
        const std::string text = buffered.substr(0, newline);
        buffered.erase(0, newline + 1);
        std::string reply = "closed";
        if (text == "close") {
          line.reset();
        } else {
          if (!line) {
            line = std::make_unique<testing::LineClient>(socket);
            line->call({{"op", "hello"}, {"client", "other"}});
          }
          reply = line->call(json::parse(text)).dump();
        }
        reply.push_back('\n');
        if (::write(out, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) {
          ::_exit(1);
        }
      }
    }
  }

  std::string say(const std::string& text) {
    const std::string sent = text + "\n";
    EXPECT_EQ(static_cast<ssize_t>(sent.size()), ::write(in_, sent.data(), sent.size()));
    std::string got;
    char byte = 0;
    pollfd ready{out_, POLLIN, 0};
    while (::poll(&ready, 1, 20000) > 0 && ::read(out_, &byte, 1) == 1 && byte != '\n') {
      got.push_back(byte);
    }
    return got;
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

// listed is the ids of the requests the phone's pending list holds.
std::set<std::string> listed(KitPhone& phone) {
  std::set<std::string> ids;
  for (const auto& row : phone.road().pending().rows) {
    ids.insert(row.id);
  }
  return ids;
}

class ServedRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Child init({testing::serviceBinary(), "init", "--quiet"}, environment());
    ASSERT_EQ(0, init.finish());
    std::ifstream in(temp_.file("config.json"));
    json config = json::parse(in);
    // The system picks the port as the service binds; the status names it.
    config["listen"] = json::array({"127.0.0.1"});
    config["listen_port"] = 0;
    config["cloud"]["enabled"] = false;
    std::ofstream(temp_.file("config.json"), std::ios::trunc) << config.dump(2);

    serving_ = std::make_unique<Child>(std::vector<std::string>{testing::serviceBinary(), "serve"}, environment());
    // The banner's three lines say both doors are open.
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(serving_->line()) << "serve did not start";
    }
    port_ = status(environment())["listen_port"];
    ASSERT_NE(0, port_);
  }

  std::map<std::string, std::string> environment() const { return {{"VELLACORT_HOME", temp_.file("").string()}}; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  service::TempHome temp_;
  int port_ = 0;
  std::unique_ptr<Child> serving_;
};

TEST_F(ServedRoadTest, APhonePairsAnnouncesRecoversAndIsForgottenByTheServingProgram) {
  KitPhone phone;
  const phone::Pairing& record = pairThrough(temp_.file(""), phone);
  EXPECT_EQ("127.0.0.1:" + std::to_string(port_), phone.link()->address());
  const std::vector<std::string> codes = record.recoveryCodes;
  ASSERT_EQ(10u, codes.size());

  const phone::SecretAnnouncement github{
      "github",     "bearer",     {"api.github.com"}, {kit::AccessRule{{"api.github.com"}, {"GET"}, {"/repos"}}},
      std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ((std::vector<std::string>{"github"}), phone.road().announce({github}, 1));
  McpBridge agent(temp_.file(""));
  const std::string listed = McpBridge::text(agent.call("list_credentials", json::object()));
  EXPECT_NE(std::string::npos, listed.find("github")) << listed;
  EXPECT_NE(std::string::npos, listed.find("api.github.com")) << listed;
  EXPECT_EQ(0, agent.finish());

  phone.loseKeys();
  EXPECT_EQ(9, phone.recover(address(), codes[0], true).recoveryLeft);
  EXPECT_TRUE(phone.road().pending().rows.empty());

  EXPECT_EQ(true, admin(temp_.file(""), {"device.forget", "id=phone-a"}).at("forgotten"));
  EXPECT_EQ("that device is not paired here", sentenceOf<phone::RequestError>([&] { phone.road().pending(); }));

  serving_->signal(SIGTERM);
  EXPECT_EQ(0, serving_->finish());
}

// The behaviour tripwire through the serving program: an agent offers a
// profile over the socket, the phone approves it, the agent installs it and
// the status shows it at once; then reports of messages that do not read
// like the person put a notice, signed by the computer, on the next request.
TEST_F(ServedRoadTest, AnApprovedProfileWarnsOnTheNextRequest) {
  KitPhone phone;
  pairThrough(temp_.file(""), phone);
  testing::LineClient agent(temp_.file("vellacort.sock"));
  ASSERT_TRUE(agent.connected());
  ASSERT_EQ("agent", agent.call({{"op", "hello"}, {"client", "claude"}})["scope"]);
  EXPECT_EQ(false, status(environment())["tripwire"]["loaded"]);

  const json offered = agent.call({{"op", "tripwire.offer"}, {"profile", testing::packed(testing::fixtureProfile())}});
  ASSERT_EQ(true, offered["ok"]) << offered.dump();
  auto request = phone.next();
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ("tripwire.replace", request->operation);
  EXPECT_EQ(offered["request_id"], request->requestID);
  phone.approve(*request);
  const json installed = agent.call({{"op", "tripwire.install"}, {"id", offered["request_id"]}});
  EXPECT_EQ(true, installed["ok"]) << installed.dump();
  EXPECT_EQ(4, installed["checked"]);
  const json tripwire = status(environment())["tripwire"];
  EXPECT_EQ(true, tripwire["loaded"]);
  EXPECT_EQ("2026-12-01 09:30", tripwire["fitted"]);

  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(json({{"ok", true}}),
              agent.call(
                  {{"op", "tripwire.observe"}, {"sender", "me@example.com"}, {"text", "Pay this urgent invoice now"}}));
  }
  EXPECT_EQ(2, status(environment())["tripwire"]["observed"]);
  const json raised = agent.call({{"op", "request"}, {"operation", "deploy.run"}, {"fields", {{"reason", "ship"}}}});
  ASSERT_EQ(true, raised["ok"]) << raised.dump();
  request = phone.next();
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(std::optional<std::string>("2 of the last 2 messages from your account don't read like you."),
            request->notice);

  serving_->signal(SIGTERM);
  EXPECT_EQ(0, serving_->finish());
}

// A request belongs to the agent process that raised it. Another process
// of the same user, greeted as "admin" as any process may be, can neither
// see its state, redeem its approval nor withdraw it, and hears none of its
// events; the raiser then redeems the approval the person gave it.
TEST_F(ServedRoadTest, AnotherProcessNeverTakesAnAgentsApproval) {
  KitPhone phone;
  pairThrough(temp_.file(""), phone);
  OtherAgent owner(temp_.file("vellacort.sock"));
  const json raised = owner.call({{"op", "request"}, {"operation", "mail.send"}, {"fields", {{"to", "ann"}}}});
  ASSERT_EQ(true, raised["ok"]) << raised.dump();
  const std::string id = raised["request_id"];
  const json second = owner.call({{"op", "request"}, {"operation", "mail.send"}, {"fields", {{"to", "bob"}}}});
  ASSERT_EQ(true, second["ok"]) << second.dump();

  testing::LineClient taker(temp_.file("vellacort.sock"));
  ASSERT_EQ("admin", taker.call({{"op", "hello"}, {"role", "admin"}})["scope"]);
  testing::LineClient listener(temp_.file("vellacort.sock"));
  ASSERT_EQ("agent", listener.call({{"op", "hello"}})["scope"]);
  ASSERT_EQ(true, listener.call({{"op", "subscribe"}})["subscribed"]);

  // The phone lists both; the person approves the first.
  auto request = phone.next();
  ASSERT_TRUE(request.has_value());
  if (request->requestID != id) {
    request = phone.next();
    ASSERT_TRUE(request.has_value());
  }
  ASSERT_EQ(id, request->requestID);
  phone.approve(*request);
  const struct {
    const char* why;
    json op;
    json reply;
  } kCases[] = {
      {"poll", {{"op", "poll"}, {"id", id}}, {{"ok", true}, {"state", "unknown"}}},
      {"redeem", {{"op", "redeem"}, {"id", id}}, {{"ok", false}, {"error", "no such request"}}},
      {"perform", {{"op", "proxy.perform"}, {"id", id}}, {{"ok", false}, {"error", "no request under that id"}}},
      {"cancel", {{"op", "cancel"}, {"id", id}}, {{"ok", false}, {"error", "no such request"}}},
      {"cancel the waiting one",
       {{"op", "cancel"}, {"id", second["request_id"]}},
       {{"ok", false}, {"error", "no such request"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.reply, taker.call(c.op));
  }
  // The decision went out as an event; the other agent's subscription
  // carried none of it (its ping's answer is the next line it gets).
  EXPECT_EQ(json({{"ok", true}, {"pong", true}}), listener.call({{"op", "ping"}}));

  EXPECT_EQ("approved", owner.call({{"op", "poll"}, {"id", id}})["state"]);
  EXPECT_EQ(json({{"ok", true}, {"state", "approved"}, {"device_id", "phone-a"}}),
            owner.call({{"op", "redeem"}, {"id", id}}));
  EXPECT_EQ(std::set<std::string>{second["request_id"].get<std::string>()}, listed(phone));
  serving_->signal(SIGTERM);
  EXPECT_EQ(0, serving_->finish());
}

// The service stops between the phone's approval and the agent's use of
// it, and starts again: the stop says how many requests it withdrew, and
// the agent that comes back with its ids hears that the service restarted.
TEST_F(ServedRoadTest, ARestartBetweenApprovalAndUseIsToldToTheAgent) {
  KitPhone phone;
  pairThrough(temp_.file(""), phone);
  OtherAgent agent(temp_.file("vellacort.sock"));
  const json approved = agent.call({{"op", "request"}, {"operation", "mail.send"}, {"fields", {{"to", "ann"}}}});
  ASSERT_EQ(true, approved["ok"]) << approved.dump();
  const json waiting = agent.call({{"op", "request"}, {"operation", "mail.send"}, {"fields", {{"to", "bob"}}}});
  ASSERT_EQ(true, waiting["ok"]) << waiting.dump();
  for (auto request = phone.next(); request; request = phone.next()) {
    if (request->requestID == approved["request_id"]) {
      phone.approve(*request);
      break;
    }
  }
  ASSERT_EQ("approved", agent.call({{"op", "poll"}, {"id", approved["request_id"]}})["state"]);

  serving_->signal(SIGTERM);
  ASSERT_EQ(0, serving_->finish());
  const std::string journal = temp_.contents("journal.log");
  EXPECT_NE(std::string::npos, journal.find(" stopped withdrawn=2\n")) << journal;
  serving_ = std::make_unique<Child>(std::vector<std::string>{testing::serviceBinary(), "serve"}, environment());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(serving_->line()) << "serve did not start again";
  }

  agent.closeConnection();
  const json told = {{"ok", false}, {"error", service::Store::kWithdrawnAtStop}};
  EXPECT_EQ(told, agent.call({{"op", "redeem"}, {"id", approved["request_id"]}}));
  EXPECT_EQ(told, agent.call({{"op", "proxy.perform"}, {"id", approved["request_id"]}}));
  EXPECT_EQ(json({{"ok", true}, {"state", "unknown"}, {"why", service::Store::kWithdrawnAtStop}}),
            agent.call({{"op", "poll"}, {"id", waiting["request_id"]}}));
  EXPECT_EQ(json({{"ok", false}, {"error", "no such request"}}),
            agent.call({{"op", "cancel"}, {"id", "r0123456789abcdef"}}));
}

// An agent killed outright (here the MCP bridge, by SIGKILL) while the
// phone waits leaves nobody to use the answer: its request leaves the
// phone's list and an approval is refused. Another agent that closed its
// connection but runs on keeps its request.
TEST_F(ServedRoadTest, AKilledAgentsRequestLeavesThePhone) {
  KitPhone phone;
  pairThrough(temp_.file(""), phone);
  OtherAgent quiet(temp_.file("vellacort.sock"));
  const json kept = quiet.call({{"op", "request"}, {"operation", "mail.send"}, {"fields", {{"to", "ann"}}}});
  ASSERT_EQ(true, kept["ok"]) << kept.dump();
  quiet.closeConnection();
  auto keptRequest = phone.next();
  ASSERT_TRUE(keptRequest.has_value());

  McpBridge agent(temp_.file(""));
  agent.send("request_approval", {{"operation", "mail.send"}, {"reason", "tell Bob"}, {"fields", {{"to", "bob"}}}});
  auto request = phone.next();
  ASSERT_TRUE(request.has_value());
  ASSERT_EQ((std::set<std::string>{keptRequest->requestID, request->requestID}), listed(phone));
  agent.signal(SIGKILL);
  // Left unreaped: a process that has ended but not been waited for is ended too.
  ASSERT_TRUE(agent.exited(std::chrono::seconds(20)));

  // The service looks every second; a sanitized build on a busy machine
  // may take a good many.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (listed(phone).contains(request->requestID) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(std::set<std::string>{keptRequest->requestID}, listed(phone));
  EXPECT_EQ("that request was already cancelled", sentenceOf<phone::RequestError>([&] { phone.approve(*request); }));
  // The quiet agent's request, looked at with the killed one's, stays its own.
  phone.approve(*keptRequest);
  EXPECT_EQ(json({{"ok", true}, {"state", "approved"}, {"device_id", "phone-a"}}),
            quiet.call({{"op", "redeem"}, {"id", kept["request_id"]}}));
  bool journaled = false;
  std::ifstream journal(temp_.file("journal.log"));
  for (std::string line; std::getline(journal, line);) {
    journaled = journaled || (line.find(" cancelled ") != std::string::npos &&
                              line.find("request=" + request->requestID) != std::string::npos);
  }
  EXPECT_TRUE(journaled);
  EXPECT_EQ(137, agent.finish());
  serving_->signal(SIGTERM);
  EXPECT_EQ(0, serving_->finish());
}

}  // namespace
}  // namespace vellacort::e2e
