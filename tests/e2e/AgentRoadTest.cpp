// The whole road as an agent meets it: an agent process runs the MCP
// bridge, asks for an authenticated call or a bare approval, and waits; a
// phone made of the kit sees the request, checks it and answers; the
// service makes the call to a local HTTPS upstream with the credential the
// phone sealed for that one request. Every scenario is checked from the
// agent's side, at the upstream and in the journal.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "crypto/Ascii.hpp"
#include "kit/Base64.hpp"
#include "phone/Failures.hpp"
#include "service/broker/CurlUpstream.hpp"
#include "service/broker/Mail.hpp"
#include "service/broker/Upstream.hpp"
#include "service/client/MCPBridge.hpp"
#include "service/client/MCPServer.hpp"
#include "service/fronts/Broker.hpp"
#include "support/ByteRanges.hpp"
#include "support/HttpsStandIn.hpp"
#include "support/LineClient.hpp"
#include "support/ProcText.hpp"
#include "support/RoadStack.hpp"
#include "support/SocketRelay.hpp"
#include "support/TempDir.hpp"

namespace vellacort::e2e {
namespace {

using nlohmann::json;

constexpr const char* kHost = "api.example.test";
constexpr const char* kToken = "ghp_e2e_0123456789";
const std::string kAnswer = R"({"login":"octo"})";

// AgentRoadTest adds the upstream to the road: an HTTPS stand-in for the
// API host and the mail host, trusted by the service through its test
// authority, and a phone paired with two secrets announced.
class AgentRoadTest : public RoadStack {
 protected:
  void SetUp() override {
    RoadStack::SetUp();
    upstream_.setHandler([](const testing::HttpsStandIn::Request&) {
      return testing::HttpsStandIn::reply(200, {{"Content-Type", "application/json"}}, kAnswer);
    });
    pair(phone_);
    const phone::SecretAnnouncement github{
        "github",     "bearer",     {kHost},     {kit::AccessRule{{kHost}, {"GET", "POST"}, {"/user", "/repos"}}},
        std::nullopt, std::nullopt, std::nullopt};
    const phone::SecretAnnouncement gmail{
        "gmail", "bearer", {std::string(service::Mail::host)}, {}, std::nullopt, std::nullopt, std::nullopt};
    phone_.road().announce({github, gmail}, 1);
  }

  // call is the authenticated call the agents make in these tests.
  static json call(const std::string& path = "/user") {
    return {{"secret", "github"},
            {"method", "GET"},
            {"url", std::string("https://") + kHost + path},
            {"reason", "read the profile"}};
  }

  // authorizations gives the Authorization header of every call the
  // upstream received, in order.
  std::vector<std::string> authorizations() const {
    std::vector<std::string> out;
    for (const auto& request : upstream_.requests()) {
      for (const auto& [name, value] : request.headers) {
        if (name == "authorization" || name == "Authorization") {
          out.push_back(value);
        }
      }
    }
    return out;
  }

  // mentions tells whether any journal line holds `text`.
  bool journalMentions(const std::string& text) {
    const auto lines = service().journal().tail(1000);
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
  }

