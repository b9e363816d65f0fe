// What the person reads on the phone for each named operation, end to end:
// an agent asks the real service on its socket, the service presents and
// signs the request, a phone made of the kit fetches and checks it, and the
// kit's presentation and plain-language rendering word it. Every request
// is then denied, so no upstream is needed.
#include <gtest/gtest.h>

#include <algorithm>

#include "kit/Base64.hpp"
#include "phone/PlainRequest.hpp"
#include "phone/RequestPresentation.hpp"
#include "service/broker/Mail.hpp"
#include "support/LineClient.hpp"
#include "support/RoadStack.hpp"

namespace vellacort::e2e {
namespace {

using nlohmann::json;

// Compares the phone's wording with exact strings for a table of agent operations. SetUp pairs one
// phone and announces three secrets, so the test body starts with a phone that can receive
// requests. The body keeps one agent connection open and, for each row, raises the op, takes the
// request on the phone, checks its wording and denies it. Raising, fetching and denying share one
// thread, so the order within a row is fixed.
class PresentationRoadTest : public RoadStack {
 protected:
  void SetUp() override {
    RoadStack::SetUp();
    pair(phone_);
    // The fields are filled by position: the single host goes into a list, and the empty braces
    // after it mean no access rules.
    const auto secret = [](std::string name, std::string host) {
      return phone::SecretAnnouncement{std::move(name), "bearer",     {std::move(host)}, {},
                                       std::nullopt,    std::nullopt, std::nullopt};
    };
    // The hosts must match the URLs in the table. The mail host comes from the same constant the
    // mail row builds its URL from, so the two cannot drift apart.
    phone_.road().announce({secret("gmail", std::string(service::Mail::host)),
                            secret("instagram", "graph.instagram.com"), secret("github", "api.example.test")},
                           1);
  }

  KitPhone phone_;
};

// Builds the JSON body of the mail row. The recipient and Subject header written here are what
// that row expects back as its subject, so change both together.
std::string mailBody() {
  const std::string mime = "To: ann@example.com\r\nSubject: Minutes\r\n\r\nThe minutes are attached.\r\n";
  std::string raw = kit::Base64::encode(crypto::bytesOf(mime));
  // These two swaps turn standard base64 into its URL-safe alphabet, without changing the length.
  std::replace(raw.begin(), raw.end(), '+', '-');
  std::replace(raw.begin(), raw.end(), '/', '_');
  return json{{"raw", raw}}.dump();
}

// The expected subject has a different source from row to row. The staged post shows its decoded
// caption before the picture, though the query has them the other way round; the publish shows 17,
// taken from creation_id=17 in the form body. The plain call names no operation, so it must come
// out as http.request with its reason as the subject.
TEST_F(PresentationRoadTest, EachNamedOperationReadsAsThePersonWouldSayIt) {
  const struct {
    const char* why;
    // Sent to the service as it stands. It needs a "reason", because the loop reads that back with
    // at(), which throws when the key is missing.
    json op;
    const char* operation;
    const char* headline;
    std::optional<std::string> subject;
    const char* symbol;
    const char* sentence;
  } kCases[] = {
      {"a mail",
       {{"op", "proxy.request"},
        {"operation", "mail.send"},
        {"request",
         {{"method", "POST"},
          {"url", "https://" + std::string(service::Mail::host) + std::string(service::Mail::sendPath)},
          {"body", mailBody()}}},
        {"reason", "send the minutes"}},
       "mail.send",
       "Send mail as you",
       "ann@example.com \u00B7 Minutes",
       "envelope.fill",
       "Codex wants to send an email to ann@example.com as you."},
      {"a staged post",
       {{"op", "proxy.request"},
        {"operation", "instagram.container"},
        {"request",
         {{"method", "POST"},
          {"url",
           "https://graph.instagram.com/v23.0/me/media?image_url=https%3A%2F%2Fx.example%2Fa.jpg&caption=Sunset"}}},
        {"reason", "stage the photo"}},
       "instagram.container",
       "Stage an Instagram post",
       "Sunset \u00B7 https://x.example/a.jpg",
       "photo.on.rectangle",
       "Codex wants to stage a post on your Instagram. Nothing is public yet."},
      {"a publish",
       {{"op", "proxy.request"},
        {"operation", "instagram.publish"},
        {"request",
         {{"method", "POST"},
          {"url", "https://graph.instagram.com/v23.0/me/media_publish"},
          {"headers", {{"Content-Type", "application/x-www-form-urlencoded"}}},
          {"body", "creation_id=17"}}},
        {"reason", "publish the photo"}},
       "instagram.publish",
       "Publish on Instagram as you",
       "17",
       "megaphone.fill",
       "Codex wants to publish a post on your Instagram. This one goes public."},
      {"a plain call",
       {{"op", "proxy.request"},
        {"request", {{"secret", "github"}, {"method", "GET"}, {"url", "https://api.example.test/user"}}},
        {"reason", "read the profile"}},
       "http.request",
       "http.request",
       "read the profile",
       "sparkle",
       "Codex wants to read from api.example.test with your github key."},
      {"a site sign-in",
       {{"op", "signin.request"},
        {"site", "https://shop.example.com/login"},
        {"secret", "shop"},
        {"reason", "check the orders"}},
       "site.signin",
       "Sign in to shop.example.com",
       "shop",
       "person.badge.key.fill",
       "Codex wants you to sign in to shop.example.com on this phone."},
  };
  testing::LineClient agent(home() / "vellacort.sock");
  ASSERT_TRUE(agent.connected());
  // The service answers nothing else before a hello. The client name given here is the one that
  // opens the expected sentences, as "Codex".
  ASSERT_EQ("agent", agent.call({{"op", "hello"}, {"client", "codex"}})["scope"]);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // The reply has to come back before the phone decides, since the same thread goes on to play
    // the phone.
    const json raised = agent.call(c.op);
    ASSERT_EQ(true, raised["ok"]) << raised.dump();
    const auto request = phone_.next();
    ASSERT_TRUE(request);
    EXPECT_EQ(c.operation, request->operation);
    EXPECT_EQ(c.headline, phone::RequestPresentation::headline(*request));
    EXPECT_EQ(c.subject, phone::RequestPresentation::subject(*request));
    EXPECT_EQ(c.symbol, phone::RequestPresentation::symbol(*request));
    const phone::PlainRequest plain = phone::PlainRequest::of(*request);
    EXPECT_EQ(c.sentence, plain.sentence);
    // This stops the test rather than going on, because front() on an empty list is undefined.
    ASSERT_FALSE(plain.facts.empty());
    EXPECT_EQ("Why", plain.facts.front().label);
    EXPECT_EQ(c.op.at("reason"), plain.facts.front().value);
    // Settles the request, so that it is not still waiting when the next row asks the phone for
    // its own.
    phone_.deny(*request);
  }
}

}  // namespace
}  // namespace vellacort::e2e
