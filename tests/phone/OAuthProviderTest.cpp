/*
 * Pins down the built-in sign-in providers and what is derived from them, without a server or a
 * client. The expected values are written out in full, so an edit to a provider's entry shows up
 * here as a difference to confirm. From the abilities a person chose, a provider derives the
 * scopes to ask for and the access rules and hosts to allow; from the scopes that were granted, it
 * works back to the abilities still lacking. Order matters throughout, because the lists are
 * compared element by element.
 */
#include "phone/OAuthProvider.hpp"

#include <gtest/gtest.h>

namespace vellacort::phone {
namespace {

using kit::AccessRule;
using Texts = std::vector<std::string>;

// The order is kept, so comparing the ids also checks the order in which the abilities were
// returned.
std::vector<std::string> idsOf(const std::vector<Ability>& abilities) {
  std::vector<std::string> out;
  for (const auto& ability : abilities) {
    out.push_back(ability.id);
  }
  return out;
}

TEST(OAuthProviderTest, ListsTheEightProvidersWithTheirGrantsAndEndpoints) {
  const struct {
    const char* id;
    const char* name;
    bool device;
    OAuthProvider::ClientAuth auth;
    Texts abilities;
  } kCases[] = {
      {"google",
       "Google",
       false,
       OAuthProvider::ClientAuth::form,
       {"mail.read", "mail.send", "mail.organize", "calendar", "drive"}},
      {"github",
       "GitHub",
       true,
       OAuthProvider::ClientAuth::form,
       {"repos.read", "repos.write", "repos.delete", "profile"}},
      {"microsoft",
       "Microsoft 365",
       false,
       OAuthProvider::ClientAuth::form,
       {"profile", "mail.read", "mail.send", "calendar", "files"}},
      {"dropbox", "Dropbox", false, OAuthProvider::ClientAuth::form, {"read", "write"}},
      {"gitlab", "GitLab", false, OAuthProvider::ClientAuth::form, {"read", "write"}},
      {"reddit", "Reddit", false, OAuthProvider::ClientAuth::basic, {"read", "post", "messages"}},
      {"spotify", "Spotify", false, OAuthProvider::ClientAuth::form, {"read", "write"}},
      {"discord", "Discord", false, OAuthProvider::ClientAuth::form, {"profile", "guilds", "connections"}},
  };
  // The loop indexes all() by the table's length, so a shorter list must stop the test here. The
  // rows have to stand in the same order as all().
  ASSERT_EQ(std::size(kCases), OAuthProvider::all().size());
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const auto& c = kCases[i];
    SCOPED_TRACE(c.id);
    const OAuthProvider& provider = OAuthProvider::all()[i];
    EXPECT_EQ(c.id, provider.id);
    // The addresses are compared, not the contents: a lookup must return the very entry held in
    // the list, not a copy.
    EXPECT_EQ(&provider, OAuthProvider::named(c.id));
    EXPECT_EQ(c.name, provider.name);
    EXPECT_EQ(c.device, provider.grant.isDevice());
    EXPECT_EQ(c.auth, provider.clientAuth);
    EXPECT_EQ(c.abilities, provider.allAbilities());
    EXPECT_TRUE(provider.authorizationURL.starts_with("https://"));
    EXPECT_TRUE(provider.tokenURL.starts_with("https://"));
  }
  // The lookup takes the id exactly as written. "Google" is the display name, and it fails where
  // "google" succeeds.
  EXPECT_EQ(nullptr, OAuthProvider::named("Google"));
  EXPECT_EQ(nullptr, OAuthProvider::named(""));
  EXPECT_EQ("https://github.com/login/device/code", OAuthProvider::github().grant.deviceURL);
  // The extra parentheses keep the macro from splitting its argument at the commas inside the
  // braces.
  EXPECT_EQ((std::map<std::string, std::string>{{"access_type", "offline"}, {"prompt", "consent"}}),
            OAuthProvider::google().authorizationExtras);
  EXPECT_EQ("https://login.microsoftonline.com/common/oauth2/v2.0/token", OAuthProvider::microsoft().tokenURL);
}

TEST(OAuthProviderTest, DerivesScopesOnceInTheProvidersOrder) {
  const std::string gmail = "https://www.googleapis.com/auth/gmail.modify";
  // Scopes follow the provider's own order, not the caller's, and each appears once. Asking GitHub
  // for profile, repos.write and repos.read puts the repository scopes first and the two user
  // scopes last. Gmail's send and read share one scope, so a single entry remains. Microsoft's two
  // base scopes lead even when nothing is chosen, and an id the provider does not know adds
  // nothing.
  const struct {
    const char* why;
    const OAuthProvider& provider;
    Texts ids;
    Texts scopes;
  } kCases[] = {
      {"no abilities on Microsoft", OAuthProvider::microsoft(), {}, {"offline_access", "User.Read"}},
      {"no abilities elsewhere", OAuthProvider::github(), {}, {}},
      {"a shared scope once", OAuthProvider::google(), {"mail.send", "mail.read"}, {gmail}},
      {"a base scope repeated", OAuthProvider::microsoft(), {"profile"}, {"offline_access", "User.Read"}},
      {"an unknown ability", OAuthProvider::microsoft(), {"unknown"}, {"offline_access", "User.Read"}},
      {"the provider's order",
       OAuthProvider::github(),
       {"profile", "repos.write", "repos.read"},
       {"repo", "read:org", "workflow", "read:user", "user:email"}},
      {"every GitHub scope",
       OAuthProvider::github(),
       OAuthProvider::github().allAbilities(),
       {"repo", "read:org", "workflow", "delete_repo", "read:user", "user:email"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.scopes, c.provider.scopes(c.ids));
  }
  // Calling scopes() without ids stands for all the provider's abilities, unlike an empty list,
  // which leaves only the base scopes.
  EXPECT_EQ((Texts{"offline_access", "User.Read", "Mail.Read", "Mail.Send", "Calendars.ReadWrite", "Files.ReadWrite"}),
            OAuthProvider::microsoft().scopes());
}

TEST(OAuthProviderTest, DerivesRulesAndHostsOfTheChosenAbilities) {
  const OAuthProvider& github = OAuthProvider::github();
  // The abilities are passed in reverse, yet the GET rule still comes first. Rules are not merged:
  // it stays beside the wider rule for the same host, although that one covers GET as well.
  EXPECT_EQ((std::vector<AccessRule>{{{"api.github.com"}, {"GET"}, {}},
                                     {{"api.github.com"}, {"GET", "POST", "PUT", "PATCH"}, {}},
                                     {{"uploads.github.com"}, {"POST"}, {}}}),
            github.rules({"repos.write", "repos.read"}));
  // An unknown ability must open nothing, so both lists come back empty instead of falling back to
  // everything the provider allows.
  EXPECT_TRUE(github.rules({"unknown"}).empty());
  EXPECT_TRUE(github.hosts({"unknown"}).empty());
  // Hosts come back in alphabetical order, each once. With all abilities included,
  // gmail.googleapis.com takes its place between docs and sheets instead of going to the end.
  EXPECT_EQ((Texts{"docs.googleapis.com", "sheets.googleapis.com", "www.googleapis.com"}),
            OAuthProvider::google().hosts({"drive"}));
  EXPECT_EQ((Texts{"docs.googleapis.com", "gmail.googleapis.com", "sheets.googleapis.com", "www.googleapis.com"}),
            OAuthProvider::google().hosts());
  const auto organize = OAuthProvider::google().rules({"mail.organize"});
  // The next line reads the second rule, so the count has to be settled first.
  ASSERT_EQ(2U, organize.size());
  EXPECT_EQ((Texts{"POST", "PATCH", "PUT", "DELETE"}), organize[1].methods);
  EXPECT_EQ(AccessRule::allMethods(), OAuthProvider::gitlab().rules({"write"})[0].methods);
}

TEST(OAuthProviderTest, FindsTheAbilitiesAProviderDidNotGrant) {
  // An ability counts as granted only when every scope it needs is named: "repo" alone leaves
  // GitHub's repos.read ungranted. An answer that names no scope, even one made of blanks and
  // commas, is taken as granting all that was asked. Spaces and commas both separate scopes.
  // Microsoft's base scopes are not required, so "Mail.Read" alone satisfies mail.read.
  const struct {
    const char* why;
    const OAuthProvider& provider;
    Texts ids;
    const char* granted;
    Texts ungranted;
  } kCases[] = {
      {"nothing named grants all", OAuthProvider::reddit(), {"read", "post"}, "", {}},
      {"only blanks and commas", OAuthProvider::reddit(), {"read", "post"}, " , ", {}},
      {"spaces", OAuthProvider::reddit(), {"read", "post"}, "identity read", {"post"}},
      {"commas", OAuthProvider::reddit(), {"read", "post"}, "identity,read,submit", {}},
      {"one scope of two", OAuthProvider::github(), {"repos.read"}, "repo", {"repos.read"}},
      {"provider order", OAuthProvider::reddit(), {"post", "read"}, "x", {"read", "post"}},
      {"base scopes do not count", OAuthProvider::microsoft(), {"mail.read"}, "Mail.Read", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.ungranted, idsOf(c.provider.ungranted(c.ids, c.granted)));
  }
}

TEST(OAuthProviderTest, FormsRedirectAddressesAndTheirSchemes) {
  // Google's redirect is built from the client id. The ending ".apps.googleusercontent.com" is
  // removed and the rest follows the reversed prefix, so "1234-abc" remains from the first id. An
  // id without that ending is used whole, which is why ".." leaves three dots in a row. The other
  // two providers shown ignore the id, even an empty one.
  const struct {
    const OAuthProvider& provider;
    const char* clientID;
    const char* redirect;
    const char* scheme;
  } kCases[] = {
      {OAuthProvider::github(), "Iv1.abc", "vellacort://oauth/", "vellacort"},
      {OAuthProvider::reddit(), "", "vellacort://oauth/", "vellacort"},
      {OAuthProvider::google(), "1234-abc.apps.googleusercontent.com",
       "com.googleusercontent.apps.1234-abc:/oauthredirect", "com.googleusercontent.apps.1234-abc"},
      {OAuthProvider::google(), "plain", "com.googleusercontent.apps.plain:/oauthredirect",
       "com.googleusercontent.apps.plain"},
      {OAuthProvider::google(), "..", "com.googleusercontent.apps...:/oauthredirect", "com.googleusercontent.apps..."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.clientID);
    EXPECT_EQ(c.redirect, c.provider.redirectURI(c.clientID));
    // The scheme has to equal the part of the redirect before its colon, since that is how the
    // callback finds its way back to the app.
    EXPECT_EQ(c.scheme, c.provider.callbackScheme(c.clientID));
  }
}

TEST(OAuthProviderTest, ATestMovesEveryEndpointToItsServer) {
  const OAuthProvider moved = OAuthProvider::github().testingAt("https://127.0.0.1:4443");
  EXPECT_EQ("https://127.0.0.1:4443/login/oauth/authorize", moved.authorizationURL);
  EXPECT_EQ("https://127.0.0.1:4443/login/oauth/access_token", moved.tokenURL);
  EXPECT_EQ("https://127.0.0.1:4443/login/device/code", moved.grant.deviceURL);
  EXPECT_EQ(OAuthProvider::github().abilities, moved.abilities);
  // The shared GitHub entry must be unchanged afterwards. If testingAt altered it in place, later
  // users in the same process would be sent to the test's server.
  EXPECT_EQ("https://github.com/login/oauth/access_token", OAuthProvider::github().tokenURL);
}

}  // namespace
}  // namespace vellacort::phone
