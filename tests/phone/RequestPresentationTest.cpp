/*
 * Checks the wording shown for a request, and how requests are told apart. The first test walks a
 * table: each row's operation and JSON fields go through receivedRequest, and the resulting
 * headline, optional subject and symbol are compared with the row. The second test builds requests
 * directly and compares them with ==, != and a hash set, so equality and hashing have to agree
 * with each other.
 */
#include "phone/RequestPresentation.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

#include "support/ReceivedRequest.hpp"

namespace vellacort::phone {
namespace {

using test::receivedRequest;

TEST(RequestPresentationTest, ShowsEachOperationInThePersonsTerms) {
  const struct {
    // Goes into SCOPED_TRACE, so a failure names the row and not just the shared line in the loop.
    const char* why;
    const char* operation;
    // Rows without fields pass nlohmann::json::object(), because empty braces would make a JSON
    // null instead of an empty object.
    nlohmann::json fields;
    const char* headline;
    // An absent subject is std::nullopt, which does not compare equal to an empty string. Amounts
    // are given in minor units in the fields and shown with two decimals in the headline: 1250
    // becomes 12.50.
    std::optional<std::string> subject;
    const char* symbol;
  } kCases[] = {
      {"mail with a recipient and subject",
       "mail.send",
       {{"to", "ana@example.com"}, {"subject", "Hi"}},
       "Send mail as you",
       "ana@example.com \u00B7 Hi",
       "envelope.fill"},
      {"mail whose subject is empty",
       "mail.send",
       {{"to", "ana@example.com"}, {"subject", ""}},
       "Send mail as you",
       "ana@example.com",
       "envelope.fill"},
      {"mail with neither", "mail.send", {{"reason", "x"}}, "Send mail as you", std::nullopt, "envelope.fill"},
      {"a staged post",
       "instagram.container",
       {{"text", "Sunset"}, {"media", {"a.jpg", "b.jpg"}}},
       "Stage an Instagram post",
       "Sunset \u00B7 a.jpg, b.jpg",
       "photo.on.rectangle"},
      {"a publish",
       "instagram.publish",
       {{"container", "c-1"}},
       "Publish on Instagram as you",
       "c-1",
       "megaphone.fill"},
      {"a post with a platform",
       "post.publish",
       {{"platform", "Mastodon"}, {"account", "@me"}},
       "Publish on Mastodon as you",
       "@me",
       "megaphone.fill"},
      {"a post whose platform is empty",
       "post.publish",
       {{"platform", ""}},
       "Publish a post as you",
       std::nullopt,
       "megaphone.fill"},
      {"a post without a platform", "post.publish", nlohmann::json::object(), "Publish a post as you", std::nullopt,
       "megaphone.fill"},
      {"a credential change",
       "credential.change",
       {{"provider", "GitHub"}, {"credential", "gh"}},
       "Change a credential",
       "GitHub \u00B7 gh",
       "key.fill"},
      {"a profile swap",
       "tripwire.replace",
       {{"fitted", "today"}, {"messages", 40}},
       "Replace your behaviour profile",
       "today \u00B7 40",
       "waveform.path.ecg"},
      {"money with both",
       "money.move",
       {{"amount_minor", 1250}, {"currency", "EUR"}, {"payee", "Ana"}},
       "Move 12.50 EUR",
       "Ana",
       "creditcard.fill"},
      {"money without a currency",
       "money.move",
       {{"amount_minor", 1250}},
       "Move 12.50",
       std::nullopt,
       "creditcard.fill"},
      {"money without an amount", "money.move", {{"currency", "EUR"}}, "Move  EUR", std::nullopt, "creditcard.fill"},
      {"money with neither", "money.move", nlohmann::json::object(), "Move", std::nullopt, "creditcard.fill"},
      {"the test", "vellacort.test", {{"reason", "setup"}}, "Test approval", "setup", "checkmark.seal.fill"},
      {"a good sign-in",
       "site.signin",
       {{"site", "https://Shop.Example.com/login"}, {"secret", "shop"}},
       "Sign in to shop.example.com",
       "shop",
       "person.badge.key.fill"},
      {"a sign-in over http",
       "site.signin",
       {{"site", "http://shop.example.com"}, {"secret", "shop"}},
       "Sign in to a site",
       "shop",
       "person.badge.key.fill"},
      {"a sign-in with an unusable name",
       "site.signin",
       {{"site", "https://shop.example.com"}, {"secret", "Shop"}},
       "Sign in to a site",
       "Shop",
       "person.badge.key.fill"},
      {"an HTTP call",
       "http.request",
       {{"reason", "check CI"}, {"host", "api.github.com"}},
       "http.request",
       "check CI",
       "sparkle"},
      {"case counts in operations", "Mail.Send", {{"reason", "r"}}, "Mail.Send", "r", "sparkle"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    const VellacortRequest request = receivedRequest(c.operation, c.fields);
    // A sign-in headline names the host only when both site and secret are usable. With http in
    // place of https, or the name "Shop", it falls back to "Sign in to a site", while the subject
    // still shows the secret as given.
    EXPECT_EQ(c.headline, RequestPresentation::headline(request));
    EXPECT_EQ(c.subject, RequestPresentation::subject(request));
    EXPECT_EQ(c.symbol, RequestPresentation::symbol(request));
  }
}

TEST(RequestPresentationTest, TellsRequestsApartByIdAndDigest) {
  const VellacortRequest first = receivedRequest("mail.send", {{"to", "a@example.com"}});
  const VellacortRequest again = receivedRequest("mail.send", {{"to", "a@example.com"}});
  // Only the address differs from the first two requests, and that alone must make it a different
  // request.
  const VellacortRequest resigned = receivedRequest("mail.send", {{"to", "b@example.com"}});
  EXPECT_EQ("r-1", first.id());
  EXPECT_EQ(first, again);
  EXPECT_NE(first, resigned);
  // Three go in and two stay, because the second equals the first. If equal requests hashed
  // differently, the set could keep both.
  const std::unordered_set<VellacortRequest> seen = {first, again, resigned};
  EXPECT_EQ(2U, seen.size());
}

}  // namespace
}  // namespace vellacort::phone
