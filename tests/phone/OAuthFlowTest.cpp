/*
 * Drives OAuthFlow with scripted form answers in place of a network, so that the exact addresses
 * and form bodies it produces can be compared as text. The tests follow a sign-in through its
 * steps: building the authorization address, reading the code from the callback, encoding the
 * form, exchanging the code and refreshing the tokens. The fixture's flow() ties a chosen provider
 * to one shared set of scripted forms, clock and sleeper. A test that expects a post sets the
 * scripted answer first, since the flow asks for it during the call, and can read the recorded
 * posts afterwards.
 */
#include "phone/OAuthFlow.hpp"

#include <gtest/gtest.h>

#include "kit/Base64.hpp"
#include "phone/OAuthError.hpp"
#include "phone/Percent.hpp"
#include "phone/URLError.hpp"
#include "support/FakeClock.hpp"
#include "support/FakeSleeper.hpp"
#include "support/MacStandIn.hpp"
#include "support/ScriptedForms.hpp"
#include "support/SentenceOf.hpp"

namespace vellacort::phone {
namespace {

using test::textOf;
using testing::sentenceOf;

using test::ScriptedForms;
using Names = std::vector<std::string>;

// items gives a URL's query items, decoded, in order.
std::vector<std::pair<std::string, std::string>> items(const std::string& url) {
  // Without a '?', find gives npos, and adding 1 wraps it to 0, so the whole address is parsed as
  // a query. A query that cannot be decoded gives an empty list, which a test sees as missing
  // names.
  return Percent::queryItems(url.substr(url.find('?') + 1))
      .value_or(std::vector<std::pair<std::string, std::string>>{});
}

// queryNames gives the names of a URL's query items, in order.
Names queryNames(const std::string& url) {
  // Repeated names are kept, so comparing the list also catches a parameter that was added twice.
  Names names;
  for (const auto& [name, value] : items(url)) {
    names.push_back(name);
  }
  return names;
}

// A missing item gives "(none)" and an item without a value gives an empty text, so the two can be
// told apart. The first of several equal names wins.
std::string queryValue(const std::string& url, const std::string& name) {
  for (const auto& [key, value] : items(url)) {
    if (key == name) {
      return value;
    }
  }
  return "(none)";
}

// The key is compared exactly, so the name must be spelled as the flow writes it, in lower case.
std::string headerOf(const ScriptedForms::Post& post, const std::string& name) {
  for (const auto& [key, value] : post.headers) {
    if (key == name) {
      return value;
    }
  }
  return "(none)";
}

// The flow is handed these members at each call, so flows built by one test share the same
// recorded posts and the same time. clock_ must stay declared before sleeper_, which is built from
// it.
class OAuthFlowTest : public ::testing::Test {
 protected:
  OAuthFlow flow(const OAuthProvider& provider, const std::string& clientID = "client-1") {
    return OAuthFlow(provider, clientID, forms_, clock_, sleeper_);
  }

