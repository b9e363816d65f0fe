// Implementation details: the host names are the services' public hosts
// for each role; the paths, methods and texts are the catalogue's own.
#include "phone/TokenPreset.hpp"

#include "crypto/Ascii.hpp"
#include "kit/Base64.hpp"
#include "kit/Text.hpp"

namespace vellacort::phone {
namespace {

using kit::AccessRule;

// The services' hosts, by role.
constexpr const char* kAtlassianAccount = "id.atlassian.com";
// The leading dot belongs to the suffix, because rules joins the cleaned site name and the suffix
// with nothing in between.
constexpr const char* kAtlassianCloudSuffix = ".atlassian.net";
// Only the token page uses this host; Slack's Web API answers under slack.com/api/, so the access
// rules name the bare domain below.
constexpr const char* kSlackDeveloper = "api.slack.com";
constexpr const char* kSlackWebAPI = "slack.com";
constexpr const char* kSlackUserTokenPrefix = "xoxp-";
// From here the hosts come in pairs: the web host goes into tokenPage, the API host into the
// access rules.
constexpr const char* kNotionWeb = "www.notion.so";
constexpr const char* kNotionAPI = "api.notion.com";
constexpr const char* kLinearWeb = "linear.app";
constexpr const char* kLinearAPI = "api.linear.app";
constexpr const char* kStripeDashboard = "dashboard.stripe.com";
constexpr const char* kStripeAPI = "api.stripe.com";
constexpr const char* kCloudflareDashboard = "dash.cloudflare.com";
constexpr const char* kCloudflareAPI = "api.cloudflare.com";
constexpr const char* kVercelWeb = "vercel.com";
constexpr const char* kVercelAPI = "api.vercel.com";

// The arguments fill the aggregate by position, in the order TokenPreset declares its members. The
// first six are all strings, so two of them swapped would still compile.
TokenPreset make(std::string id, std::string name, std::string symbol, std::string tokenPage, std::string instruction,
                 std::string kind, std::optional<std::string> emailLabel, TokenPreset::Host host,
                 std::vector<Ability> abilities) {
  return {std::move(id),   std::move(name),       std::move(symbol), std::move(tokenPage), std::move(instruction),
          std::move(kind), std::move(emailLabel), std::move(host),   std::move(abilities)};
}

}  // namespace

// The read bundle allows a POST beside GET because Jira's issue search can take its query in a
// request body. The "{site}" hosts stay as they are in this shared preset; rules fills them in on
// a copy.
const TokenPreset& TokenPreset::jira() {
  static const TokenPreset preset = make(
      "jira", "Jira", "checklist", Ability::https(kAtlassianAccount, "/manage-profile/security/api-tokens"),
      "Create an API token and copy it. Jira also needs the email of your Atlassian account and the name of your site.",
      "basic", "Atlassian email", Host::site(kAtlassianCloudSuffix, "Site"),
      {{"read",
        "Read issues and boards",
        "Search and read projects, issues, boards and sprints.",
        {},
        {Ability::rule({"{site}"}, {"GET"}, {"/rest/api/3/", "/rest/agile/1.0/"}),
         Ability::rule({"{site}"}, {"POST"}, {"/rest/api/3/search"})}},
       {"write",
        "Change issues",
        "Create, edit, transition and comment on issues.",
        {},
        {Ability::rule({"{site}"}, AccessRule::allMethods(), {"/rest/api/3/", "/rest/agile/1.0/"})}}});
  return preset;
}

// Posting names five API methods by their paths rather than opening /api/ to POST. The std::string
// around the first literal is needed because two C strings cannot be joined with +.
const TokenPreset& TokenPreset::slack() {
  static const TokenPreset preset =
      make("slack", "Slack", "number", Ability::https(kSlackDeveloper, "/apps"),
           std::string("Create an app, add the user scopes you want under OAuth & Permissions, install it to your "
                       "workspace, and copy the User OAuth Token \u2014 it starts with ") +
               kSlackUserTokenPrefix + ".",
           "bearer", std::nullopt, Host::fixed(),
           {{"read",
             "Read",
             "Channels, messages, people and files you can see.",
             {},
             {Ability::rule({kSlackWebAPI}, {"GET"}, {"/api/"})}},
            {"post",
             "Post as you",
             "Send, edit and delete messages, and add reactions.",
             {},
             {Ability::rule({kSlackWebAPI}, {"POST"},
                            {"/api/chat.postMessage", "/api/chat.update", "/api/chat.delete", "/api/reactions.add",
                             "/api/chat.scheduleMessage"})}}});
  return preset;
}

// Notion's search and database queries are POST requests although they only read, so the read
// bundle lists them. A query goes to a path below /v1/databases/, whereas creating a database
// posts to /v1/databases itself, which stands in the write bundle.
const TokenPreset& TokenPreset::notion() {
  static const TokenPreset preset = make(
      "notion", "Notion", "doc.text", Ability::https(kNotionWeb, "/profile/integrations"),
      "Create an internal integration, copy its secret, and share the pages it may see with it from each page's menu.",
      "bearer", std::nullopt, Host::fixed(),
      {{"read",
        "Read pages and databases",
        "Search, read pages and blocks, query databases.",
        {},
        {Ability::rule({kNotionAPI}, {"GET"}, {"/v1/"}),
         Ability::rule({kNotionAPI}, {"POST"}, {"/v1/search", "/v1/databases/"})}},
       {"write",
        "Write pages",
        "Create and change pages, blocks, databases and comments.",
        {},
        {Ability::rule({kNotionAPI}, AccessRule::allMethods(),
                       {"/v1/pages", "/v1/blocks", "/v1/databases", "/v1/comments"})}}});
  return preset;
}

// There is a single bundle because GraphQL sends reads and changes alike as POST to /graphql, so
// method and path cannot tell them apart.
const TokenPreset& TokenPreset::linear() {
  static const TokenPreset preset =
      make("linear", "Linear", "line.diagonal", Ability::https(kLinearWeb, "/settings/account/security"),
           "Under Personal API keys, create a key and copy it.", "api_key", std::nullopt, Host::fixed(),
           {{"all",
             "Read and change issues",
             "Everything the key can do: Linear has one endpoint for all of it.",
             {},
             {Ability::rule({kLinearAPI}, {"POST"}, {"/graphql"})}}});
  return preset;
}

const TokenPreset& TokenPreset::stripe() {
  static const TokenPreset preset = make(
      "stripe", "Stripe", "creditcard", Ability::https(kStripeDashboard, "/apikeys"),
      "Create a restricted key with only the permissions you want, and copy it. A secret key works too, but it can do "
      "everything.",
      "bearer", std::nullopt, Host::fixed(),
      {{"read",
        "Read",
        "Customers, payments, invoices and balances.",
        {},
        {Ability::rule({kStripeAPI}, {"GET"}, {"/v1/"})}},
       {"write",
        "Change and charge",
        "Create and change customers, invoices, payments and refunds.",
        {},
        {Ability::rule({kStripeAPI}, AccessRule::allMethods(), {"/v1/"})}}});
  return preset;
}

// As with Stripe, both bundles name the same path, the root of the API, and differ by method
// alone.
const TokenPreset& TokenPreset::cloudflare() {
  static const TokenPreset preset =
      make("cloudflare", "Cloudflare", "cloud", Ability::https(kCloudflareDashboard, "/profile/api-tokens"),
           "Create a token from a template or with the permissions you want, and copy it.", "bearer", std::nullopt,
           Host::fixed(),
           {{"read",
             "Read",
             "Zones, DNS records, settings and analytics.",
             {},
             {Ability::rule({kCloudflareAPI}, {"GET"}, {"/client/v4/"})}},
            {"write",
             "Change",
             "Change DNS records, rules and settings.",
             {},
             {Ability::rule({kCloudflareAPI}, AccessRule::allMethods(), {"/client/v4/"})}}});
  return preset;
}

// No paths are passed here, unlike in the other presets: Vercel versions its endpoints separately,
// so they share no version prefix to name.
const TokenPreset& TokenPreset::vercel() {
  static const TokenPreset preset =
      make("vercel", "Vercel", "triangle", Ability::https(kVercelWeb, "/account/settings/tokens"),
           "Create a token, scoped to one team if you like, and copy it.", "bearer", std::nullopt, Host::fixed(),
           {{"read", "Read", "Projects, deployments, domains and logs.", {}, {Ability::rule({kVercelAPI}, {"GET"})}},
            {"write",
             "Deploy and change",
             "Create deployments, change projects, domains and variables.",
             {},
             {Ability::rule({kVercelAPI}, AccessRule::allMethods())}}});
  return preset;
}

// The list holds copies, made on first use. A preset reached through all or named equals the one
// its own function gives but has another address, so compare by value or id.
const std::vector<TokenPreset>& TokenPreset::all() {
  static const std::vector<TokenPreset> presets = {jira(),   slack(),      notion(), linear(),
                                                   stripe(), cloudflare(), vercel()};
  return presets;
}

// Case counts: "Jira" finds nothing. The pointer leads into the static list, so the caller must
// not free it.
const TokenPreset* TokenPreset::named(std::string_view id) {
  for (const auto& preset : all()) {
    if (preset.id == id) {
      return &preset;
    }
  }
  return nullptr;
}

std::string TokenPreset::cleanSite(std::string_view site) {
  std::string text = crypto::asciiLower(kit::Text::trimWhitespace(site));
  std::string_view rest = text;
  // The scheme has to go before the cuts, or the piece before the first "/" would be "https:".
  // rest only looks into text, so text must stay unchanged until the return.
  if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  }
  if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  }
  return std::string(kit::Text::firstPiece(kit::Text::firstPiece(rest, '/'), '.'));
}

