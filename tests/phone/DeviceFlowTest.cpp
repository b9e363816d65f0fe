/*
 * Drives the device sign-in of OAuthFlow from asking for a code, through reading single polls, to
 * the whole polling loop and its cancellation. The fixture's scripted forms stand for the network
 * and record what was posted, while the fake sleeper records the waits and is tied to the fake
 * clock, so minutes of polling take no real time. Flows made within one test share these objects,
 * so posts and waits add up across calls. Only the last cancellation case sleeps for real.
 */
#include <gtest/gtest.h>

#include <future>

#include "phone/OAuthError.hpp"
#include "phone/OAuthFlow.hpp"
#include "phone/URLError.hpp"
#include "platform/Cancellation.hpp"
#include "support/FakeClock.hpp"
#include "support/FakeSleeper.hpp"
#include "support/MacStandIn.hpp"
#include "support/ScriptedForms.hpp"
#include "support/SentenceOf.hpp"

namespace vellacort::phone {
namespace {

using test::textOf;
using testing::sentenceOf;

using std::chrono::seconds;
using test::ScriptedForms;

// The same sentence is expected whether the provider reports expired_token or the wait itself
// finds the lifetime used up.
constexpr const char* kExpired = "The code expired before it was entered. Start again.";
constexpr const char* kPending = R"({"error":"authorization_pending"})";
// Unlike a pending answer, this one also lengthens the interval, by five seconds each time in the
// polling test.
constexpr const char* kSlowDown = R"({"error":"slow_down"})";
constexpr const char* kTokens = R"({"access_token":"A","expires_in":28800,"scope":"repo"})";

class DeviceFlowTest : public ::testing::Test {
 protected:
  // Builds a new flow on each call over the same forms, clock and sleeper, so two calls in one
  // test leave two posts in forms_.
  OAuthFlow flow(const OAuthProvider& provider = OAuthProvider::github()) {
    return OAuthFlow(provider, "Iv1.client", forms_, clock_, sleeper_);
  }
  // The lifetime counts from the fake clock's present time, so a code made after an earlier wait
  // in the same test still gets its full lifetime.
  DeviceCode code(std::int64_t lifetime, std::int64_t interval) {
    DeviceCode made;
    // The blank is deliberate input for the form encoding: it must be posted as D%201.
    made.deviceCode = crypto::SecureBytes::fromText("D 1");
    made.userCode = "WDJB-MJHT";
    made.verificationURL = "https://github.com/login/device";
    made.expiresAt = clock_.nowSeconds() + lifetime;
    made.interval = interval;
    return made;
  }
  // script answers the polls in order with `bodies`; past the end it
  // answers with the last one.
  void script(std::vector<std::string> bodies) {
    forms_.answer([this, bodies = std::move(bodies)](const ScriptedForms::Post&) {
      // The counter belongs to the fixture and is not reset by a new script. With two bodies, the
      // calls pick indexes 0, 1, 1 and so on. The list must not be empty: size() - 1 would wrap
      // around and at() would throw.
      return bodies.at(std::min(answered_++, bodies.size() - 1));
    });
  }