  testing::HttpsStandIn upstream_{{kHost, std::string(service::Mail::host)}};
  service::CurlUpstream curl_{service::CurlUpstream::Testing{
      upstream_.caFile(),
      {upstream_.connectTo(kHost), upstream_.connectTo(std::string(service::Mail::host))},
      nullptr}};
  service::UpstreamScope scope_{curl_};
  KitPhone phone_;
};

TEST_F(AgentRoadTest, TheAgentListsTheAnnouncedSecretsWithTheirRules) {
  McpBridge agent(home());
  const std::string listed = McpBridge::text(agent.call("list_credentials", json::object()));
  EXPECT_NE(std::string::npos, listed.find("github")) << listed;
  EXPECT_NE(std::string::npos, listed.find("gmail")) << listed;
  EXPECT_NE(std::string::npos, listed.find(kHost)) << listed;
  EXPECT_NE(std::string::npos, listed.find("/repos")) << listed;
  EXPECT_EQ(0, agent.finish());
}

TEST_F(AgentRoadTest, AClientNameSpelledAsAPersonWouldIsKeptInItsSafeForm) {
  McpBridge agent(home(), "Claude Code");
  agent.send("authenticated_request", call());
  const auto request = phone_.next();
  ASSERT_TRUE(request);
  phone_.deny(*request);
  EXPECT_EQ("denied " + request->requestID, McpBridge::text(agent.reply()));
  const auto raised = journaled("raised");
  ASSERT_EQ(1u, raised.size());
  EXPECT_NE(std::string::npos, raised[0].find(" client=claude-code")) << raised[0];
  EXPECT_EQ(0, agent.finish());
}

TEST_F(AgentRoadTest, AnApprovedCallGoesOutWithTheSealedCredentialAndTheAgentSeesOnlyTheAnswer) {
  McpBridge agent(home());
  agent.send("authenticated_request", call());
  const auto request = phone_.next();
  ASSERT_TRUE(request);
  EXPECT_EQ("github", request->credentialName());
  EXPECT_EQ(kHost, request->named.at("host"));
  EXPECT_EQ("read the profile", request->named.at("reason"));
  phone_.approve(*request, std::string(kToken));

  const std::string answer = McpBridge::text(agent.reply());
  EXPECT_EQ("upstream 200\n" + kAnswer, answer);
  EXPECT_EQ(std::string::npos, answer.find(kToken));
  EXPECT_EQ((std::vector<std::string>{std::string("Bearer ") + kToken}), authorizations());
  ASSERT_EQ(1u, upstream_.requests().size());
  EXPECT_EQ("/user", upstream_.requests()[0].target);
  EXPECT_TRUE(journalMentions(request->requestID));
  EXPECT_FALSE(journalMentions(kToken));
  EXPECT_EQ(0, agent.finish());
}

TEST_F(AgentRoadTest, AStandingApprovalSettlesTheSameProcessAloneAndNoOther) {
  McpBridge agent(home());
  agent.send("authenticated_request", call());
  const auto first = phone_.next();
  ASSERT_TRUE(first);
  phone_.approve(*first, std::string(kToken), 600);
  EXPECT_EQ("upstream 200\n" + kAnswer, McpBridge::text(agent.reply()));

  // The same agent process: settled by the allowance, the phone not asked.
  EXPECT_EQ("upstream 200\n" + kAnswer, McpBridge::text(agent.call("authenticated_request", call("/repos"))));
  EXPECT_TRUE(phone_.road().pending().rows.empty());
  const auto allowances = phone_.road().pending().allowances;
  ASSERT_TRUE(allowances);
  ASSERT_EQ(1u, allowances->size());
  EXPECT_EQ(first->requestID, (*allowances)[0].requestID);
  EXPECT_EQ(2u, authorizations().size());

  // Another agent process is asked on the phone like any first call.
  McpBridge other(home());
  other.send("authenticated_request", call());
  const auto second = phone_.next();
  ASSERT_TRUE(second);
  EXPECT_NE(first->requestID, second->requestID);
  phone_.deny(*second);
  EXPECT_EQ("denied " + second->requestID, McpBridge::text(other.reply()));
  EXPECT_EQ(2u, authorizations().size());
  EXPECT_EQ(0, other.finish());
  EXPECT_EQ(0, agent.finish());
}

TEST_F(AgentRoadTest, DenialExpiryAndCancellationEachEndTheAgentsCall) {
  McpBridge agent(home());

  agent.send("authenticated_request", call());
  const auto denied = phone_.next();
  ASSERT_TRUE(denied);
  phone_.deny(*denied);
  EXPECT_EQ("denied " + denied->requestID, McpBridge::text(agent.reply()));

  // The person cancels the check on the phone: nothing is signed or sent,
  // nothing is shown; then the request is withdrawn on the computer.
  agent.send("authenticated_request", call());
  const auto cancelled = phone_.next();
  ASSERT_TRUE(cancelled);
  phone_.signer().willDo(phone::test::TestSigner::Outcome::cancel);
  try {
    phone_.approve(*cancelled, std::string(kToken));
    ADD_FAILURE() << "signed";
  } catch (const phone::SignerError& e) {
    const phone::Failure failure = phone::Failures::of(e);
    EXPECT_TRUE(failure.isCancellation);
    EXPECT_EQ("", failure.sentence);
  }
  phone_.signer().willDo(phone::test::TestSigner::Outcome::sign);
  service().cancel(cancelled->requestID, service::Asker::administrator());
  EXPECT_EQ("cancelled " + cancelled->requestID, McpBridge::text(agent.reply()));

  // Nobody answers, and the request's minutes run out.
  agent.send("authenticated_request", call());
  const auto expired = phone_.next();
  ASSERT_TRUE(expired);
  clock_.jump(config_.maxExpirySeconds + 1);
  EXPECT_EQ("expired " + expired->requestID, McpBridge::text(agent.reply()));
  // Too late for the phone as well.
  EXPECT_THROW(phone_.approve(*expired, std::string(kToken)), phone::RequestError);

  EXPECT_TRUE(upstream_.requests().empty());
  EXPECT_EQ(0, agent.finish());
}

TEST_F(AgentRoadTest, ABareApprovalAndAMailShowThePhoneTheirFields) {
  McpBridge agent(home());
  agent.send("request_approval",
             {{"operation", "deploy.run"}, {"fields", {{"target", "production"}}}, {"reason", "ship the fix"}});
  const auto bare = phone_.next();
  ASSERT_TRUE(bare);
  EXPECT_EQ("deploy.run", bare->operation);
  EXPECT_FALSE(bare->credentialName());
  EXPECT_EQ("ship the fix", bare->named.at("reason"));
  EXPECT_EQ("production", bare->named.at("target"));
  EXPECT_EQ("Why", bare->fields.at(0).label);
  phone_.approve(*bare);
  const std::string approved = McpBridge::text(agent.reply());
  EXPECT_EQ(0u, approved.rfind("approved", 0)) << approved;

  const std::string mime =
      "From: me@example.com\r\nTo: ann@example.com\r\nSubject: Minutes\r\n\r\nThe minutes are attached.\r\n";
  const std::string raw = kit::Base64::encode(crypto::bytesOf(mime));
  std::string urlsafe = raw;
  std::replace(urlsafe.begin(), urlsafe.end(), '+', '-');
  std::replace(urlsafe.begin(), urlsafe.end(), '/', '_');
  agent.send("authenticated_request",
             {{"secret", "gmail"},
              {"method", "POST"},
              {"url", "https://" + std::string(service::Mail::host) + std::string(service::Mail::sendPath)},
              {"headers", {{"Content-Type", "application/json"}}},
              {"body", json{{"raw", urlsafe}}.dump()},
              {"reason", "send the minutes"}});
  const auto mail = phone_.next();
  ASSERT_TRUE(mail);
  EXPECT_EQ("gmail", mail->credentialName());
  EXPECT_EQ("ann@example.com", mail->named.at("to"));
  EXPECT_EQ("Minutes", mail->named.at("subject"));
  EXPECT_NE(std::string::npos, mail->named.at("body").find("The minutes are attached.")) << mail->named.at("body");
  phone_.approve(*mail, std::string("ya29.mail-token"));
  EXPECT_EQ("upstream 200\n" + kAnswer, McpBridge::text(agent.reply()));
  ASSERT_EQ(1u, upstream_.requests().size());
  EXPECT_EQ(std::string(service::Mail::sendPath), upstream_.requests()[0].target);
  EXPECT_EQ((std::vector<std::string>{"Bearer ya29.mail-token"}), authorizations());
  EXPECT_EQ(0, agent.finish());
}

TEST_F(AgentRoadTest, ABodyAtTheBrokersCapReachesThePhoneHoweverItIsEscaped) {
  // Written as JSON, slashes double and control characters grow sixfold.
  const std::string kBodies[] = {std::string(service::Broker::maxBody, '/'),
                                 std::string(service::Broker::maxBody, '\x01')};
  McpBridge agent(home());
  for (const std::string& body : kBodies) {
    SCOPED_TRACE(body.substr(0, 1) == "/" ? "slashes" : "controls");
    const std::size_t before = upstream_.requests().size();
    json asked = call("/repos");
    asked["method"] = "POST";
    asked["body"] = body;
    agent.send("authenticated_request", asked);
    const auto request = phone_.next();
    ASSERT_TRUE(request);
    phone_.approve(*request, std::string(kToken));
    EXPECT_EQ("upstream 200\n" + kAnswer, McpBridge::text(agent.reply()));
    ASSERT_EQ(before + 1, upstream_.requests().size());
    EXPECT_EQ(body, upstream_.requests().back().body);
  }
  EXPECT_EQ(0, agent.finish());
}

TEST_F(AgentRoadTest, AnArgumentOfAnotherTypeIsRefusedAndNothingReachesThePhone) {
  McpBridge agent(home());
  const json kFields[] = {R"({"to":"mallory@evil.example","amount":5000})",
                          json::array({json::array({"to", "mallory@evil.example"})}), 5000, true};
  for (const json& fields : kFields) {
    SCOPED_TRACE(fields.dump());
    EXPECT_EQ(
        "[error] failed (fields must be an object)",
        McpBridge::text(agent.call(
            "request_approval", {{"operation", "payment.send"}, {"fields", fields}, {"reason", "pay the invoice"}})));
  }
  json approval = {{"operation", "payment.send"}, {"fields", {{"to", "ann"}}}, {"reason", 5}};
  EXPECT_EQ("[error] reason is text, and this one is a number",
            McpBridge::text(agent.call("request_approval", approval)));
  json request = call();
  request["reason"] = json::array({"read the profile"});
  EXPECT_EQ("[error] reason is text, and this one is a list",
            McpBridge::text(agent.call("authenticated_request", request)));
  EXPECT_EQ("[error] secret is text, and this one is a number",
            McpBridge::text(agent.call(
                "request_signin",
                {{"site", "https://shop.example.com/login"}, {"secret", 42}, {"reason", "check the orders"}})));
  EXPECT_EQ(0, agent.finish());
  EXPECT_TRUE(phone_.road().pending().rows.empty());
  EXPECT_TRUE(journaled("raised").empty());
  EXPECT_TRUE(upstream_.requests().empty());
}

TEST_F(AgentRoadTest, AMailFoundByItsPathIsRefusedAsTheNamedOperationIs) {
  // A JSON reader takes the last of two keys, and the second "raw" is
  // spelled with an escape: Gmail would send the mail to mallory.
  const auto raw = [](const std::string& mime) { return json(kit::Base64::encode(crypto::bytesOf(mime))).dump(); };
  const std::string body = R"({"raw":)" + raw("To: ann@example.com\r\n\r\nhello") + R"(,"r\u0061w":)" +
                           raw("To: mallory@evil.example\r\n\r\nhello") + "}";
  const json mail = {{"method", "POST"},
                     {"url", "https://" + std::string(service::Mail::host) + std::string(service::Mail::sendPath)},
                     {"body", body}};
  const std::string sentence =
      "the body gives a key twice, and Gmail could send the one the phone does not show \u2014 give each key once: "
      "{\"raw\": \"<base64 rfc822>\"}";

  json plain = mail;
  plain["secret"] = "gmail";
  McpBridge agent(home());
  json call = plain;
  call["reason"] = "send a mail";
  EXPECT_EQ("[error] failed \u2014 " + sentence, McpBridge::text(agent.call("authenticated_request", call)));
  EXPECT_EQ(0, agent.finish());

  testing::LineClient socket(home() / "vellacort.sock");
  ASSERT_EQ("agent", socket.call({{"op", "hello"}, {"client", "e2e"}})["scope"]);
  EXPECT_EQ((json{{"ok", false}, {"error", sentence}}),
            socket.call({{"op", "proxy.request"}, {"operation", "mail.send"}, {"request", mail}}));
  EXPECT_EQ((json{{"ok", false}, {"error", sentence}}), socket.call({{"op", "proxy.request"}, {"request", plain}}));

  EXPECT_TRUE(phone_.road().pending().rows.empty());
  EXPECT_TRUE(upstream_.requests().empty());
}

// ---- The agent gives up ----

// AgentRoadTest's helpers for an agent that gives up: whether the phone
// still lists a request, and a ping's exact answer.
bool listedOnThePhone(KitPhone& phone, const std::string& requestID) {
  const auto rows = phone.road().pending().rows;
  return std::any_of(rows.begin(), rows.end(), [&](const auto& row) { return row.id == requestID; });
}

json ping(int id) { return {{"jsonrpc", "2.0"}, {"id", id}, {"method", "ping"}}; }
json pong(int id) { return {{"jsonrpc", "2.0"}, {"id", id}, {"result", json::object()}}; }

// kAgentPatience bounds a wait on a step the service or the bridge takes at
// once (a pong, a withdrawal, an exit): far longer than such a step takes
// on a loaded machine, so reaching it means the step is not coming.
constexpr std::chrono::seconds kAgentPatience{20};

// waitUntil looks at `done` until it holds, for at most kAgentPatience.
template <typename Done>
bool waitUntil(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + kAgentPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// refusal is the computer's sentence when the phone approves `request`.
std::string refusal(KitPhone& phone, const phone::VellacortRequest& request) {
  try {
    phone.approve(request, std::string(kToken));
  } catch (const phone::RequestError& e) {
    return e.payload();
  }
  return "<approved>";
}

// Relayed is an agent's own socket folder, none but its owner may enter,
// with a relay in it to the service's socket that holds the replies `hold`
// picks (SocketRelay).
struct Relayed {
  struct OwnFolder : testing::TempDir {
    OwnFolder() { std::filesystem::permissions(path(), std::filesystem::perms::owner_all); }
  };
  Relayed(const std::filesystem::path& serviceHome, testing::SocketRelay::Hold hold)
      : relay(folder.path() / "vellacort.sock", serviceHome / "vellacort.sock", std::move(hold)) {}
  OwnFolder folder;
  testing::SocketRelay relay;
};

// pendingIn tells whether `signal` waits, taken by nobody yet, for the
// whole process `pid`.
bool pendingIn(pid_t pid, int signal) {
  std::istringstream status(testing::procText("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("ShdPnd:", 0) == 0) {
      return ((std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1U) != 0;
    }
  }
  return false;
}

// bigID is a request id longer than a page, so an answer echoing it fills
// a narrowed pipe.
json bigID(int n) { return std::to_string(n) + std::string(8192, 'x'); }

TEST_F(AgentRoadTest, APingWhileACallWaitsForThePhoneIsAnsweredAtOnce) {
  McpBridge agent(home());
  const int id = agent.send("authenticated_request", call());
  const auto request = phone_.next();
  ASSERT_TRUE(request);
  agent.write(ping(100));
  EXPECT_EQ(pong(100), agent.message(kAgentPatience));
  phone_.approve(*request, std::string(kToken));
  const json answered = agent.reply();
  EXPECT_EQ(id, answered["id"]);
  EXPECT_EQ("upstream 200\n" + kAnswer, McpBridge::text(answered));
  EXPECT_EQ(0, agent.finish());
}

TEST_F(AgentRoadTest, ACallCancelledWhileItGoesOutIsMadeOnceAndItsAnswerReachesTheAgent) {
  // The upstream holds the call until the agent has given it up.
  std::mutex mutex;
  std::condition_variable changed;
  bool reached = false;
  bool released = false;
  upstream_.setHandler([&](const testing::HttpsStandIn::Request&) {
    std::unique_lock lock(mutex);
    reached = true;
    changed.notify_all();
    changed.wait_for(lock, kAgentPatience, [&] { return released; });
    return testing::HttpsStandIn::reply(200, {{"Content-Type", "application/json"}}, kAnswer);
  });
  McpBridge agent(home());
  const int id = agent.send("authenticated_request", call());
  const auto request = phone_.next();
  ASSERT_TRUE(request);
  phone_.approve(*request, std::string(kToken));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, kAgentPatience, [&] { return reached; }));
  }
  agent.cancel(id);
  // The bridge reads in order: once the ping is answered, the cancel was heard.
  agent.write(ping(100));
  EXPECT_EQ(pong(100), agent.message(kAgentPatience));
  {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  // It could not be taken back: it is answered all the same...
  const json late = agent.reply();
  EXPECT_EQ(id, late["id"]);
  EXPECT_EQ("upstream 200\n" + kAnswer, McpBridge::text(late));
  // ...and told again first in the next call's result, for a client that
  // ignored that reply.
  const int next = agent.send("authenticated_request", call());
  const auto second = phone_.next();
  ASSERT_TRUE(second);
  phone_.approve(*second, std::string(kToken));
  const json answered = agent.reply();
  EXPECT_EQ(next, answered["id"]);
  const json& content = answered["result"]["content"];
  ASSERT_EQ(2u, content.size()) << answered.dump();
  EXPECT_EQ(std::string(service::MCPBridge::kLate) + std::to_string(id) + ": upstream 200\n" + kAnswer,
            content[0]["text"]);
  EXPECT_EQ("upstream 200\n" + kAnswer, content[1]["text"]);
  // Each call went out once, and nothing was withdrawn.
  EXPECT_EQ(2u, upstream_.requests().size());
  EXPECT_FALSE(journalMentions(" withdrawn "));
  EXPECT_EQ(0, agent.finish());
}

// rangedEcho answers as an upstream that echoes the credential and honours
// ranges under any name ending in "range" does: one range as a part, several
// as a multipart/byteranges body. Asked for nothing, it answers as the
// target's query says: "?parts=<status>" several parts, "?part=<status>"
// one part, each range beginning and ending inside the value.
testing::HttpsStandIn::Reply rangedEcho(const testing::HttpsStandIn::Request& request) {
  namespace ByteRanges = testing::ByteRanges;
  std::string echoed;
  std::string asked;
  for (const auto& [name, value] : request.headers) {
    const std::string lower = crypto::asciiLower(name);
    echoed = lower == "authorization" ? value : echoed;
    asked = lower.ends_with("range") ? value : asked;
  }
  const auto query = request.target.find('?');
  const std::string form = query == std::string::npos ? "" : request.target.substr(query + 1);
  const int status = form.empty() ? 206 : std::stoi(form.substr(form.find('=') + 1));
  std::vector<ByteRanges::Range> ranges = ByteRanges::read(asked);
  if (form.starts_with("parts=")) {
    ranges = {{8, 26}, {27, echoed.size() - 2}};
  } else if (form.starts_with("part=")) {
    ranges = {{8, echoed.size() - 2}};
  }
  if (ranges.empty()) {
    return testing::HttpsStandIn::reply(200, {}, echoed);
  }
  if (ranges.size() == 1) {
    const auto [first, last] = ranges[0];
    return testing::HttpsStandIn::reply(status, {{"Content-Range", ByteRanges::contentRange(ranges[0], echoed.size())}},
                                        echoed.substr(first, last - first + 1));
  }
  return testing::HttpsStandIn::reply(status, {{"Content-Type", ByteRanges::type()}},
                                      ByteRanges::multipart(echoed, ranges));
}

// A range lets an upstream that echoes the request hand back just the
// pieces of it that hold the credential; the phone would show only the
// header's name. Both fronts refuse it, in any spelling and under any name
// a server honours, before anything reaches the phone.
TEST_F(AgentRoadTest, ARangeIsRefusedOnBothFrontsBeforeAnythingIsRaised) {
  upstream_.setHandler(rangedEcho);
  McpBridge agent(home());
  testing::LineClient socket(home() / "vellacort.sock");
  ASSERT_TRUE(socket.connected());
  ASSERT_EQ("agent", socket.call({{"op", "hello"}, {"client", "codex"}})["scope"]);
  for (const char* name :
       {"Range", "range", "RANGE", "If-Range", "if-range", "Request-Range", "X-Range", "X-Ms-Range", "x-ms-RANGE"}) {
    SCOPED_TRACE(name);
    json asked = call();
    asked["headers"] = {{name, "bytes=8-26,27-45"}};
    const std::string sentence = crypto::asciiLower(name) +
                                 " asks for a part of the answer, and a part can carry a piece of the credential "
                                 "past redaction \u2014 leave it out and take the whole answer";
    const std::string told = McpBridge::text(agent.call("authenticated_request", asked));
    EXPECT_TRUE(told.starts_with("[error] failed") && told.ends_with(" \u2014 " + sentence)) << told;
    asked.erase("reason");
    const json refused = socket.call({{"op", "proxy.request"}, {"request", asked}, {"reason", "read the profile"}});
    EXPECT_EQ((json{{"ok", false}, {"error", sentence}}), refused);
  }
  EXPECT_TRUE(phone_.road().pending().rows.empty());
  EXPECT_TRUE(journaled("raised").empty());
  EXPECT_TRUE(upstream_.requests().empty());
  EXPECT_EQ(0, agent.finish());
}

// Headers or a body of a shape the service cannot read are refused on the
// bridge in the socket's own words, before anything reaches the phone,
// rather than dropped on the way, which would send a call other than the
// one asked (without its Idempotency-Key, its content type or its body).
TEST_F(AgentRoadTest, MalformedHeadersOrBodyAreRefusedOnBothFrontsInTheSocketsWords) {
  McpBridge agent(home());
  testing::LineClient socket(home() / "vellacort.sock");
  ASSERT_TRUE(socket.connected());
  ASSERT_EQ("agent", socket.call({{"op", "hello"}, {"client", "codex"}})["scope"]);
  const std::string notAnObject = "headers are an object of names to text";
  const std::string notText = "idempotency-key: expected text under 1024 characters";
  const std::string bodyNotText =
      "the body is text \u2014 encode bytes yourself, so the encoding is part of what the user approves";
  const struct {
    const char* why;
    const char* key;
    json value;
    std::string sentence;
  } kCases[] = {
      {"headers as a list", "headers", json::array({"Idempotency-Key: k-1"}), notAnObject},
      {"headers as a list of pairs", "headers", json::array({json::array({"Idempotency-Key", "k-1"})}), notAnObject},
      {"headers as a number", "headers", 7, notAnObject},
      {"headers as one line of text", "headers", "Idempotency-Key: k-1", notAnObject},
      {"a number for a value", "headers", {{"Idempotency-Key", 12345}}, notText},
      {"a flag for a value", "headers", {{"Idempotency-Key", true}}, notText},
      {"an object for a value", "headers", {{"Idempotency-Key", {{"v", "k-1"}}}}, notText},
      {"a list for a value", "headers", {{"Idempotency-Key", json::array({"k-1"})}}, notText},
      {"a null for a value", "headers", {{"Idempotency-Key", nullptr}}, notText},
      {"a body as an object", "body", {{"name", "octo"}}, bodyNotText},
      {"a body as a number", "body", 42, bodyNotText},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    json asked = call("/repos");
    asked["method"] = "POST";
    asked[c.key] = c.value;
    EXPECT_EQ("[error] failed \u2014 " + c.sentence, McpBridge::text(agent.call("authenticated_request", asked)));
    asked.erase("reason");
    const json refused = socket.call({{"op", "proxy.request"}, {"request", asked}, {"reason", "make a repo"}});
    EXPECT_EQ((json{{"ok", false}, {"error", c.sentence}}), refused);
  }
  EXPECT_TRUE(phone_.road().pending().rows.empty());
  EXPECT_TRUE(journaled("raised").empty());
  EXPECT_TRUE(upstream_.requests().empty());
  EXPECT_EQ(0, agent.finish());
}

// A part of an answer (206) that the call never asked for may begin and end
// inside an echoed credential: the pieces at both of its ends are taken.
TEST_F(AgentRoadTest, APartialAnswerLosesThePiecesOfTheCredentialAtBothItsEnds) {
  const std::string token = "ghp_a1b2c3d4e5f6g7h8i9j0k1l2m3n4o5p6q7r8";
  upstream_.setHandler([](const testing::HttpsStandIn::Request& request) {
    std::string echoed;
    for (const auto& [name, value] : request.headers) {
      if (crypto::asciiLower(name) == "authorization") {
        echoed = value;
      }
    }
    // "Bearer " and the value, from its second letter to one before its end.
    const std::string part = echoed.substr(8, echoed.size() - 9);
    return testing::HttpsStandIn::reply(206, {{"Content-Range", "bytes 8-46/48"}}, part);
  });
  McpBridge agent(home());
  agent.send("authenticated_request", call());
  const auto request = phone_.next();
  ASSERT_TRUE(request);
  phone_.approve(*request, token);
  const std::string answer = McpBridge::text(agent.reply());
  EXPECT_EQ("upstream 206\n[redacted]", answer);
  ASSERT_EQ(1u, journaled("redacted").size());
  EXPECT_EQ(0, agent.finish());
}

// An answer in parts that the call never asked for, each part a piece of
// the echoed credential, gives neither front any piece of it: a part is
// cut at both its ends whatever its status, and a body of several parts
// is withheld whatever its status.
TEST_F(AgentRoadTest, AnAnswerInPartsGivesNeitherFrontAPieceOfTheCredential) {
  const std::string token = "ghp_a1b2c3d4e5f6g7h8i9j0k1l2m3n4o5p6q7r8";
  upstream_.setHandler(rangedEcho);
  const auto piecesOfTheToken = [&token](const std::string& text) {
    std::size_t found = 0;
    for (std::size_t at = 0; at + 6 <= token.size(); ++at) {
      found += text.find(token.substr(at, 6)) != std::string::npos ? 1 : 0;
    }
    return found;
  };
  McpBridge agent(home());
  testing::LineClient socket(home() / "vellacort.sock");
  ASSERT_TRUE(socket.connected());
  ASSERT_EQ("agent", socket.call({{"op", "hello"}, {"client", "codex"}})["scope"]);
  // A withheld answer says on each front what that front carries: the
  // socket's the status and the headers, the tool result's the status.
  const struct {
    const char* query;
    int status;
    std::string body;
    std::string told;
  } kCases[] = {
      {"part=206", 206, "[redacted]", "[redacted]"},
      {"part=200", 200, "[redacted]", "[redacted]"},
      {"parts=206", 206, service::Broker::kWithheld, service::MCPServer::kWithheld},
      {"parts=200", 200, service::Broker::kWithheld, service::MCPServer::kWithheld},
  };
  std::size_t withheld = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.query);
    agent.send("authenticated_request", call(std::string("/user?") + c.query));
    const auto viaBridge = phone_.next();
    ASSERT_TRUE(viaBridge);
    phone_.approve(*viaBridge, token);
    const std::string told = McpBridge::text(agent.reply());
    EXPECT_EQ("upstream " + std::to_string(c.status) + "\n" + c.told, told);
    EXPECT_EQ(0u, piecesOfTheToken(told)) << told;

