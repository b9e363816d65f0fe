/*
 * Feeds token answers as JSON text through OAuthTokens::parse and compares the tokens, or the
 * OAuthError, that come back. The helper below fixes the clock, so expiry times come out as exact
 * numbers. The first two tests are a pair: one lists what is taken and how it is converted, the
 * other what is refused and in which words. The later tests leave the wire form: they check when
 * tokens are due for renewal, and that what encoded() writes is read back by decoded() as equal
 * tokens.
 */
#include "phone/OAuthTokens.hpp"

#include <gtest/gtest.h>

#include "phone/OAuthError.hpp"
#include "support/MacStandIn.hpp"
#include "support/SentenceOf.hpp"

namespace vellacort::phone {
namespace {

using test::textOf;
using testing::sentenceOf;

constexpr std::int64_t kTokensNow = 1'700'000'000;

OAuthTokens parse(const std::string& body, std::optional<std::string> previous = std::nullopt) {
  std::optional<std::span<const std::uint8_t>> refresh;
  if (previous) {
    // The span owns nothing; previous is taken by value, so its text stays alive until the call
    // below has returned.
    refresh = crypto::bytesOf(*previous);
  }
  return OAuthTokens::parse(crypto::bytesOf(body), refresh, kTokensNow);
}

// A lifetime may be a whole number, a float without a fraction, or decimal text with an optional
// sign. It is added to the clock, so "-60" gives a time 60 seconds in the past. A scope or an
// error that is not text is treated as missing.
TEST(OAuthTokensTest, ReadsATokenAnswer) {
  const struct {
    const char* why;
    const char* body;
    // What goes in as the old token, next to what must come out: "R" stays when the answer brings
    // none, and gives way to "N" and even to an empty text, since presence decides and not length.
    std::optional<std::string> previous;
    std::optional<std::string> refresh;
    // An absolute time in seconds, held within plus or minus 9007199254740991, which is 2^53 - 1.
    // Adding the clock to a lifetime of 9223372036854775807 would overflow 64 bits, so the limit
    // itself is expected there.
    std::int64_t expiresAt;
    const char* scope;
  } kCases[] = {
      {"a plain answer keeps the old refresh token", R"({"access_token":"A","expires_in":3600})", "R", "R",
       kTokensNow + 3600, ""},
      {"a new refresh token wins", R"({"access_token":"A","expires_in":3600,"refresh_token":"N","scope":"s t"})", "R",
       "N", kTokensNow + 3600, "s t"},
      {"an empty refresh token is one", R"({"access_token":"A","expires_in":1,"refresh_token":""})", "R", "",
       kTokensNow + 1, ""},
      {"no refresh token at all", R"({"access_token":"A","expires_in":1,"refresh_token":5})", std::nullopt,
       std::nullopt, kTokensNow + 1, ""},
      {"a lifetime as text", R"({"access_token":"A","expires_in":"3600"})", std::nullopt, std::nullopt,
       kTokensNow + 3600, ""},
      {"a lifetime with a plus", R"({"access_token":"A","expires_in":"+60"})", std::nullopt, std::nullopt,
       kTokensNow + 60, ""},
      {"a negative lifetime", R"({"access_token":"A","expires_in":"-60"})", std::nullopt, std::nullopt, kTokensNow - 60,
       ""},
      {"a whole float", R"({"access_token":"A","expires_in":3600.0})", std::nullopt, std::nullopt, kTokensNow + 3600,
       ""},
      {"an error that is no text", R"({"error":5,"access_token":"A","expires_in":10})", std::nullopt, std::nullopt,
       kTokensNow + 10, ""},
      {"a scope that is no text", R"({"access_token":"A","expires_in":10,"scope":["a"]})", std::nullopt, std::nullopt,
       kTokensNow + 10, ""},
      {"the longest lifetime, clamped", R"({"access_token":"A","expires_in":9007199254740991})", std::nullopt,
       std::nullopt, 9007199254740991, ""},
      // Any whole number of the signed 64-bit range is a lifetime; the sum
      // with the clock saturates at the longest time the kit keeps.
      {"a lifetime past 2^53", R"({"access_token":"A","expires_in":9007199254740993})", std::nullopt, std::nullopt,
       9007199254740991, ""},
      {"the largest 64-bit lifetime", R"({"access_token":"A","expires_in":9223372036854775807})", std::nullopt,
       std::nullopt, 9007199254740991, ""},
      {"the largest 64-bit lifetime as text", R"({"access_token":"A","expires_in":"9223372036854775807"})",
       std::nullopt, std::nullopt, 9007199254740991, ""},
      {"the most negative 64-bit lifetime", R"({"access_token":"A","expires_in":"-9223372036854775808"})", std::nullopt,
       std::nullopt, -9007199254740991, ""},
      {"a lifetime of 2^62 as a float", R"({"access_token":"A","expires_in":4611686018427387904.0})", std::nullopt,
       std::nullopt, 9007199254740991, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    const OAuthTokens tokens = parse(c.body, c.previous);
    EXPECT_EQ("A", textOf(tokens.accessToken));
    EXPECT_EQ(c.refresh.has_value(), tokens.refreshToken.has_value());
    // The check above records a mismatch and goes on, so both optionals are tested before either
    // is dereferenced.
    if (c.refresh && tokens.refreshToken) {
      EXPECT_EQ(*c.refresh, textOf(*tokens.refreshToken));
    }
    EXPECT_EQ(c.expiresAt, tokens.expiresAt);
    EXPECT_EQ(c.scope, tokens.scope);
  }
}

// The order of the checks shows in the cases: an error text is reported even with a token and a
// lifetime beside it, and {} lacks both members yet is told only of the access token. Lifetimes
// end at 9223372036854775807; one more is refused as text, as an integer and as the float 2^63,
// while the test above still takes 2^62.
TEST(OAuthTokensTest, RefusesAnAnswerWithoutTokensWithItsReason) {
  using Case = OAuthError::Case;
  const struct {
    const char* why;
    const char* body;
    Case which;
    // An error without a usable description is told by its code: "Bad code" fills the reconnect
    // sentence in one case, invalid_grant itself in the next.
    const char* description;
  } kCases[] = {
      {"not JSON", "<html>", Case::malformed, "the token answer was not JSON"},
      {"a list", "[]", Case::malformed, "the token answer was not JSON"},
      {"a text", R"("A")", Case::malformed, "the token answer was not JSON"},
      {"empty", "", Case::malformed, "the token answer was not JSON"},
      {"an empty object", "{}", Case::malformed, "the token answer carried no access token"},
      {"an empty token", R"({"access_token":"","expires_in":5})", Case::malformed,
       "the token answer carried no access token"},
      {"no lifetime", R"({"access_token":"A"})", Case::malformed, "the token answer carried no lifetime"},
      {"a spaced lifetime", R"({"access_token":"A","expires_in":"36 00"})", Case::malformed,
       "the token answer carried no lifetime"},
      {"a decimal lifetime", R"({"access_token":"A","expires_in":"3600.5"})", Case::malformed,
       "the token answer carried no lifetime"},
      {"a fractional lifetime", R"({"access_token":"A","expires_in":3600.5})", Case::malformed,
       "the token answer carried no lifetime"},
      {"an empty lifetime", R"({"access_token":"A","expires_in":""})", Case::malformed,
       "the token answer carried no lifetime"},
      {"a lifetime past 64 bits", R"({"access_token":"A","expires_in":"9223372036854775808"})", Case::malformed,
       "the token answer carried no lifetime"},
      {"a lifetime past 64 bits as a number", R"({"access_token":"A","expires_in":9223372036854775808})",
       Case::malformed, "the token answer carried no lifetime"},
      {"a float lifetime of 2^63", R"({"access_token":"A","expires_in":9223372036854775808.0})", Case::malformed,
       "the token answer carried no lifetime"},
      {"a lost grant", R"({"error":"invalid_grant","error_description":"Bad code"})", Case::needsReconnect,
       "your Bad code connection needs reconnecting"},
      {"a lost grant unexplained", R"({"error":"invalid_grant"})", Case::needsReconnect,
       "your invalid_grant connection needs reconnecting"},
      {"another error beside tokens", R"({"error":"invalid_client","access_token":"A","expires_in":5})", Case::provider,
       "invalid_client"},
      {"an error whose description is no text", R"({"error":"x","error_description":7})", Case::provider, "x"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // The old refresh token "R" goes in with each body, which shows that having one rescues none
    // of these answers.
    EXPECT_EQ(c.description, sentenceOf<OAuthError>(c.which, [&] { parse(c.body, "R"); }));
  }
}

// The margin is strict: with exactly 60 seconds left the tokens still serve, with 59 they do not,
// and tokens already past their expiry need a refresh too.
TEST(OAuthTokensTest, NeedsARefreshWhenLessThanTheMarginIsLeft) {
  OAuthTokens tokens;
  tokens.expiresAt = kTokensNow;
  EXPECT_FALSE(tokens.needsRefresh(60, kTokensNow - 61));
  EXPECT_FALSE(tokens.needsRefresh(60, kTokensNow - 60));
  EXPECT_TRUE(tokens.needsRefresh(60, kTokensNow - 59));
  EXPECT_TRUE(tokens.needsRefresh(60, kTokensNow + 1000));
  // Taking INT64_MIN away from the expiry leaves the signed 64-bit range, so a plain subtraction
  // would be undefined here; the answer must still be that plenty of time is left.
  EXPECT_FALSE(tokens.needsRefresh(60, INT64_MIN));
}

TEST(OAuthTokensTest, KeepsItsStoredFormWithoutAnEmptyRefreshKey) {
  // Inside the raw string \" and \n are still JSON escapes, so the tokens hold a real quote and a
  // real line break, which encoded() has to escape again.
  const OAuthTokens with = parse(R"({"access_token":"A\"b","expires_in":5,"refresh_token":"R\n","scope":"s"})");
  EXPECT_EQ(R"({"expiresAt":1700000005,"scope":"s","accessToken":"A\"b","refreshToken":"R\u000a"})",
            textOf(with.encoded()));
  const OAuthTokens without = parse(R"({"access_token":"A","expires_in":5})");
  const std::string stored = textOf(without.encoded());
  EXPECT_EQ(std::string::npos, stored.find("refreshToken"));
  for (const OAuthTokens* tokens : {&with, &without}) {
    // The buffer from encoded() is a temporary that lives to the end of this full expression, long
    // enough for decoded() to read through its view.
    const auto back = OAuthTokens::decoded(tokens->encoded().view());
    ASSERT_TRUE(back);
    EXPECT_EQ(*tokens, *back);
    EXPECT_EQ(*tokens, tokens->copy());
  }
  EXPECT_FALSE(with == without);

