/*
 * Checks how browser cookies become a stored sign-in and how the sign-in page is judged.
 * SignInSession::from filters cookies by host, expiry and content, then folds the rest into one
 * header with a count and an expiry. SignInPage decides whether the page is ready to save,
 * compares sites, and marks server-set cookies so that a change can be noticed. The current time
 * is passed in, so results do not depend on the real clock.
 */
#include "phone/SignInSession.hpp"

#include <gtest/gtest.h>

#include "phone/SignInPage.hpp"
#include "support/MacStandIn.hpp"

namespace vellacort::phone {
namespace {

using test::textOf;

constexpr double kSignInNow = 1'700'000'000.0;

// The parameters are ordered for the tests, not as in Cookie, which takes the path before the
// name. Leaving out expiresAt gives a cookie without an expiry.
Cookie cookie(std::string domain, std::string name, std::string value, std::string path = "/",
              std::optional<double> expiresAt = std::nullopt, bool httpOnly = false) {
  return {std::move(domain), std::move(path), std::move(name), crypto::SecureBytes::fromText(value),
          expiresAt,         httpOnly};
}

// A leading dot extends a domain to its subdomains, but only at a label boundary, so
// badexample.com does not match .example.com. Without the dot just the exact host matches.
TEST(SignInSessionTest, KeepsTheCookiesTheHostWouldBeSent) {
  const struct {
    const char* why;
    const char* domain;
    const char* host;
    bool kept;
  } kCases[] = {
      {"a dotted domain, its own host", ".example.com", "example.com", true},
      {"a dotted domain, a subdomain", ".example.com", "shop.example.com", true},
      {"a dotted domain, a look-alike", ".example.com", "badexample.com", false},
      {"a plain domain, its host", "example.com", "example.com", true},
      {"a plain domain, a subdomain", "example.com", "shop.example.com", false},
      {"case does not count", ".Example.COM", "SHOP.example.com", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    std::vector<Cookie> cookies;
    cookies.push_back(cookie(c.domain, "sid", "1"));
    EXPECT_EQ(c.kept, SignInSession::from(cookies, c.host, kSignInNow).has_value());
  }
}

// Dropped are the expired cookie, the one with an empty name, those with a semicolon, line break,
// U+2028 or NUL in them, and the one for another host. A separator let through could add cookies
// or headers of its own. The four that remain go longest path first, then by name.
TEST(SignInSessionTest, CondensesTheKeptCookiesIntoOneHeader) {
  std::vector<Cookie> cookies;
  cookies.push_back(cookie("example.com", "b", "2", "/"));
  cookies.push_back(cookie("example.com", "a", "1", "/"));
  cookies.push_back(cookie("example.com", "deep", "3", "/account", kSignInNow + 100.9));
  cookies.push_back(cookie("example.com", "old", "x", "/", kSignInNow - 1));
  cookies.push_back(cookie("example.com", "", "x"));
  cookies.push_back(cookie("example.com", "semi", "a;b"));
  cookies.push_back(cookie("example.com", "crlf", "a\r\nSet: 1"));
  cookies.push_back(cookie("example.com", "sep", "a\u2028b"));
  // The length is given because building from the bare literal would stop at the NUL and leave
  // just "a".
  cookies.push_back(cookie("example.com", "nul", std::string("a\0b", 3)));
  cookies.push_back(cookie("example.com", "n;x", "1"));
  cookies.push_back(cookie("example.com", "later", "4", "/", kSignInNow + 50));
  cookies.push_back(cookie("other.com", "z", "9"));
  const auto session = SignInSession::from(cookies, "example.com", kSignInNow);
  ASSERT_TRUE(session);
  EXPECT_EQ("deep=3; a=1; b=2; later=4", textOf(session->header));
  EXPECT_EQ(4U, session->count);
  // The latest expiry counts, cut to whole seconds: of +100.9 and +50 it is +100. Cookies without
  // an expiry do not affect it.
  EXPECT_EQ(static_cast<std::int64_t>(kSignInNow) + 100, session->expiresBy);

  std::vector<Cookie> lasting;
  // An empty value is allowed, unlike an empty name. With no expiring cookie in the set, expiresBy
  // stays unset.
  lasting.push_back(cookie("example.com", "s", ""));
  const auto endless = SignInSession::from(lasting, "example.com", kSignInNow);
  ASSERT_TRUE(endless);
  EXPECT_EQ("s=", textOf(endless->header));
  EXPECT_FALSE(endless->expiresBy);
  EXPECT_FALSE(SignInSession::from({}, "example.com", kSignInNow));
  EXPECT_FALSE(SignInSession::from(cookies, "nothing.example", kSignInNow));
}

// The rows pin down which verdict wins. A missing host comes before loading, loading before a
// foreign page, and a visible form before ready. A settled page with no form and nothing fresh is
// untouched.
TEST(SignInSessionTest, JudgesTheSignInPage) {
  using Kind = SignInPage::Readiness::Kind;
  const std::optional<std::string> site = "example.com";
  const struct {
    const char* why;
    std::optional<std::string> origin;
    std::optional<std::string> host;
    bool settled, form, fresh;
    SignInPage::Readiness readiness;
  } kCases[] = {
      {"no host, loading", "example.com", std::nullopt, false, false, false, {Kind::unsavable, ""}},
      {"loading a foreign page", "evil.org", site, false, false, true, {Kind::loading, ""}},
      {"a foreign page", "login.other.org", site, true, false, true, {Kind::elsewhere, "example.com"}},
      {"the login subdomain with a form", "login.example.com", site, true, true, true, {Kind::form, ""}},
      {"no origin skips the site test", std::nullopt, site, true, false, true, {Kind::ready, ""}},
      {"nothing new", "example.com", site, true, false, false, {Kind::untouched, ""}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    const auto readiness = SignInPage::readiness(c.origin, c.host, c.settled, c.form, c.fresh);
    EXPECT_EQ(c.readiness, readiness);
    // anyway() must hold for these three kinds and be false for unsavable, loading and ready.
    EXPECT_EQ(
        c.readiness.kind == Kind::elsewhere || c.readiness.kind == Kind::form || c.readiness.kind == Kind::untouched,
        readiness.anyway());
  }

  // The site is the last two labels, or three under an ending such as co.uk. A name with dots at
  // its ends comes back unchanged. Two hosts are related when their sites match regardless of
  // case.
  EXPECT_EQ("example.co.uk", SignInPage::site("a.shop.example.co.uk"));
  EXPECT_EQ("example.com", SignInPage::site("a.b.example.com"));
  EXPECT_EQ("example.de", SignInPage::site("shop.example.de"));
  EXPECT_EQ("example.com", SignInPage::site("example.com"));
  EXPECT_EQ(".example.com.", SignInPage::site(".example.com."));
  EXPECT_TRUE(SignInPage::related("login.example.com", "example.com"));
  EXPECT_TRUE(SignInPage::related("accounts.example.com", "Shop.Example.com"));
  EXPECT_FALSE(SignInPage::related("example.com", "example.org"));
  EXPECT_EQ("shop", SignInPage::defaultName("shop"));
  EXPECT_FALSE(SignInPage::defaultName("Shop"));
}

// Only the HttpOnly cookie gets a mark; theme does not. The mark changes with the value yet does
// not contain it, and the case of the domain makes no difference.
TEST(SignInSessionTest, MarksServerCookiesWithoutHoldingTheirValues) {
  std::vector<Cookie> before;
  before.push_back(cookie("Example.com", "sid", "secret-1", "/", std::nullopt, true));
  before.push_back(cookie("example.com", "theme", "dark"));
  std::vector<Cookie> after;
  after.push_back(cookie("example.com", "sid", "secret-2", "/", std::nullopt, true));
  const auto first = SignInPage::serverMarks(before);
  ASSERT_EQ(1U, first.size());
  EXPECT_EQ(std::string::npos, first.begin()->find("secret"));
  EXPECT_NE(first, SignInPage::serverMarks(after));
  std::vector<Cookie> same;
  same.push_back(cookie("example.COM", "sid", "secret-1", "/", std::nullopt, true));
  EXPECT_EQ(first, SignInPage::serverMarks(same));
  EXPECT_TRUE(SignInPage::serverMarks({}).empty());
}

}  // namespace
}  // namespace vellacort::phone