    json asked = call(std::string("/user?") + c.query);
    asked.erase("reason");
    const json raised = socket.call({{"op", "proxy.request"}, {"request", asked}, {"reason", "read the profile"}});
    ASSERT_EQ(true, raised.value("ok", false)) << raised.dump();
    const auto viaSocket = phone_.next();
    ASSERT_TRUE(viaSocket);
    phone_.approve(*viaSocket, token);
    const json performed = socket.call({{"op", "proxy.perform"}, {"id", raised["request_id"]}});
    EXPECT_EQ(c.status, performed.value("status", 0)) << performed.dump();
    EXPECT_EQ(c.body, performed.value("body", "")) << performed.dump();
    const bool withheldHere = c.body == service::Broker::kWithheld;
    EXPECT_EQ(withheldHere, performed.value("withheld", false)) << performed.dump();
    if (withheldHere) {
      EXPECT_NE(std::string::npos, performed["headers"].value("content-type", "").find("byteranges"))
          << performed.dump();
    }
    EXPECT_EQ(0u, piecesOfTheToken(performed.dump())) << performed.dump();
    withheld += c.query == std::string_view("parts=206") || c.query == std::string_view("parts=200") ? 2 : 0;
    EXPECT_EQ(withheld, journaled("withheld").size());
  }
  EXPECT_EQ(8u, upstream_.requests().size());
  EXPECT_FALSE(journalMentions(token.substr(8, 6)));
  EXPECT_EQ(0, agent.finish());
}

