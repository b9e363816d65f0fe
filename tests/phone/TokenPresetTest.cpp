/*
 * Checks the table of token presets that the phone offers, and the steps that turn what a person
 * types into access rules and a credential value. The site text is cleaned first, then joined to a
 * preset's hosts, so rules and hosts come out the same for a bare name and a pasted address. The
 * pasted token is trimmed and, for jira, joined with the email. The tests share no state; the
 * presets are compared by address as well as by content.
 */
#include "phone/TokenPreset.hpp"

#include <gtest/gtest.h>

#include "kit/Base64.hpp"
#include "support/MacStandIn.hpp"

namespace vellacort::phone {
namespace {

using test::textOf;

using kit::AccessRule;
using Ids = std::vector<std::string>;

TEST(TokenPresetTest, ListsTheSevenPresetsByTheirIds) {
  const std::vector<std::string> ids = {"jira", "slack", "notion", "linear", "stripe", "cloudflare", "vercel"};
  ASSERT_EQ(ids.size(), TokenPreset::all().size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(ids[i]);
    const TokenPreset& preset = TokenPreset::all()[i];
    EXPECT_EQ(ids[i], preset.id);
    // Compares addresses, so a lookup has to return the entry in the shared table and not a copy
    // of it.
    EXPECT_EQ(&TokenPreset::all()[i], TokenPreset::named(ids[i]));
    EXPECT_TRUE(preset.tokenPage.starts_with("https://")) << preset.tokenPage;
    // Linear has one ability, and the other presets have two with read first; slack names its
    // second one post instead of write.
    const Ids expected = preset.id == "linear" ? Ids{"all"} : Ids{"read", preset.id == "slack" ? "post" : "write"};
    EXPECT_EQ(expected, preset.allAbilities());
    EXPECT_EQ(preset.id == "jira", preset.emailLabel.has_value());
    EXPECT_EQ(preset.id == "jira", preset.host.perSite);
    for (const auto& ability : preset.abilities) {
      EXPECT_TRUE(ability.scopes.empty());
      for (const auto& rule : ability.rules) {
        EXPECT_EQ(1U, rule.hosts.size());
      }
    }
  }
  EXPECT_EQ(nullptr, TokenPreset::named("Jira"));
  EXPECT_EQ(nullptr, TokenPreset::named("github"));
  EXPECT_EQ("basic", TokenPreset::jira().kind);
  EXPECT_EQ("api_key", TokenPreset::linear().kind);
  EXPECT_EQ("bearer", TokenPreset::vercel().kind);
  EXPECT_EQ(
      "Create an app, add the user scopes you want under OAuth & Permissions, install it to your workspace, and copy "
      "the User OAuth Token \u2014 it starts with xoxp-.",
      TokenPreset::slack().instruction);
}

TEST(TokenPresetTest, CleansWhatAPersonTypesForASite) {
  // A site is reduced to its first name: schemes are stripped even when doubled, leading slashes
  // and dots are skipped, and case is folded. Text made of slashes alone has no name to take and
  // comes back unchanged, while a scheme alone leaves an empty site.
  const struct {
    const char* typed;
    const char* site;
  } kCases[] = {
      {"acme", "acme"},
      {"  ACME\n", "acme"},
      {"acme.atlassian.net", "acme"},
      {"https://Acme.Atlassian.net/jira/software/projects", "acme"},
      {"http://acme.atlassian.net", "acme"},
      {"https://http://acme", "acme"},
      {"/acme/x", "acme"},
      {".acme.net", "acme"},
      {"", ""},
      {"   ", ""},
      {"https://", ""},
      {"///", "///"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(c.site, TokenPreset::cleanSite(c.typed));
  }
}

TEST(TokenPresetTest, MakesRulesForTheChosenAbilitiesOnTheSite) {
  const TokenPreset& jira = TokenPreset::jira();
  const std::vector<AccessRule> read = {
      {{"acme.atlassian.net"}, {"GET"}, {"/rest/api/3/", "/rest/agile/1.0/"}},
      {{"acme.atlassian.net"}, {"POST"}, {"/rest/api/3/search"}},
  };
  const AccessRule write = {{"acme.atlassian.net"}, AccessRule::allMethods(), {"/rest/api/3/", "/rest/agile/1.0/"}};
  EXPECT_EQ(read, jira.rules({"read"}, "acme"));
  EXPECT_EQ(read, jira.rules({"read"}, "https://ACME.atlassian.net/browse/X-1"));
  // Rules follow the preset's own order and a repeated ability counts once, so write, read, read
  // gives the two read rules and then the write rule.
  EXPECT_EQ((std::vector<AccessRule>{read[0], read[1], write}), jira.rules({"write", "read", "read"}, "acme"));
  EXPECT_EQ((Ids{"acme.atlassian.net"}), jira.hosts({"read", "write"}, "acme"));
  // A blank site cleans to nothing, which leaves the bare suffix with its leading dot as the host.
  EXPECT_EQ((Ids{".atlassian.net"}), jira.hosts({"read"}, "  "));
  EXPECT_TRUE(jira.rules({}, "acme").empty());
  EXPECT_TRUE(jira.hosts({"post"}, "acme").empty());

  // The site has no effect on a preset whose host is fixed, and post before read still yields the
  // read rule first.
  const auto slack = TokenPreset::slack().rules({"post", "read"}, "ignored");
  ASSERT_EQ(2U, slack.size());
  EXPECT_EQ((AccessRule{{"slack.com"}, {"GET"}, {"/api/"}}), slack[0]);
  EXPECT_EQ((std::vector<std::string>{"POST"}), slack[1].methods);
  EXPECT_EQ((Ids{"api.vercel.com"}), TokenPreset::vercel().hosts({"read", "write"}, ""));
  EXPECT_TRUE(TokenPreset::vercel().rules({"write"}, "")[0].paths.empty());
}

TEST(TokenPresetTest, TurnsWhatWasPastedIntoTheCredentialValue) {
  // The email is ignored by presets that don't ask for one; only the blanks around the token are
  // removed.
  EXPECT_EQ("sk_live_1", textOf(TokenPreset::stripe().value("  sk_live_1\n", "ana@example.com")));
  EXPECT_EQ("lin_api_2", textOf(TokenPreset::linear().value("\tlin_api_2 ", "")));
  EXPECT_EQ(kit::Base64::encode(crypto::bytesOf("ana@example.com:tok")),
            textOf(TokenPreset::jira().value(" tok \n", "  ana@example.com ")));
  // The colon stays when the email is empty, so the encoded text is ":tok" and not "tok".
  EXPECT_EQ(kit::Base64::encode(crypto::bytesOf(":tok")), textOf(TokenPreset::jira().value("tok", "")));
}

}  // namespace
}  // namespace vellacort::phone
