/*
 * Pins the wording that Failures::of gives to the errors of requests, signing, transport, cloud
 * and OAuth, and to an exception it has no special words for. A Failure carries a sentence to
 * show, a detail that keeps the error's own text, and a flag for cancellation. Most tests are
 * tables that convert one error per row and compare these parts, so a change of wording must be
 * made in the table too. In these tables only a signing error sets the flag.
 */
#include "phone/Failures.hpp"

#include <gtest/gtest.h>

#include "kit/CloudError.hpp"
#include "phone/OAuthError.hpp"

namespace vellacort::phone {
namespace {

// Text from the daemon is tidied into a sentence: surrounding white space goes, the first letter
// is capitalised even when it is not ASCII, and a period is added unless one is there. Text that
// is empty or blank gives a fixed sentence instead. A malformed request does not show its reason
// in the sentence at all.
TEST(FailuresTest, WordsEveryRequestError) {
  const struct {
    RequestError error;
    const char* sentence;
  } kCases[] = {
      {RequestError::malformed("x"), "The daemon sent a request this app cannot read."},
      {RequestError::daemon("  no phone is paired with this computer\n"), "No phone is paired with this computer."},
      {RequestError::daemon("already said."), "Already said."},
      {RequestError::daemon("are you sure?"), "Are you sure?."},
      {RequestError::daemon(""), "The daemon refused."},
      {RequestError::daemon(" \n\t"), "The daemon refused."},
      {RequestError::daemon("\u00e9t\u00e9 refus\u00e9"), "\u00c9t\u00e9 refus\u00e9."},
      {RequestError::unreachable("the computer is asleep"), "The computer is asleep."},
      {RequestError::notCanonical(), "This request was rewritten on the way here. Nothing was signed."},
      {RequestError::digestMismatch(), "The daemon's digest is not the one these bytes hash to. Nothing was signed."},
      {RequestError::notFromMyDaemon(),
       "This request is not signed by the computer this phone paired with. Nothing was signed."},
      {RequestError::expired(), "This request has expired."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.error.what());
    const Failure failure = Failures::of(c.error);
    EXPECT_EQ(c.sentence, failure.sentence);
    // The detail keeps the error's full text, untidied, so a reason left out of the sentence is
    // not lost.
    EXPECT_EQ(c.error.what(), failure.detail);
    EXPECT_FALSE(failure.isCancellation);
  }
  // The two kinds differ for a caller deciding whether to try again: an unreachable computer is
  // transient, a refusal by the daemon is not.
  EXPECT_TRUE(RequestError::unreachable("x").isTransient());
  EXPECT_FALSE(RequestError::daemon("x").isTransient());
  // what() puts the kind in front of the reason, and the detail above inherits that prefix.
  EXPECT_STREQ("malformed request: x", RequestError::malformed("x").what());
}

// A cancelled signing is recognised from the error's text alone: -2, -128, or the word cancel in
// any mix of upper and lower case. "UsErCaNcEl" and "canceled" both match. Other signing texts,
// and the other kinds of signer error in the table, count as failures with a fixed sentence for
// their kind.
TEST(FailuresTest, TellsACancelledSigningFromAFailedOne) {
  const struct {
    SignerError error;
    // Empty for a cancelled signing, which leaves nothing to show to the person who cancelled.
    const char* sentence;
    bool cancelled;
  } kCases[] = {
      {SignerError::sign("error -2 from the check"), "", true},
      {SignerError::sign("LAError -128"), "", true},
      {SignerError::sign("UsErCaNcEl"), "", true},
      {SignerError::sign("the person canceled"), "", true},
      {SignerError::sign("code -25"), "", true},  // a containment test: "-2" inside a longer number
      {SignerError::sign("the face did not match"), "Face ID did not pass, so nothing was signed.", false},
      {SignerError::accessControl("x"), "This phone refused to make a key that only Face ID can use.", false},
      {SignerError::create("x"), "Could not create a key on this phone.", false},
      {SignerError::restore("no post-quantum key stored"),
       "Could not open this phone's key. Changing the enrolled faces destroys it \u2014 pair again.", false},
      {SignerError::noEnclave(), "This phone has no Secure Enclave, so it cannot sign approvals.", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.error.what());
    const Failure failure = Failures::of(c.error);
    EXPECT_EQ(c.sentence, failure.sentence);
    EXPECT_EQ(c.cancelled, failure.isCancellation);
    // The detail is filled in for a cancelled signing as well, although its sentence is empty.
    EXPECT_EQ(c.error.what(), failure.detail);
  }
  // These texts are compared on their own because the tables only check that the detail equals
  // what(), which would still hold if the prefix changed.
  EXPECT_STREQ("could not sign: the face did not match", SignerError::sign("the face did not match").what());
  EXPECT_STREQ("could not open the key: the post-quantum key blob is unreadable",
               SignerError::restore("the post-quantum key blob is unreadable").what());
  EXPECT_STREQ("this device has no Secure Enclave \u2014 approvals cannot be signed here",
               SignerError::noEnclave().what());
}

// The sentence depends on the code alone; two pairs of codes share one, as a lost connection and
// no connection do. The transport's own words reach only the detail.
TEST(FailuresTest, WordsEveryFailedExchange) {
  const struct {
    URLError::Code code;
    const char* sentence;
  } kCases[] = {
      {URLError::secureConnectionRequired,
       "iOS will not allow plain http to that address. Use the computer's local network address."},
      {URLError::cannotFindHost, "Nothing on the network answers to that name."},
      {URLError::cannotConnectToHost, "Nothing is listening there. The daemon is probably not running."},
      {URLError::timedOut, "The daemon did not answer. This phone is most likely on the wrong network."},
      {URLError::networkConnectionLost, "This phone is off the network."},
      {URLError::notConnectedToInternet, "This phone is off the network."},
      {URLError::badURL, "That is not an address this phone can use."},
      {URLError::unsupportedURL, "That is not an address this phone can use."},
      {URLError::cancelled, "The request was cancelled."},
      {URLError::unknown, "Could not reach the daemon."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code);
    const Failure failure = Failures::of(URLError(c.code, "the transport's own words"));
    EXPECT_EQ(c.sentence, failure.sentence);
    EXPECT_EQ("the transport's own words", failure.detail);
    // This holds for URLError::cancelled too: it gets a sentence of its own and is not flagged,
    // unlike a cancelled signing.
    EXPECT_FALSE(failure.isCancellation);
  }
}

// An unavailable cloud gets a fixed opening followed by the reason, tidied like the daemon's text:
// " no account is signed in\n" becomes "No account is signed in." A refusal shows its tidied
// reason alone.
TEST(FailuresTest, WordsCloudAndUnknownErrors) {
  EXPECT_EQ("The cloud folder is not reachable from this phone right now. No account is signed in.",
            Failures::of(kit::CloudError::unavailable(" no account is signed in\n")).sentence);
  EXPECT_EQ("Quota exceeded.", Failures::of(kit::CloudError::refused("quota exceeded")).sentence);
  // An exception of no known kind gets a general sentence, and its own text is kept in the detail
  // only.
  const Failure other = Failures::of(std::runtime_error("disk on fire"));
  // Compares the whole Failure at once: sentence, detail, then the cancellation flag.
  EXPECT_EQ((Failure{"Something went wrong.", "disk on fire", false}), other);
}

// The description is tidied but not translated, so a bare code such as access_denied is shown as
// "Access_denied." needsReconnect sets its argument inside a sentence of its own, which is why the
// text passed there appears between "Your" and "connection".
TEST(FailuresTest, WordsOAuthErrorsByTheirDescription) {
  const struct {
    OAuthError error;
    const char* sentence;
  } kCases[] = {
      {OAuthError::denied("You declined the sign-in."), "You declined the sign-in."},
      {OAuthError::denied("access_denied"), "Access_denied."},
      {OAuthError::malformed("the callback carried no code"), "The callback carried no code."},
      {OAuthError::provider("  invalid_client \n"), "Invalid_client."},
      {OAuthError::needsReconnect("no refresh token was issued"),
       "Your no refresh token was issued connection needs reconnecting."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.error.what());
    const Failure failure = Failures::of(c.error);
    EXPECT_EQ(c.sentence, failure.sentence);
    // The detail is compared with description() here, where the request and signing tables use
    // what().
    EXPECT_EQ(c.error.description(), failure.detail);
    EXPECT_FALSE(failure.isCancellation);
  }
}

}  // namespace
}  // namespace vellacort::phone