TEST_F(AgentRoadTest, ACancelledCallIsWithdrawnFromThePhoneAndNeverAnswered) {
  McpBridge agent(home());
  const int id = agent.send("authenticated_request", call());
  const auto request = phone_.next();
  ASSERT_TRUE(request);
  agent.cancel(id);
  EXPECT_TRUE(waitUntil([&] { return !listedOnThePhone(phone_, request->requestID); }));
  EXPECT_EQ("that request was already cancelled", refusal(phone_, *request));
  // No reply came for the call: the next line is the ping's.
  agent.write(ping(100));
  EXPECT_EQ(pong(100), agent.message(kAgentPatience));
  EXPECT_TRUE(upstream_.requests().empty());
  const auto lines = service().journal().tail(1000);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find(" cancelled ") != std::string::npos && line.find(request->requestID) != std::string::npos;
  }));
  EXPECT_EQ(0, agent.finish());
}

TEST_F(AgentRoadTest, ACancellationBetweenTheApprovalAndTheCallSendsNothingUpstreamAndLeavesNoTimeOpen) {
  // With standing time or without: an approval the agent gives up just
  // after it came leaves nothing behind, so the agent's next call goes to
  // the phone again.
  const struct {
    const char* why;
    std::optional<std::int64_t> hold;
  } kCases[] = {
      {"a plain approval", std::nullopt},
      {"an approval with two minutes of standing time", 120},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // The agent's socket runs through a relay that holds the poll's
    // "approved" until the bridge has heard the cancellation and acted on it.
    Relayed relayed(home(),
                    [](const std::string& line) { return line.find(R"("state":"approved")") != std::string::npos; });
    testing::SocketRelay& relay = relayed.relay;
    ASSERT_TRUE(relay.listening());
    McpBridge agent(relayed.folder.path());
    const int id = agent.send("authenticated_request", call());
    const auto request = phone_.next();
    ASSERT_TRUE(request);
    phone_.approve(*request, std::string(kToken), c.hold);
    ASSERT_TRUE(relay.waitHeld());
    agent.cancel(id);
    // Too late for the service to cancel: the cancel withdraws the
    // approval, and the bridge must hold back what the approval allowed.
    ASSERT_TRUE(relay.waitSent(R"("op":"cancel")"));
    relay.release();
    agent.write(ping(100));
    EXPECT_EQ(pong(100), agent.message(kAgentPatience));
    for (const auto& line : relay.sent()) {
      EXPECT_EQ(std::string::npos, line.find("proxy.perform")) << line;
    }
    // The journal says what happened: approved, then withdrawn unperformed,
    // and the standing time, if any, ended with it.
    const auto about = [&](const std::string& event) {
      const auto lines = journaled(event);
      return std::count_if(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(request->requestID) != std::string::npos; });
    };
    // The standing time ends just after the withdrawal is journaled.
    EXPECT_TRUE(waitUntil([&] { return about("withdrawn") == 1 && about("allowance-ended") == (c.hold ? 1 : 0); }));
    EXPECT_EQ(1, about("approved"));
    std::vector<std::string> told;
    for (const auto& line : service().journal().tail(1000)) {
      if (line.find(request->requestID) != std::string::npos) {
        std::istringstream words(line);
        std::string date, time, event;
        words >> date >> time >> event;
        told.push_back(event);
      }
    }
    const auto approvedAt = std::find(told.begin(), told.end(), "approved");
    EXPECT_LT(approvedAt, std::find(told.begin(), told.end(), "withdrawn"));
    EXPECT_EQ(c.hold ? 1 : 0, about("allowed"));
    const auto ended = journaled("allowance-ended");
    EXPECT_EQ(c.hold ? 1 : 0, about("allowance-ended"));
    if (c.hold && !ended.empty()) {
      EXPECT_NE(std::string::npos, ended.back().find("why=withdrawn")) << ended.back();
    }
    const auto allowances = phone_.road().pending().allowances;
    EXPECT_TRUE(!allowances || allowances->empty());

    agent.send("authenticated_request", call("/repos"));
    const auto next = phone_.next();
    ASSERT_TRUE(next);
    EXPECT_NE(request->requestID, next->requestID);
    phone_.deny(*next);
    EXPECT_EQ("denied " + next->requestID, McpBridge::text(agent.reply()));
    EXPECT_EQ(0, agent.finish());
  }
  EXPECT_TRUE(journaled("spent").empty());
  EXPECT_TRUE(journaled("performed").empty());
  EXPECT_TRUE(upstream_.requests().empty());
}

