#pragma once
// AccessRule narrows where a credential may be sent: to which hosts, with
// which HTTP methods, under which path prefixes. The phone attaches rules to
// a secret when it announces it; the service reads them (parse), stores
// them with the secret's names (the stored form), lists them (asDictionary),
// checks every brokered call against them (covers) and words a refusal with
// them (sentence). Both sides use this one definition.
// Values are plain; every member is pure and callable from any thread.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellacort::kit {

struct AccessRule {
  std::vector<std::string> hosts;    // lower-case, compared as whole texts
  std::vector<std::string> methods;  // upper-case, each one of allMethods
  std::vector<std::string> paths;    // prefixes beginning with "/"; none means any path

  // allMethods is every method a rule may allow, in the order a rule that
  // allows them all holds them.
  static const std::vector<std::string>& allMethods();

  // parse reads a rule from an announced JSON object, dropping malformed
  // entries one by one; it gives nothing when no host or no method is left
  // (or `object` is not an object).
  static std::optional<AccessRule> parse(const nlohmann::json& object);

  // prefix tells whether `prefix` covers `path`, the segment-wise test
  // behind covers: "*"
  // stands for exactly one non-empty segment, and a final "/" on the prefix
  // changes nothing.
  static bool prefix(std::string_view prefix, std::string_view path);

  // asDictionary gives {"hosts", "methods", "paths"}, each list as held.
  nlohmann::json asDictionary() const;

  // covers tells whether a call to `host` (with ":port" when the port is not
  // its scheme's default), with `method`, to `path` (a query after "?" is
  // ignored) is allowed by this rule.
  bool covers(std::string_view host, std::string_view method, std::string_view path) const;

  // sentence words the rule, such as "GET/POST on api.example.com under /v1".
  std::string sentence() const;

  bool operator==(const AccessRule&) const = default;
};

// The stored form: {"hosts", "methods", "paths"}, all three required and
// read back unchanged. from_json throws nlohmann's error when a key is
// missing or is not a list of texts.
void to_json(nlohmann::json& out, const AccessRule& rule);
void from_json(const nlohmann::json& in, AccessRule& rule);

}  // namespace vellacort::kit

template <>
struct std::hash<vellacort::kit::AccessRule> {
  std::size_t operator()(const vellacort::kit::AccessRule& rule) const noexcept;
};
