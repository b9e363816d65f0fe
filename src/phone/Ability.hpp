#pragma once
// Ability is a named permission bundle a person chooses when the phone
// makes a new secret: an OAuth sign-in's "Read mail", an API key's "Read
// issues and boards". It says which OAuth scopes the bundle needs (none for
// an API key) and, through its access rules, where a credential that
// carries it may be sent; the rules travel to the computer with the secret's
// announcement.
// A plain value; callable from any thread.
#include <string>
#include <string_view>
#include <vector>

#include "kit/AccessRule.hpp"

namespace vellacort::phone {

struct Ability {
  std::string id;                      // unique within its provider or preset
  std::string name;                    // a short title
  std::string about;                   // one sentence for the person
  std::vector<std::string> scopes;     // the OAuth scopes it needs
  std::vector<kit::AccessRule> rules;  // where a credential carrying it may go

  // chosen gives the abilities of `abilities` whose id is among `ids`, in
  // the order of `abilities`; ids that name none are ignored.
  static std::vector<const Ability*> chosen(const std::vector<Ability>& abilities, const std::vector<std::string>& ids);
  // rulesOf gives the rules of `abilities` one after another; a rule that
  // repeats another stays.
  static std::vector<kit::AccessRule> rulesOf(const std::vector<const Ability*>& abilities);
  // hostsOf gives every host of `rules` once, sorted.
  static std::vector<std::string> hostsOf(const std::vector<kit::AccessRule>& rules);

  // rule makes a catalogue's access rule: `hosts` with `methods` under
  // `paths` (none: every path).
  static kit::AccessRule rule(std::vector<std::string> hosts, std::vector<std::string> methods,
                              std::vector<std::string> paths = {});
  // https gives the https address of `path` on `host`.
  static std::string https(std::string_view host, std::string_view path);

  bool operator==(const Ability&) const = default;
};

}  // namespace vellacort::phone