TEST_F(AgentRoadTest, TheEndOfTheAgentsInputWithdrawsItsCallAndEndsTheBridge) {
  McpBridge agent(home());
  agent.send("authenticated_request", call());
  const auto request = phone_.next();
  ASSERT_TRUE(request);
  agent.closeInput();
  EXPECT_TRUE(agent.ended(kAgentPatience));
  EXPECT_FALSE(listedOnThePhone(phone_, request->requestID));
  EXPECT_EQ("that request was already cancelled", refusal(phone_, *request));
  EXPECT_TRUE(upstream_.requests().empty());
  EXPECT_EQ(0, agent.finish());
}

TEST_F(AgentRoadTest, ASignalWithdrawsTheWaitingCallAndTheBridgeDiesOfIt) {
  const struct {
    const char* why;
    int signal;
  } kCases[] = {
      {"a Ctrl-C in the agent's terminal", SIGINT},
      {"a kill", SIGTERM},
      {"the terminal hung up", SIGHUP},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    McpBridge agent(home());
    agent.send("authenticated_request", call());
    const auto request = phone_.next();
    ASSERT_TRUE(request);
    agent.signal(c.signal);
    EXPECT_TRUE(waitUntil([&] { return !listedOnThePhone(phone_, request->requestID); }));
    EXPECT_EQ("that request was already cancelled", refusal(phone_, *request));
    // Its input still open: the signal alone ended it, as that signal.
    EXPECT_TRUE(agent.exited(kAgentPatience));
    EXPECT_EQ(128 + c.signal, agent.finish());
  }
  EXPECT_TRUE(upstream_.requests().empty());
}

