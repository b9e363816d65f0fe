/*
 * Turns announced JSON into a rule of hosts, methods and path prefixes, and tests calls against
 * it. Case is settled once, in parse, so covers can compare texts exactly and only the paths need
 * matching segment by segment. A rule read back through from_json skips parse and its filtering,
 * and relies on having been normalised before it was stored. Equality, hashing and the stored form
 * all work on the same three lists, in order.
 */
#include "kit/AccessRule.hpp"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <memory>

#include "kit/JsonValues.hpp"
#include "kit/Text.hpp"

namespace vellacort::kit {
namespace {

// Hosts and paths past these counts are dropped: an announcement cannot make
// a rule that costs more than this to check on every call.
constexpr std::size_t kMaxHosts = 32;
constexpr std::size_t kMaxPaths = 32;

// Lets unique_ptr close the ICU handle on every return path of caseMapped; a failed open leaves a
// null pointer, for which the deleter is not called.
struct CaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// caseMapped applies Unicode full case mapping in the root locale, so the
// result does not depend on the machine's language (no Turkish dotless i).
std::string caseMapped(const std::string& text, bool upper) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, CaseMapCloser> map(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status));
  if (U_FAILURE(status)) {
    return text;
  }
  const auto convert = upper ? ucasemap_utf8ToUpper : ucasemap_utf8ToLower;
  // Full mapping can lengthen the text, as "ß" becomes "SS" in upper case, so there is a little
  // slack here and a second attempt for what outgrows it.
  std::string out(text.size() + 8, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    const int32_t length = convert(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                   static_cast<int32_t>(text.size()), &status);
    // On overflow ICU still reports the full length needed, so the second attempt has exactly
    // enough room. A result that fills the buffer with no space for a NUL is only a warning, not a
    // failure.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(status)) {
      return text;
    }
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return text;
}

}  // namespace

const std::vector<std::string>& AccessRule::allMethods() {
  static const std::vector<std::string> kAll = {"GET", "POST", "PUT", "PATCH", "DELETE"};
  return kAll;
}

std::optional<AccessRule> AccessRule::parse(const nlohmann::json& object) {
  if (!object.is_object()) {
    return std::nullopt;
  }
  AccessRule rule;
  for (const auto& entry : JsonValues::texts(object, "hosts").value_or(std::vector<std::string>{})) {
    std::string host(Text::trimBlanks(caseMapped(entry, false)));
    if (!host.empty() && host.find('\n') == std::string::npos && host.find('/') == std::string::npos) {
      rule.hosts.push_back(std::move(host));
    }
  }
  // Without a list of methods the rule gets all of them, but a list with no known method leaves
  // none and the rule is refused below.
  for (const auto& entry : JsonValues::texts(object, "methods").value_or(allMethods())) {
    std::string method = caseMapped(entry, true);
    if (Text::contains(allMethods(), method)) {
      rule.methods.push_back(std::move(method));
    }
  }
  for (auto& entry : JsonValues::texts(object, "paths").value_or(std::vector<std::string>{})) {
    if (!entry.empty() && entry[0] == '/' && entry.find('\n') == std::string::npos) {
      rule.paths.push_back(std::move(entry));
    }
  }
  if (rule.hosts.empty() || rule.methods.empty()) {
    return std::nullopt;
  }
  if (rule.hosts.size() > kMaxHosts) {
    rule.hosts.resize(kMaxHosts);
  }
  if (rule.paths.size() > kMaxPaths) {
    rule.paths.resize(kMaxPaths);
  }
  return rule;
}

bool AccessRule::prefix(std::string_view prefix, std::string_view path) {
  if (prefix.size() >= 2 && prefix.back() == '/') {
    prefix.remove_suffix(1);
  }
  const auto want = Text::split(prefix, "/");
  const auto have = Text::split(path, "/");
  if (have.size() < want.size()) {
    return false;
  }
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (want[i] == "*") {
      if (have[i].empty()) {
        return false;
      }
    } else if (want[i] != have[i]) {
      return false;
    }
  }
  return true;
}

nlohmann::json AccessRule::asDictionary() const {
  return nlohmann::json{{"hosts", hosts}, {"methods", methods}, {"paths", paths}};
}

// Nothing is case-mapped here: the caller passes the host in lower case and the method in upper
// case, or the rule does not match.
bool AccessRule::covers(std::string_view host, std::string_view method, std::string_view path) const {
  if (!Text::contains(hosts, host) || !Text::contains(methods, method)) {
    return false;
  }
  if (paths.empty()) {
    return true;
  }
  // With the query left on, "/v1?x=1" would end in the segment "v1?x=1" and miss the prefix "/v1".
  // Without a "?", find gives npos and substr keeps the whole path.
  const std::string_view cut = path.substr(0, path.find('?'));
  return std::any_of(paths.begin(), paths.end(), [&](const std::string& p) { return prefix(p, cut); });
}

std::string AccessRule::sentence() const {
  std::string out = methods == allMethods() ? "anything" : Text::joined(methods, "/");
  out += " on ";
  out += Text::joined(hosts, ", ");
  if (!paths.empty()) {
    out += " under ";
    out += Text::joined(paths, ", ");
  }
  return out;
}

void to_json(nlohmann::json& out, const AccessRule& rule) { out = rule.asDictionary(); }

// The lists are assigned one after another, so when a later key throws, the earlier ones have
// already been replaced in `rule`.
void from_json(const nlohmann::json& in, AccessRule& rule) {
  rule.hosts = in.at("hosts").get<std::vector<std::string>>();
  rule.methods = in.at("methods").get<std::vector<std::string>>();
  rule.paths = in.at("paths").get<std::vector<std::string>>();
}

}  // namespace vellacort::kit

std::size_t std::hash<vellacort::kit::AccessRule>::operator()(const vellacort::kit::AccessRule& rule) const noexcept {
  std::size_t seed = 0;
  const auto mix = [&seed](const std::string& s) {
    // The running seed is shifted into each step, so the order of the items matters, as it does
    // for operator==.
    seed ^= std::hash<std::string>{}(s) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
  };
  for (const auto* list : {&rule.hosts, &rule.methods, &rule.paths}) {
    for (const auto& item : *list) {
      mix(item);
    }
    mix("\x1f");  // ends a list, so ["a"],[] and [],["a"] hash apart
  }
  return seed;
}
