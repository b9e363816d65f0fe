/*
 * Picks abilities by id and flattens their access rules and hosts into lists. The usual path is
 * from chosen to rulesOf to hostsOf, each taking the kind of list the one before gives.
 */
#include "phone/Ability.hpp"

#include <algorithm>

#include "kit/Text.hpp"

namespace vellacort::phone {

// The pointers lead into the caller's vector, which must outlive them and not be resized
// meanwhile. Looping over abilities rather than ids keeps their order and makes a repeated id
// harmless.
std::vector<const Ability*> Ability::chosen(const std::vector<Ability>& abilities,
                                            const std::vector<std::string>& ids) {
  std::vector<const Ability*> out;
  for (const auto& ability : abilities) {
    if (kit::Text::contains(ids, ability.id)) {
      out.push_back(&ability);
    }
  }
  return out;
}

std::vector<kit::AccessRule> Ability::rulesOf(const std::vector<const Ability*>& abilities) {
  std::vector<kit::AccessRule> out;
  for (const auto* ability : abilities) {
    out.insert(out.end(), ability->rules.begin(), ability->rules.end());
  }
  return out;
}

std::vector<std::string> Ability::hostsOf(const std::vector<kit::AccessRule>& rules) {
  std::vector<std::string> out;
  for (const auto& rule : rules) {
    out.insert(out.end(), rule.hosts.begin(), rule.hosts.end());
  }
  // std::unique drops only neighbouring equals, so the sort must come first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

kit::AccessRule Ability::rule(std::vector<std::string> hosts, std::vector<std::string> methods,
                              std::vector<std::string> paths) {
  return {std::move(hosts), std::move(methods), std::move(paths)};
}

std::string Ability::https(std::string_view host, std::string_view path) {
  return "https://" + std::string(host) + std::string(path);
}

}  // namespace vellacort::phone