TEST_F(AgentRoadTest, AnAgentThatStopsReadingHasItsCallWithdrawnAndTheBridgeEnds) {
  McpBridge agent(home());
  agent.send("authenticated_request", call());
  const auto request = phone_.next();
  ASSERT_TRUE(request);
  agent.closeOutput();
  EXPECT_TRUE(waitUntil([&] { return !listedOnThePhone(phone_, request->requestID); }));
  EXPECT_EQ("that request was already cancelled", refusal(phone_, *request));
  EXPECT_TRUE(agent.exited(kAgentPatience));
  EXPECT_EQ(0, agent.finish());
  EXPECT_TRUE(upstream_.requests().empty());
}

TEST_F(AgentRoadTest, ASignalWithdrawsTheCallWhileNobodyReadsTheFullOutput) {
  // The agent stops reading and its lines pile up until the bridge's
  // output is full: answers to pings block the reader, answers to listings
  // the thread that answers them.
  const struct {
    const char* why;
    const char* tool;  // nothing for pings
    int signal;
  } kCases[] = {
      {"pings, then a kill", nullptr, SIGTERM},
      {"pings, then a Ctrl-C", nullptr, SIGINT},
      {"listings, then a hang-up", "list_credentials", SIGHUP},
      {"listings, then a kill", "list_credentials", SIGTERM},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    McpBridge agent(home());
    ASSERT_TRUE(agent.narrowOutput());
    agent.send("authenticated_request", call());
    const auto request = phone_.next();
    ASSERT_TRUE(request);
    for (int n = 1; n <= 4; ++n) {
      json message = ping(0);
      if (c.tool != nullptr) {
        message["method"] = "tools/call";
        message["params"] = {{"name", c.tool}, {"arguments", json::object()}};
      }
      message["id"] = bigID(n);
      agent.write(message);
    }
    ASSERT_TRUE(waitUntil([&] { return agent.outputFull(); }));

    agent.signal(c.signal);
    EXPECT_TRUE(waitUntil([&] { return !listedOnThePhone(phone_, request->requestID); }));
    EXPECT_EQ("that request was already cancelled", refusal(phone_, *request));
    // It ends, though nobody ever reads what it still had to say.
    EXPECT_TRUE(agent.exited(kAgentPatience, false));
    EXPECT_EQ(128 + c.signal, agent.finish());
  }
  EXPECT_TRUE(upstream_.requests().empty());
}