  // The first three each lack one required member. An empty scope is a value and was accepted just
  // above, but a missing one is refused. The expiry must be a number here, though the wire form
  // takes a lifetime as text.
  const char* kRefused[] = {
      R"({"accessToken":"A","expiresAt":5})",
      R"({"accessToken":"A","scope":""})",
      R"({"scope":"","expiresAt":5})",
      R"({"accessToken":"A","scope":"","expiresAt":"5"})",
      "[1]",
      "nope",
  };
  for (const char* stored : kRefused) {
    SCOPED_TRACE(stored);
    EXPECT_FALSE(OAuthTokens::decoded(crypto::bytesOf(stored)));
  }
}

// A stored "refreshToken" of null is read as no refresh token at all; one
// of another kind than text or null is still refused.
TEST(OAuthTokensTest, ReadsAStoredNullRefreshTokenAsAbsent) {
  const auto stored = OAuthTokens::decoded(
      crypto::bytesOf(std::string_view(R"({"accessToken":"A","scope":"s","expiresAt":5,"refreshToken":null})")));
  ASSERT_TRUE(stored);
  EXPECT_EQ("A", textOf(stored->accessToken));
  EXPECT_FALSE(stored->refreshToken.has_value());
  EXPECT_EQ(5, stored->expiresAt);
  EXPECT_EQ("s", stored->scope);
  // Each text is spliced in without quotes, so decoded() meets a number, a boolean, a list and an
  // object.
  for (const char* refresh : {"5", "false", "[]", "{}"}) {
    SCOPED_TRACE(refresh);
    const std::string text =
        std::string(R"({"accessToken":"A","scope":"s","expiresAt":5,"refreshToken":)") + refresh + "}";
    EXPECT_FALSE(OAuthTokens::decoded(crypto::bytesOf(text)));
  }
}

}  // namespace
}  // namespace vellacort::phone
