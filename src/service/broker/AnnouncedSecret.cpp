/*
 * Builds a SecretName from one announced JSON entry, field by field. Only an unusable name makes
 * read throw; a host, rule, date or browser line that does not pass its check is left out and the
 * rest still stands. Hosts are gathered before rules, because each kept rule then adds the hosts
 * it names.
 */
#include "service/broker/AnnouncedSecret.hpp"

#include <algorithm>
#include <utility>

#include "kit/AccessRule.hpp"
#include "kit/JsonValues.hpp"
#include "service/base/Ids.hpp"
#include "service/base/ServiceError.hpp"

namespace vellacort::service {

SecretName AnnouncedSecret::read(const nlohmann::json& entry, std::int64_t now) {
  namespace JsonValues = kit::JsonValues;
  const std::string* name = JsonValues::text(entry, "name");
  if (!name || !Ids::isID(*name)) {
    throw ServiceError::refused("a secret has no usable name");
  }
  SecretName out;
  out.name = *name;
  if (auto hosts = JsonValues::texts(entry, "hosts")) {
    for (auto& host : *hosts) {
      // The cap counts hosts kept, so empty or multi-line ones use up no place. The rules below
      // differ: only the first kMaxRules elements are looked at, whether they parse or not.
      if (out.hosts.size() == kMaxHosts) {
        break;
      }
      if (!host.empty() && host.find('\n') == std::string::npos) {
        out.hosts.push_back(std::move(host));
      }
    }
  }
  if (const nlohmann::json* rules = JsonValues::objects(entry, "rules")) {
    for (std::size_t i = 0; i < rules->size() && i < kMaxRules; ++i) {
      if (auto rule = kit::AccessRule::parse((*rules)[i])) {
        out.rules.push_back(std::move(*rule));
      }
    }
  }
  // A rule is only as good as the hosts the secret may go to.
  for (const auto& rule : out.rules) {
    for (const auto& host : rule.hosts) {
      if (std::find(out.hosts.begin(), out.hosts.end(), host) == out.hosts.end()) {
        // A rule's host is added even when the list is already full, so out.hosts can end up
        // longer than kMaxHosts.
        out.hosts.push_back(host);
      }
    }
  }
  out.kind = JsonValues::textOr(entry, "kind", "bearer");
  out.updatedAt = now;
  out.signedInAt = epoch(JsonValues::member(entry, "signed_in_at"));
  out.expiresBy = epoch(JsonValues::member(entry, "expires_by"));
  out.userAgent = agentLine(JsonValues::member(entry, "user_agent"));
  return out;
}

std::optional<std::int64_t> AnnouncedSecret::epoch(const nlohmann::json* value) {
  const auto whole = value != nullptr ? kit::JsonValues::whole(*value) : std::nullopt;
  return whole && *whole > 0 ? whole : std::nullopt;
}

std::optional<std::string> AnnouncedSecret::agentLine(const nlohmann::json* value) {
  if (!value || !value->is_string()) {
    return std::nullopt;
  }
  const auto& text = value->get_ref<const std::string&>();
  if (text.empty() || text.size() > kMaxAgentLine) {
    return std::nullopt;
  }
  for (const char c : text) {
    // Where char is signed, a byte from 0x80 up is negative and fails the first test; where it is
    // unsigned, it fails the second.
    if (c < 0x20 || c > 0x7E) {
      return std::nullopt;
    }
  }
  return text;
}

}  // namespace vellacort::service