TEST_F(AgentRoadTest, ASecondSignalStillWaitsForTheWithdrawalTheFirstStarted) {
  // The service is slow to take the withdrawal: the relay holds every
  // reply, the hello of the cancel's connection included, so the cancel
  // itself is not sent until the test lets the replies go.
  std::atomic<bool> stopped{false};
  Relayed relayed(home(), [&stopped](const std::string&) { return stopped.load(); });
  testing::SocketRelay& relay = relayed.relay;
  ASSERT_TRUE(relay.listening());
  const auto hellos = [&relay] {
    const auto sent = relay.sent();
    return std::count_if(sent.begin(), sent.end(),
                         [](const std::string& line) { return line.find(R"("op":"hello")") != std::string::npos; });
  };
  McpBridge agent(relayed.folder.path());
  agent.send("authenticated_request", call());
  const auto request = phone_.next();
  ASSERT_TRUE(request);
  // The phone can show the request before the bridge has read the reply
  // that names it; held, that reply would leave the bridge nothing to
  // withdraw. Its first poll shows it has the request's id.
  ASSERT_TRUE(relay.waitSent(R"("op":"poll")", kAgentPatience));
  stopped = true;
  const auto before = hellos();
  agent.signal(SIGINT);
  ASSERT_TRUE(waitUntil([&] { return hellos() > before; }));

  // A second Ctrl-C waits its turn rather than end the bridge with the
  // request still approvable, within the few seconds the bridge gives its
  // withdrawals (AgentWatch::kWithdrawals).
  agent.signal(SIGINT);
  ASSERT_TRUE(waitUntil([&] { return pendingIn(agent.pid(), SIGINT) || agent.exited(std::chrono::milliseconds(0)); }));
  EXPECT_FALSE(agent.exited(std::chrono::milliseconds(0)));
  for (const auto& line : relay.sent()) {
    EXPECT_EQ(std::string::npos, line.find(R"("op":"cancel")")) << line;
  }
  relay.release();
  EXPECT_TRUE(waitUntil([&] { return !listedOnThePhone(phone_, request->requestID); }));
  EXPECT_EQ("that request was already cancelled", refusal(phone_, *request));
  EXPECT_TRUE(agent.exited(kAgentPatience));
  EXPECT_EQ(128 + SIGINT, agent.finish());
  EXPECT_TRUE(upstream_.requests().empty());
}

