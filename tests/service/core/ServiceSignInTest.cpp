// Site sign-in requests: the address and name checks, the fields the phone
// is shown, the window, and the request raised for the phone.
#include <gtest/gtest.h>

#include "support/SentenceOf.hpp"
#include "support/ServiceFixture.hpp"

namespace vellacort::service {
namespace {

using testing::sentenceOf;

// Gives the sign-in tests a short way to raise a request as one fixed agent process, on top of the
// fixture's service. A request is refused while no phone is paired, so tests that call ask()
// straight away lean on the fixture to start out paired.
class ServiceSignInTest : public ServiceFixture {
 protected:
  // A null secret or reason becomes a null pointer, which is how the service is told the argument
  // was left out. An empty string is not null, so it goes through as a real value. The site
  // pointer is always passed, so the refusal test below calls askSignIn itself to leave the site
  // out.
  StoredRequest ask(const nlohmann::json& site, const nlohmann::json& secret = nullptr,
                    const nlohmann::json& reason = nullptr) {
    return service().askSignIn(&site, secret.is_null() ? nullptr : &secret, reason.is_null() ? nullptr : &reason,
                               "claude-code", "claude", kAgent);
  }
};

// Each row breaks one rule, or breaks two to fix which is reported first. Plain http with no phone
// must give the address sentence, so the address is checked before the pairing.
TEST_F(ServiceSignInTest, RefusesAnAskWithTheSentenceShownAndKeepsNothing) {
  // Holding example.com as a cookie matters to the last row: its name falls back to that host,
  // passes the check on kinds, and so reaches the pairing check.
  know({{"github", "bearer"}, {"example.com", "cookie"}});
  const std::string https = "a sign-in needs an https address, with no port and no credentials in it";
  // The prefix is 20 characters and 2048 - 20 + 1 = 2029 more follow, which makes 2049: one past
  // 2048.
  const std::string longSite = "https://example.com/" + std::string(2048 - 20 + 1, 'a');
  const struct {
    const char* why;
    nlohmann::json site;
    nlohmann::json secret;
    bool paired;
    std::string sentence;
  } kCases[] = {
      {"no site", nullptr, nullptr, true, https},
      {"a site that is a number", 443, nullptr, true, https},
      {"plain http", "http://example.com/", nullptr, true, https},
      {"another port", "https://example.com:8443/", nullptr, true, https},
      {"a user and password", "https://me:pw@example.com/", nullptr, true, https},
      {"2049 characters", longSite, nullptr, true, https},
      {"the site is checked before the phone", "http://example.com/", nullptr, false, https},
      {"a name in capitals", "https://example.com/", "GitHub", true, "that is not a name a secret can have"},
      {"a name starting with a dash", "https://example.com/", "-session", true, "that is not a name a secret can have"},
      {"a name held as another kind", "https://github.com/login", "github", true,
       "the phone already holds github as a bearer secret; save the session under another name"},
      {"no phone, once everything else holds", "https://example.com/", nullptr, false,
       "no phone is paired with this computer"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // Pairing is set again for each row, so a row does not depend on what the one before it left
    // behind.
    if (c.paired) {
      phone_.pairWith(service());
    } else {
      service().forgetDevice(phone_.deviceID());
    }
    EXPECT_EQ(c.sentence, sentenceOf<ServiceError>([&] {
                service().askSignIn(c.site.is_null() ? nullptr : &c.site, c.secret.is_null() ? nullptr : &c.secret,
                                    nullptr, "claude-code", "claude", kAgent);
              }));
    // Nothing is cleared between rows, so a request or journal line left by one refusal would fail
    // the later rows too. The first failing row is the one to look at.
    EXPECT_TRUE(service().pendingRequests().empty());
    EXPECT_TRUE(journaled("raised").empty());
  }
}

// Follows one request from the ask to the phone's approval, checking the returned copy, the stored
// one, the canonical text and the journal.
TEST_F(ServiceSignInTest, RaisesTheRequestWithItsFields) {
  const StoredRequest request = ask("https://Example.COM/login?next=%2F");
  EXPECT_EQ("site.signin", request.operation);
  EXPECT_EQ(RequestState::pending, request.state);
  EXPECT_EQ(std::optional<std::string>("sign in so calls to example.com can carry your session"),
            request.fields.text("reason"));
  // The address is kept exactly as the agent wrote it, capitals and query included, while the name
  // taken from its host is in lower case: Example.COM gives example.com.
  EXPECT_EQ(std::optional<std::string>("https://Example.COM/login?next=%2F"), request.fields.text("site"));
  EXPECT_EQ(std::optional<std::string>("example.com"), request.fields.text("secret"));
  EXPECT_EQ(std::optional<std::string>("claude-code"), request.fields.text("agent"));
  EXPECT_EQ(std::optional<std::string>("claude"), request.fields.text("client"));
  EXPECT_EQ(5u, request.fields.entries().size());
  EXPECT_EQ("site.signin \u2014 sign in so calls to example.com can carry your session", request.summary);
  // The name of the session to be saved travels as the field "secret". The credential name stays
  // unset, which is why the journal line below has a dash for the credential.
  EXPECT_FALSE(request.credentialName);
  EXPECT_FALSE(request.http);
  EXPECT_FALSE(request.profile);
  EXPECT_EQ(std::optional(kAgent), request.agentProcess);
  EXPECT_EQ(600, request.expiresAt - request.issuedAt);
  EXPECT_EQ(request, service().request(request.id));
  // These searches match the exact spelling, with no space after the colon, so a change in how the
  // canonical text is laid out fails here as well.
  EXPECT_NE(std::string::npos, request.canonical.find(R"("operation":"site.signin")"));
  EXPECT_NE(std::string::npos, request.canonical.find(R"("secret":"example.com")"));
  EXPECT_EQ((std::vector<Line>{{{"request", request.id},
                                {"operation", "site.signin"},
                                {"credential", "-"},
                                {"client", "claude"},
                                {"off-profile", "false"}}}),
            journaled("raised"));

  // It asks for no credential, so its approval carries none; the raise
  // was noted for the latency log.
  EXPECT_EQ(RequestState::approved, send(yes(request)).state);
  EXPECT_EQ(1u, service().chain().rows().size());
}

// Covers where the name and reason come from: the agent's own words if given, otherwise the host
// and a sentence built from the name.
TEST_F(ServiceSignInTest, TakesTheGivenNameAndReason) {
  // A name already held is accepted here because it is held as a cookie. In the refusal test,
  // github is held as a bearer secret and is turned away.
  know({{"shop", "cookie"}});
  const struct {
    const char* why;
    nlohmann::json secret;
    nlohmann::json reason;
    std::string name;
    std::string shownReason;
  } kCases[] = {
      {"a name already held as a cookie", "shop", "to check the order", "shop", "to check the order"},
      {"an empty name means the host", "", nullptr, "shop.example.com",
       "sign in so calls to shop.example.com can carry your session"},
      {"a null name means the host", nullptr, "", "shop.example.com",
       "sign in so calls to shop.example.com can carry your session"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // Port 443 written out is accepted, unlike 8443, and does not become part of the name: the
    // host alone gives shop.example.com.
    const StoredRequest request = ask("https://shop.example.com:443/", c.secret, c.reason);
    EXPECT_EQ(std::optional(c.name), request.fields.text("secret"));
    EXPECT_EQ(std::optional(c.shownReason), request.fields.text("reason"));
  }
  // A name or reason of another type is refused: dropped, the session would
  // be named, or the reason read, otherwise than the agent wrote.
  EXPECT_EQ("secret is text, and this one is a number",
            sentenceOf<ServiceError>([&] { ask("https://shop.example.com/", 5, ""); }));
  // The name is valid here, so the refusal can come only from the reason.
  EXPECT_EQ("reason is text, and this one is a number",
            sentenceOf<ServiceError>([&] { ask("https://shop.example.com/", "orders", 12); }));
  // Without the connection's names there are three fields, and no owner.
  const nlohmann::json site = "https://example.com/";
  // The three fields left are the reason, the site and the secret; agent and client are omitted
  // rather than filled with a placeholder.
  const StoredRequest quiet = service().askSignIn(&site, nullptr, nullptr, std::nullopt, std::nullopt);
  EXPECT_EQ(3u, quiet.fields.entries().size());
  EXPECT_FALSE(quiet.agentProcess);
  // The loop above raised requests too, so the last journal line is the one for this request.
  EXPECT_EQ("-", journaled("raised").back().at("client"));
}

// The window is 600 seconds, moved to the nearer bound when it falls outside them: a minimum of
// 900 raises it to 900, and a maximum of 300 cuts it to 300.
TEST_F(ServiceSignInTest, KeepsTheWindowWithinTheConfiguredBounds) {
  const struct {
    std::int64_t min;
    std::int64_t max;
    std::int64_t window;
  } kCases[] = {{120, 7200, 600}, {900, 7200, 900}, {120, 300, 300}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.window);
    config_.minExpirySeconds = c.min;
    config_.maxExpirySeconds = c.max;
    // The bounds are set before the restart so that the service answering the next ask starts with
    // them. The ask also needs a phone to be still paired afterwards.
    restart();
    const StoredRequest request = ask("https://example.com/");
    EXPECT_EQ(c.window, request.expiresAt - request.issuedAt);
  }
}

}  // namespace
}  // namespace vellacort::service