std::vector<std::string> TokenPreset::allAbilities() const {
  std::vector<std::string> out;
  for (const auto& ability : abilities) {
    out.push_back(ability.id);
  }
  return out;
}

std::vector<kit::AccessRule> TokenPreset::rules(const std::vector<std::string>& ids, std::string_view site) const {
  std::vector<AccessRule> out = Ability::rulesOf(Ability::chosen(abilities, ids));
  // On fixed hosts the site is ignored, and with no rules chosen there is nothing to fill in.
  if (!host.perSite || out.empty()) {
    return out;
  }
  // "Acme" typed for Jira is cleaned to "acme" and gives "acme.atlassian.net".
  const std::string siteHost = cleanSite(site) + host.suffix;
  for (auto& each : out) {
    for (auto& name : each.hosts) {
      // Only a host that is exactly the placeholder is replaced. out is this call's own vector, so
      // the shared preset keeps "{site}" for the next call.
      if (name == kSitePlaceholder) {
        name = siteHost;
      }
    }
  }
  return out;
}

// Going through rules puts the real site host in the list instead of the placeholder.
std::vector<std::string> TokenPreset::hosts(const std::vector<std::string>& ids, std::string_view site) const {
  return Ability::hostsOf(rules(ids, site));
}

crypto::SecureBytes TokenPreset::value(std::string_view token, std::string_view email) const {
  const std::string_view trimmed = kit::Text::trimWhitespace(token);
  if (kind != "basic") {
    return crypto::SecureBytes(crypto::bytesOf(trimmed));
  }
  const std::string_view account = kit::Text::trimWhitespace(email);
  crypto::SecureBytes joined(account.size() + 1 + trimmed.size());
  std::copy(account.begin(), account.end(), joined.data());
  joined.data()[account.size()] = ':';
  std::copy(trimmed.begin(), trimmed.end(), joined.data() + account.size() + 1);
  return kit::Base64::encodeSecret(joined.view());
}

}  // namespace vellacort::phone
