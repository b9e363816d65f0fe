// The whole road as an agent meets it: an agent process runs the MCP
// bridge, asks for an authenticated call or a bare approval, and waits; a
// phone made of the kit sees the request, checks it and answers; the
// service makes the call to a local HTTPS upstream with the credential the
// phone sealed for that one request. Every scenario is checked from the
// agent's side, at the upstream and in the journal.
#include <gtest/gtest.h>

#include <algorithm>

#include "kit/Base64.hpp"
#include "phone/Failures.hpp"
#include "service/broker/CurlUpstream.hpp"
#include "service/broker/Mail.hpp"
#include "service/broker/Upstream.hpp"
#include "support/HttpsStandIn.hpp"
#include "support/RoadStack.hpp"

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

}  // namespace
}  // namespace vellacort::e2e