  ScriptedForms forms_;
  service::FakeClock clock_;
  // Must stay declared after clock_, since members are initialised in order of declaration and
  // this one is built from the clock.
  testing::FakeSleeper sleeper_{clock_};
  std::size_t answered_ = 0;
};

TEST_F(DeviceFlowTest, AsksForADeviceCodeWithEveryScopeByDefault) {
  forms_.answer([](const ScriptedForms::Post&) {
    return R"({"device_code":"D","user_code":"U","verification_uri":"https://github.com/login/device",)"
           R"("expires_in":900,"interval":5})";
  });
  const DeviceCode made = flow().deviceCode(std::nullopt);
  EXPECT_EQ(clock_.nowSeconds() + 900, made.expiresAt);
  flow().deviceCode(std::vector<std::string>{"repo"});
  const auto posts = forms_.posts();
  ASSERT_EQ(2U, posts.size());
  EXPECT_EQ("https://github.com/login/device/code", posts[0].url);
  // With no scopes given, the provider's full list is sent, joined by blanks that are encoded as
  // %20, with each colon as %3A. An explicit list replaces it rather than adding to it.
  EXPECT_EQ("client_id=Iv1.client&scope=repo%20read%3Aorg%20workflow%20delete_repo%20read%3Auser%20user%3Aemail",
            posts[0].body);
  EXPECT_EQ("client_id=Iv1.client&scope=repo", posts[1].body);
}

TEST_F(DeviceFlowTest, RefusesAProviderOfTheCodeGrantWithoutSending) {
  EXPECT_EQ("Google does not use the device flow", sentenceOf<OAuthError>(OAuthError::Case::malformed, [&] {
              flow(OAuthProvider::google()).deviceCode(std::nullopt);
            }));
  // The refusal has to come before the request, not from the provider's answer.
  EXPECT_TRUE(forms_.posts().empty());
}

// A pending or slow_down error is an ordinary result, while the other textual errors in the table
// throw. An error member that is not text, such as 7, does not count as an error, so the tokens
// beside it are read.
TEST_F(DeviceFlowTest, ReadsEachPoll) {
  using Kind = DevicePoll::Kind;
  const struct {
    const char* body;
    // Empty when the poll must throw; failure then holds the expected sentence.
    std::optional<Kind> kind;
    const char* failure;
  } kCases[] = {
      {kPending, Kind::waiting, ""},
      {kSlowDown, Kind::slower, ""},
      {kTokens, Kind::tokens, ""},
      {R"({"error":7,"access_token":"A","expires_in":5})", Kind::tokens, ""},
      {R"({"error":"expired_token"})", std::nullopt, kExpired},
      {R"({"error":"access_denied"})", std::nullopt, "You declined the sign-in."},
      {R"({"error":"invalid_grant"})", std::nullopt, "your invalid_grant connection needs reconnecting"},
      {R"({"error":"incorrect_client_credentials"})", std::nullopt, "incorrect_client_credentials"},
      {"{}", std::nullopt, "the token answer carried no access token"},
      {"[]", std::nullopt, "the token answer was not JSON"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body);
    if (c.kind) {
      const DevicePoll poll = OAuthFlow::devicePoll(crypto::bytesOf(c.body), 1'700'000'000);
      EXPECT_EQ(c.kind, poll.kind);
      // Tokens must be present exactly when the kind says so, so a caller may rely on the kind
      // before reading them.
      EXPECT_EQ(poll.kind == Kind::tokens, poll.tokens.has_value());
    } else {
      EXPECT_EQ(c.failure,
                sentenceOf<OAuthError>([&] { (void)OAuthFlow::devicePoll(crypto::bytesOf(c.body), 1'700'000'000); }));
    }
  }
}

TEST_F(DeviceFlowTest, PollsOneIntervalApartUntilTheTokensCome) {
  script({kPending, kSlowDown, kSlowDown, kPending, kTokens});
  const OAuthTokens tokens = flow().waitForDevice(code(900, 5));
  EXPECT_EQ("A", textOf(tokens.accessToken));
  EXPECT_EQ("repo", tokens.scope);
  // Each wait comes before its poll, the first one included. The pending answer after 5 leaves 5;
  // the first slow_down makes it 10, the second 15; the next pending answer keeps 15, since a
  // slower pace is not undone.
  EXPECT_EQ((std::vector<std::chrono::milliseconds>{seconds(5), seconds(5), seconds(10), seconds(15), seconds(15)}),
            sleeper_.waits());
  const auto posts = forms_.posts();
  ASSERT_EQ(5U, posts.size());
  EXPECT_EQ("https://github.com/login/oauth/access_token", posts[0].url);
  EXPECT_EQ("client_id=Iv1.client&device_code=D%201&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code",
            posts[0].body);
}

TEST_F(DeviceFlowTest, EndsWhenTheCodeRunsOut) {
  // Spent before the first poll: nothing is sent.
  EXPECT_EQ(kExpired, sentenceOf<OAuthError>([&] { (void)flow().waitForDevice(code(0, 5)); }));
  // The code's expiry equals the present time here, so reaching that second already counts as
  // expired.
  EXPECT_TRUE(forms_.posts().empty());
  // Still pending at the last poll before the end.
  script({kPending});
  EXPECT_EQ(kExpired, sentenceOf<OAuthError>([&] { (void)flow().waitForDevice(code(12, 5)); }));
  EXPECT_EQ(3U, forms_.posts().size());
  // The lifetime is checked before a sleep begins. At 0, 5 and 10 seconds the 12 are not yet used
  // up, so the third poll goes out at 15, and the check after it ends the wait. The list also
  // shows that the spent code above did not sleep.
  EXPECT_EQ((std::vector<std::chrono::milliseconds>{seconds(5), seconds(5), seconds(5)}), sleeper_.waits());
}

TEST_F(DeviceFlowTest, EndsAtTheFirstFailedPoll) {
  script({kPending, R"({"error":"access_denied"})"});
  EXPECT_EQ("You declined the sign-in.", sentenceOf<OAuthError>([&] { (void)flow().waitForDevice(code(900, 1)); }));
  EXPECT_EQ(2U, forms_.posts().size());
  // The return type is spelled out because the body only throws and would otherwise be deduced as
  // void. A transport failure must reach the caller as a URLError, not reworded as an OAuthError.
  forms_.answer(
      [](const ScriptedForms::Post&) -> std::string { throw URLError(URLError::networkConnectionLost, "x"); });
  EXPECT_THROW(flow().waitForDevice(code(900, 1)), URLError);
}

// cancelledBy runs the wait for `made` under `cancellation` and gives the
// URLError code it ended with, or -1 when it gave tokens.
int cancelledBy(const OAuthFlow& flow, const DeviceCode& made, platform::Cancellation& cancellation) {
  try {
    flow.waitForDevice(made, cancellation);
    return -1;
  } catch (const URLError& e) {
    // Only URLError is caught. An OAuthError, such as an expired code, escapes and fails the test
    // instead of passing for a cancel.
    return e.code();
  }
}

// A cancelled device sign-in ends at once with the cancelled outcome:
// before it starts nothing is sent, during a request no further poll
// follows, and during a sleep the sleep ends.
TEST_F(DeviceFlowTest, ACancelEndsTheWaitAtOnce) {
  {
    platform::Cancellation cancellation;
    cancellation.cancel();
    EXPECT_EQ(URLError::cancelled, cancelledBy(flow(), code(900, 5), cancellation));
    EXPECT_TRUE(forms_.posts().empty());
    EXPECT_TRUE(sleeper_.waits().empty());
  }
  {
    platform::Cancellation cancellation;
    forms_.answer([&](const ScriptedForms::Post&) {
      // The cancel arrives while the second post is being answered. That answer is still pending,
      // so without the cancel check a third sleep and poll would follow.
      if (++answered_ == 2) {
        cancellation.cancel();
      }
      return std::string(kPending);
    });
    EXPECT_EQ(URLError::cancelled, cancelledBy(flow(), code(900, 5), cancellation));
    EXPECT_EQ(2U, forms_.posts().size());
    EXPECT_EQ(2U, sleeper_.waits().size());
  }
  {
    // The real sleeper, an interval of ten minutes: only a cancel that
    // wakes the sleep lets this wait end before the test's own time-out.
    platform::Cancellation cancellation;
    // Also replaces the previous answer function, which refers to the cancellation of the block
    // above that no longer exists.
    script({kPending});
    const OAuthFlow real(OAuthProvider::github(), "Iv1.client", forms_, clock_, platform::Sleeper::system());
    // The wait runs on its own thread so that this one can cancel it. The future is declared last
    // and therefore destroyed first, which joins the thread before the flow and the cancellation
    // it refers to go away.
    auto waited = std::async(std::launch::async, [&] { return cancelledBy(real, code(3600, 600), cancellation); });
    // May land before the wait has begun or during its first sleep; the outcome must be the same.
    cancellation.cancel();
    EXPECT_EQ(URLError::cancelled, waited.get());
    // Still the two posts of the block before: this wait ended without sending one.
    EXPECT_EQ(2U, forms_.posts().size());
  }
}

}  // namespace
}  // namespace vellacort::phone