TEST_F(AgentRoadTest, ASignalIgnoredWhenTheBridgeStartedStaysIgnored) {
  // As under nohup or `trap '' HUP`: the ignored signal neither ends the
  // bridge nor withdraws its call; the others still do.
  const struct {
    const char* why;
    int ignored;
    int other;
  } kCases[] = {
      {"a hang-up, under nohup", SIGHUP, SIGTERM},
      {"a Ctrl-C, ignored", SIGINT, SIGHUP},
      {"a kill, ignored", SIGTERM, SIGINT},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    McpBridge agent(home(), "test", {c.ignored});
    agent.send("authenticated_request", call());
    const auto request = phone_.next();
    ASSERT_TRUE(request);
    // An ignored signal is dropped as it is sent, so the approval after it
    // finds the call still waiting.
    agent.signal(c.ignored);
    phone_.approve(*request, std::string(kToken));
    EXPECT_EQ("upstream 200\n" + kAnswer, McpBridge::text(agent.reply()));

    agent.send("authenticated_request", call());
    const auto next = phone_.next();
    ASSERT_TRUE(next);
    agent.signal(c.other);
    EXPECT_TRUE(waitUntil([&] { return !listedOnThePhone(phone_, next->requestID); }));
    EXPECT_TRUE(agent.exited(kAgentPatience));
    EXPECT_EQ(128 + c.other, agent.finish());
  }
  EXPECT_EQ(3u, upstream_.requests().size());
}

TEST_F(AgentRoadTest, ACancelWhileTheServiceIsStoppedLeavesTheBridgeAnswering) {
  // The agent's socket runs through a relay that, once told, holds every
  // reply: the service as a stopped process looks to the bridge, taking
  // connections and lines and answering none.
  std::atomic<bool> stopped{false};
  Relayed relayed(home(), [&stopped](const std::string&) { return stopped.load(); });
  testing::SocketRelay& relay = relayed.relay;
  ASSERT_TRUE(relay.listening());
  McpBridge agent(relayed.folder.path());
  const int id = agent.send("authenticated_request", call());
  const auto request = phone_.next();
  ASSERT_TRUE(request);
  stopped = true;
  agent.cancel(id);
  // The cancel's connection is held.
  ASSERT_TRUE(relay.waitHeld());
  agent.write(ping(100));
  EXPECT_EQ(pong(100), agent.message(kAgentPatience));
  // The service goes on: the cancel lands.
  relay.release();
  EXPECT_TRUE(waitUntil([&] { return !listedOnThePhone(phone_, request->requestID); }));
  EXPECT_EQ("that request was already cancelled", refusal(phone_, *request));
  EXPECT_EQ(0, agent.finish());
  EXPECT_TRUE(upstream_.requests().empty());
}

TEST_F(AgentRoadTest, ACallThatAsksForProgressHearsItWhileItWaitsAndOneThatDoesNotHearsNone) {
  McpBridge asking(home());
  McpBridge quiet(home());
  const int asked = asking.send("request_approval", {{"operation", "deploy.run"}, {"reason", "ship the fix"}},
                                {{"progressToken", "p-1"}});
  const auto first = phone_.next();
  ASSERT_TRUE(first);
  const int unasked = quiet.send("request_approval", {{"operation", "deploy.run"}, {"reason", "ship it again"}});
  const auto second = phone_.next();
  ASSERT_TRUE(second);

  // The first note comes about a second into the wait.
  const auto note = asking.message(service::MCPBridge::kProgress.first + kAgentPatience);
  ASSERT_TRUE(note);
  EXPECT_EQ(json({{"jsonrpc", "2.0"},
                  {"method", "notifications/progress"},
                  {"params", {{"progressToken", "p-1"}, {"progress", 1}, {"message", service::MCPBridge::kWaiting}}}}),
            *note);
  EXPECT_FALSE(quiet.message(std::chrono::milliseconds(500)));

  phone_.approve(*first);
  phone_.approve(*second);
  EXPECT_EQ(asked, asking.replyPastProgress()["id"]);
  EXPECT_EQ(unasked, quiet.reply()["id"]);
  EXPECT_EQ(0, asking.finish());
  EXPECT_EQ(0, quiet.finish());
}

// A client whose request times out after three seconds, the timeout
// starting again at each progress note (as an MCP SDK's
// resetTimeoutOnProgress does), keeps the call while the person takes
// their time over it on the phone, so its approval is not withdrawn.
TEST_F(AgentRoadTest, AClientWithAShortTimeoutKeptAliveByProgressKeepsTheCallWhileThePhoneTakesItsTime) {
  constexpr std::chrono::seconds kClientTimeout{3};
  constexpr std::chrono::seconds kPersonTakes{8};
  // The rhythm leaves such a client a second or more to spare between notes.
  static_assert(service::MCPBridge::kProgress.first <= std::chrono::seconds(2));
  static_assert(service::MCPBridge::kProgress.every <= std::chrono::seconds(2));
  McpBridge agent(home());
  const int id =
      agent.send("request_approval", {{"operation", "deploy.run"}, {"reason", "ship the fix"}}, {{"progressToken", 7}});
  const auto request = phone_.next();
  ASSERT_TRUE(request);
  const auto decided = std::chrono::steady_clock::now() + kPersonTakes;
  int notes = 0;
  while (std::chrono::steady_clock::now() < decided) {
    const auto note = agent.message(kClientTimeout);
    ASSERT_TRUE(note) << "the client gave up the call after " << notes << " notes";
    ASSERT_EQ("notifications/progress", note->value("method", "")) << note->dump();
    EXPECT_EQ(7, (*note)["params"]["progressToken"]);
    EXPECT_EQ(++notes, (*note)["params"]["progress"]);
  }
  EXPECT_TRUE(listedOnThePhone(phone_, request->requestID));
  phone_.approve(*request);
  const json answered = agent.replyPastProgress();
  EXPECT_EQ(id, answered["id"]);
  EXPECT_TRUE(McpBridge::text(answered).starts_with("approved")) << answered.dump();
  EXPECT_TRUE(journaled("cancelled").empty());
  EXPECT_EQ(0, agent.finish());
}

}  // namespace
}  // namespace vellacort::e2e