  ScriptedForms forms_;
  service::FakeClock clock_;
  testing::FakeSleeper sleeper_{clock_};
  // This is the sample verifier of RFC 7636. Its S256 challenge is the one expected in the
  // authorization address, so changing either value means changing both.
  const crypto::SecureBytes verifier_ = crypto::SecureBytes::fromText("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
};

TEST_F(OAuthFlowTest, BuildsTheAuthorizationURLInItsOrder) {
  // Every provider must produce these seven names in this order. The provider's own extras may
  // only follow them.
  const Names kFirst = {"response_type", "client_id",      "redirect_uri",         "scope",
                        "state",         "code_challenge", "code_challenge_method"};
  const struct {
    const OAuthProvider& provider;
    Names extras;
  } kCases[] = {
      {OAuthProvider::microsoft(), {}},
      {OAuthProvider::google(), {"access_type", "prompt"}},
      {OAuthProvider::dropbox(), {"token_access_type"}},
      {OAuthProvider::reddit(), {"duration"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.provider.id);
    // The state holds a space and an ampersand on purpose. Left unescaped, the ampersand would
    // split the item in two and add a stray name "x" to the list.
    const std::string url = flow(c.provider).authorizationURL("st 1&x", verifier_.view(), std::nullopt);
    Names expected = kFirst;
    expected.insert(expected.end(), c.extras.begin(), c.extras.end());
    EXPECT_EQ(expected, queryNames(url));
    EXPECT_TRUE(url.starts_with(c.provider.authorizationURL + "?response_type=code&client_id=client-1&"));
    EXPECT_EQ("st 1&x", queryValue(url, "state"));
    EXPECT_EQ(c.provider.redirectURI("client-1"), queryValue(url, "redirect_uri"));
    EXPECT_EQ("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM", queryValue(url, "code_challenge"));
    EXPECT_EQ("S256", queryValue(url, "code_challenge_method"));
  }
  // The empty braces make an empty optional, meaning no choice of scopes, and the provider's full
  // list is used. A list that is given is taken as it stands: {"x"} yields just "x", without the
  // base scopes, and an empty list still yields a scope item with no value.
  const std::string microsoft = flow(OAuthProvider::microsoft()).authorizationURL("s", verifier_.view(), {});
  EXPECT_EQ("offline_access User.Read Mail.Read Mail.Send Calendars.ReadWrite Files.ReadWrite",
            queryValue(microsoft, "scope"));
  // The separating space must be written as %20, not as a plus sign.
  EXPECT_NE(std::string::npos, microsoft.find("scope=offline_access%20User.Read%20"));
  const std::string given = flow(OAuthProvider::microsoft()).authorizationURL("s", verifier_.view(), Names{"x"});
  EXPECT_EQ("x", queryValue(given, "scope"));
  const std::string none = flow(OAuthProvider::microsoft()).authorizationURL("s", verifier_.view(), Names{});
  EXPECT_NE(std::string::npos, none.find("&scope=&"));
  EXPECT_EQ(std::string::npos, none.find(' '));
}

TEST_F(OAuthFlowTest, ReadsTheCodeOnlyFromThisAttemptsRedirect) {
  using Case = OAuthError::Case;
  // The rows fix the order of the checks. The state comes first: an error with state s2 is
  // reported as a foreign callback, not as a denial. Next comes the error, which wins even when a
  // code is present, and last the code, where an empty one counts as missing. A state given twice
  // is refused even if both match, and so is a query that cannot be decoded. A plus sign stays a
  // plus, and a fragment is cut off.
  const struct {
    const char* url;
    std::optional<Case> which;
    const char* outcome;  // the code, or the error's description
  } kCases[] = {
      {"vellacort://oauth/?code=c%2F1&state=s1", std::nullopt, "c/1"},
      {"vellacort://oauth/?state=s1&code=c+1#frag", std::nullopt, "c+1"},
      {"vellacort://oauth/?code=c1&state=s2", Case::malformed, "the callback is not this attempt's"},
      {"vellacort://oauth/?code=c1", Case::malformed, "the callback is not this attempt's"},
      {"vellacort://oauth/", Case::malformed, "the callback is not this attempt's"},
      {"vellacort://oauth/?", Case::malformed, "the callback is not this attempt's"},
      {"vellacort://oauth/?error=access_denied&state=s2", Case::malformed, "the callback is not this attempt's"},
      {"vellacort://oauth/?code=c1&state=s1&state=s1", Case::malformed, "the callback is not this attempt's"},
      {"vellacort://oauth/?code=%zz&state=s1", Case::malformed, "the callback is not this attempt's"},
      {"vellacort://oauth/?state=s1&error=access_denied&code=c1", Case::denied, "access_denied"},
      {"vellacort://oauth/?state=s1&error=x&error_description=Not%20now", Case::denied, "Not now"},
      {"vellacort://oauth/?state=s1&code=", Case::malformed, "the callback carried no code"},
      {"vellacort://oauth/?state=s1", Case::malformed, "the callback carried no code"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    if (c.which) {
      EXPECT_EQ(c.outcome, sentenceOf<OAuthError>(*c.which, [&] { (void)OAuthFlow::code(c.url, "s1"); }));
    } else {
      EXPECT_EQ(c.outcome, textOf(OAuthFlow::code(c.url, "s1")));
    }
  }
}

TEST_F(OAuthFlowTest, EncodesEveryFormCharacter) {
  // The fields go in as b, a and come out as a, b: the form is sorted by name, which is why whole
  // bodies can be compared in these tests.
  OAuthFlow::Form form;
  form.emplace("b", crypto::SecureBytes::fromText("x y"));
  form.emplace("a", crypto::SecureBytes::fromText("1+2"));
  EXPECT_EQ("a=1%2B2&b=x%20y", textOf(OAuthFlow::encode(form)));
  // Names are escaped like values, otherwise "c&d=e" would read as two fields. The accented letter
  // becomes its two UTF-8 bytes, %C3%A9, while ~ . _ - pass unchanged. An empty value keeps its
  // equals sign.
  OAuthFlow::Form hostile;
  hostile.emplace("c&d=e", crypto::SecureBytes::fromText("&=%\r\n\u00E9~._-"));
  hostile.emplace("empty", crypto::SecureBytes());
  EXPECT_EQ("c%26d%3De=%26%3D%25%0D%0A%C3%A9~._-&empty=", textOf(OAuthFlow::encode(hostile)));
  EXPECT_EQ("", textOf(OAuthFlow::encode({})));
}

TEST_F(OAuthFlowTest, ExchangesACodeAndRefreshesWithTheProvidersClientAuth) {
  forms_.answer(
      [](const ScriptedForms::Post&) { return R"({"access_token":"A","expires_in":60,"refresh_token":"R"})"; });
  const OAuthTokens tokens = flow(OAuthProvider::google()).exchange(crypto::bytesOf("c&1"), verifier_.view());
  EXPECT_EQ("A", textOf(tokens.accessToken));
  EXPECT_EQ(clock_.nowSeconds() + 60, tokens.expiresAt);

  // The new answer leaves out the refresh token, so R must survive from the first exchange. The
  // script stays in place for the Reddit refresh too.
  forms_.answer([](const ScriptedForms::Post&) { return R"({"access_token":"B","expires_in":60})"; });
  const OAuthTokens renewed = flow(OAuthProvider::google()).refresh(tokens);
  EXPECT_EQ("B", textOf(renewed.accessToken));
  EXPECT_EQ("R", textOf(*renewed.refreshToken));
  flow(OAuthProvider::reddit()).refresh(tokens);

  const auto posts = forms_.posts();
  ASSERT_EQ(3U, posts.size());
  EXPECT_EQ("https://oauth2.googleapis.com/token", posts[0].url);
  EXPECT_EQ(
      "client_id=client-1&code=c%261&code_verifier=dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"
      "&grant_type=authorization_code&redirect_uri=com.googleusercontent.apps.client-1%3A%2Foauthredirect",
      posts[0].body);
  EXPECT_EQ("application/json", headerOf(posts[0], "accept"));
  EXPECT_EQ("(none)", headerOf(posts[0], "authorization"));
  EXPECT_EQ(60, posts[0].timeout);
  EXPECT_EQ("client_id=client-1&grant_type=refresh_token&refresh_token=R", posts[1].body);
  // Reddit names the client in a Basic header, never in the form.
  EXPECT_EQ("grant_type=refresh_token&refresh_token=R", posts[2].body);
  // Basic credentials are a user and a password joined by a colon. This client has no password, so
  // the colon must still be there with nothing after it.
  EXPECT_EQ("Basic " + kit::Base64::encode(crypto::bytesOf("client-1:")), headerOf(posts[2], "authorization"));
  EXPECT_EQ("https://www.reddit.com/api/v1/access_token", posts[2].url);
}

TEST_F(OAuthFlowTest, RefusesToRefreshWithoutARefreshTokenAndSendsNothing) {
  // The first round leaves the refresh token unset and the second sets it to an empty one. Both
  // must be refused in the same way, and before anything is posted.
  for (const bool empty : {false, true}) {
    OAuthTokens tokens;
    tokens.accessToken = crypto::SecureBytes::fromText("A");
    if (empty) {
      tokens.refreshToken = crypto::SecureBytes();
    }
    EXPECT_EQ("your no refresh token was issued connection needs reconnecting",
              sentenceOf<OAuthError>(OAuthError::Case::needsReconnect,
                                     [&] { flow(OAuthProvider::google()).refresh(tokens); }));
  }
  EXPECT_TRUE(forms_.posts().empty());
}

TEST_F(OAuthFlowTest, PassesTransportFailuresOnUnchanged) {
  // The return type has to be written out: the body only throws, so the compiler would otherwise
  // deduce void. The flow must let the URLError through with its code, not turn it into an
  // OAuthError.
  forms_.answer(
      [](const ScriptedForms::Post&) -> std::string { throw URLError(URLError::timedOut, "Timeout was reached"); });
  sentenceOf<URLError>(URLError::timedOut,
                       [&] { (void)flow(OAuthProvider::gitlab()).exchange(crypto::bytesOf("c"), verifier_.view()); });
}

}  // namespace
}  // namespace vellacort::phone
