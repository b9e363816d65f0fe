#pragma once
// TokenPreset is the fixed catalogue of the web services whose API keys the
// phone helps a person keep as secrets: where to create a key, what to copy,
// what kind of credential it becomes, and the permission bundles to choose
// from, each with the access rules that say where the key may be sent. From
// a choice of bundles (and, for a service on a per-customer site, the site
// the person typed) a preset derives the rules and hosts a secret's
// announcement carries, and value turns what was pasted into the credential
// value an offer carries. Nothing here touches the network.
// Immutable values built once; callable from any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/SecureBytes.hpp"
#include "kit/AccessRule.hpp"
#include "phone/Ability.hpp"

namespace vellacort::phone {

struct TokenPreset {
  // Host is where the service lives: on fixed hosts that its rules name,
  // or on a per-customer site, where a rule host "{site}" stands for the
  // cleaned site name followed by `suffix`.
  struct Host {
    bool perSite = false;
    std::string suffix;  // per site: appended to the cleaned site name
    std::string label;   // per site: the label of the site field shown

    static Host fixed() { return {}; }
    static Host site(std::string suffix, std::string label) { return {true, std::move(suffix), std::move(label)}; }
    bool operator==(const Host&) const = default;
  };

  std::string id;                         // the preset's key, lower case ("jira", ...)
  std::string name;                       // the service's name shown to the person
  std::string symbol;                     // the system symbol image shown for it
  std::string tokenPage;                  // the https page where a key is made
  std::string instruction;                // what to create and copy
  std::string kind;                       // the credential kind: "bearer", "basic" or "api_key"
  std::optional<std::string> emailLabel;  // when present, an account email is asked for too
  Host host;
  std::vector<Ability> abilities;  // in the catalogue's order

  // kSitePlaceholder is the rule host that stands for a per-customer site.
  static constexpr std::string_view kSitePlaceholder = "{site}";

  static const TokenPreset& jira();
  static const TokenPreset& slack();
  static const TokenPreset& notion();
  static const TokenPreset& linear();
  static const TokenPreset& stripe();
  static const TokenPreset& cloudflare();
  static const TokenPreset& vercel();
  // all lists the seven presets in catalogue order.
  static const std::vector<TokenPreset>& all();
  // named gives the preset whose id is exactly `id`, or nothing.
  static const TokenPreset* named(std::string_view id);

  // cleanSite turns what a person typed for a site (a bare name, a host or
  // an address) into the site's name: trimmed, lower-cased, without an
  // http or https prefix, cut at the first "/" and then at the first ".".
  static std::string cleanSite(std::string_view site);

  // allAbilities gives the id of every ability, in order.
  std::vector<std::string> allAbilities() const;
  // rules gives the rules of the chosen abilities, in the preset's order,
  // with "{site}" made the site's host on a per-site preset.
  std::vector<kit::AccessRule> rules(const std::vector<std::string>& ids, std::string_view site) const;
  // hosts gives every host of those rules once, sorted.
  std::vector<std::string> hosts(const std::vector<std::string>& ids, std::string_view site) const;
  // value gives the credential value of a pasted `token`: the token
  // trimmed, or for "basic" the base64 of the trimmed email, ":" and the
  // trimmed token.
  crypto::SecureBytes value(std::string_view token, std::string_view email) const;

  bool operator==(const TokenPreset&) const = default;
};

}  // namespace vellacort::phone
