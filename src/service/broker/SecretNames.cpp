// Implementation details: "secrets.json" is one compact JSON array, one
// object per secret in ascending name order, each object's keys sorted:
// "expiresBy", "hosts", "kind", "name", "rules", "signedInAt", "updatedAt",
// "userAgent". "rules" is always written ([] when empty); the three
// optional keys only when set. Reading requires "hosts", "kind", "name" and
// "updatedAt"; "rules" and the optional keys may be absent or null; other
// keys are ignored. One malformed entry makes the whole file unreadable.
// An entry whose user agent holds a control character is well formed but
// unsafe (it becomes a header line), so it alone is dropped, and the
// journal says so once.
#include "service/broker/SecretNames.hpp"

#include "kit/JsonValues.hpp"
#include "kit/JsonWriter.hpp"
#include "kit/Text.hpp"
#include "service/base/Damaged.hpp"
#include "service/base/Journal.hpp"
#include "service/base/ServiceError.hpp"

namespace vellacort::service {

namespace {

using kit::JsonValues::member;
using kit::JsonValues::texts;
using kit::JsonValues::whole;
using nlohmann::json;

std::optional<SecretName> decodeOne(const json& object) {
  if (!object.is_object()) {
    return std::nullopt;
  }
  const json* name = member(object, "name");
  const json* kind = member(object, "kind");
  const json* hosts = member(object, "hosts");
  const json* updatedAt = member(object, "updatedAt");
  if (name == nullptr || !name->is_string() || kind == nullptr || !kind->is_string() || hosts == nullptr ||
      updatedAt == nullptr) {
    return std::nullopt;
  }
  SecretName out;
  out.name = name->get<std::string>();
  out.kind = kind->get<std::string>();
  auto hostList = texts(*hosts);
  auto updated = whole(*updatedAt);
  if (!hostList || !updated) {
    return std::nullopt;
  }
  out.hosts = std::move(*hostList);
  out.updatedAt = *updated;

  if (const json* rules = member(object, "rules"); rules != nullptr && !rules->is_null()) {
    if (!rules->is_array()) {
      return std::nullopt;
    }
    for (const auto& rule : *rules) {
      try {
        out.rules.push_back(rule.get<kit::AccessRule>());
      } catch (const json::exception&) {
        return std::nullopt;
      }
    }
  }
  for (auto [key, field] : {std::pair{"signedInAt", &out.signedInAt}, std::pair{"expiresBy", &out.expiresBy}}) {
    if (const json* value = member(object, key); value != nullptr && !value->is_null()) {
      *field = whole(*value);
      if (!*field) {
        return std::nullopt;
      }
    }
  }
  if (const json* agent = member(object, "userAgent"); agent != nullptr && !agent->is_null()) {
    if (!agent->is_string()) {
      return std::nullopt;
    }
    out.userAgent = agent->get<std::string>();
  }
  return out;
}

}  // namespace

bool SecretName::sendable() const {
  if (!userAgent) {
    return true;
  }
  for (const char c : *userAgent) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      return false;
    }
  }
  return true;
}

nlohmann::json SecretName::asDictionary() const {
  json out = {{"name", name}, {"kind", kind}, {"hosts", hosts}, {"updated_at", updatedAt}};
  if (!rules.empty()) {
    json list = json::array();
    for (const auto& rule : rules) {
      list.push_back(rule.asDictionary());
    }
    out["rules"] = std::move(list);
  }
  if (signedInAt) {
    out["signed_in_at"] = *signedInAt;
  }
  if (expiresBy) {
    out["expires_by"] = *expiresBy;
  }
  return out;
}

SecretNames::SecretNames(Home home, Journal& journal, const platform::Clock& clock)
    : home_(std::move(home)), journal_(journal), clock_(clock) {
  std::optional<std::string> content;
  try {
    content = home_.readText(kFile, kMaxFileBytes);
  } catch (const HomeError& error) {
    // Something planted in the file's place stops the start: running on
    // an empty list would replace it at the next announcement.
    if (error.refused()) {
      throw ServiceError::internalFailure("could not read the list of secrets " + home_.file(kFile).string() + " — " +
                                          error.why());
    }
    damaged_ = !setAside("unreadable");
    return;
  }
  if (!content) {
    return;
  }
  auto decoded = decode(*content);
  if (!decoded) {
    // Dropped in silence, the list would leave agents told only that a
    // credential they used yesterday does not exist.
    damaged_ = !setAside("undecodable");
    return;
  }
  // The writer never repeats a name; should a hand edit, the first stays,
  // as it does in replace.
  std::vector<std::string> dropped;
  for (auto& entry : *decoded) {
    if (!entry.sendable()) {
      dropped.push_back(entry.name);
      continue;
    }
    std::string key = entry.name;
    names_.try_emplace(std::move(key), std::move(entry));
  }
  if (!dropped.empty()) {
    // Said once, at load; nothing else of the service is running yet.
    journal.write("secrets-dropped", {{"count", dropped.size()},
                                      {"names", kit::Text::joined(dropped, ",")},
                                      {"why", "control characters in a header value"}});
  }
}

bool SecretNames::setAside(const char* why) {
  return Damaged::setAside(home_, journal_, kFile, kDamagedEvent, why, clock_.nowSeconds()).has_value();
}

std::optional<SecretName> SecretNames::get(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto found = names_.find(name);
  if (found == names_.end()) {
    return std::nullopt;
  }
  return found->second;
}

bool SecretNames::has(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return names_.contains(name);
}

std::vector<SecretName> SecretNames::all() const {
  std::lock_guard lock(mutex_);
  std::vector<SecretName> out;
  out.reserve(names_.size());
  for (const auto& [name, entry] : names_) {
    out.push_back(entry);
  }
  return out;
}

std::vector<std::string> SecretNames::replace(const std::vector<SecretName>& names) {
  std::lock_guard write(writeMutex_);
  std::map<std::string, SecretName> fresh;
  for (const auto& entry : names) {
    fresh.try_emplace(entry.name, entry);
  }
  // A damaged file that could not be moved at start is tried again; while
  // it stays in its place, nothing may overwrite it.
  if (damaged_) {
    damaged_ = !setAside("unreadable");
  }
  if (damaged_) {
    throw ServiceError::internalFailure(kNotSaved);
  }
  std::vector<SecretName> sorted;
  sorted.reserve(fresh.size());
  for (const auto& [name, entry] : fresh) {
    sorted.push_back(entry);
  }
  try {
    home_.writeAtomically(kFile, encode(sorted));
  } catch (const std::exception& error) {
    // The reason names the home's path: it goes to the journal, never to
    // the phone that announced the list.
    journal_.write("secrets-unwritable", {{"file", kFile}, {"why", error.what()}});
    throw ServiceError::internalFailure(kNotSaved);
  }
  std::vector<std::string> added;
  std::lock_guard lock(mutex_);
  for (const auto& [name, entry] : fresh) {
    if (!names_.contains(name)) {
      added.push_back(name);
    }
  }
  names_ = std::move(fresh);
  return added;
}

std::string SecretNames::encode(const std::vector<SecretName>& names) {
  json out = json::array();
  for (const auto& entry : names) {
    json rules = json::array();
    for (const auto& rule : entry.rules) {
      rules.push_back(rule);  // the stored form
    }
    json object = {
        {"hosts", entry.hosts}, {"kind", entry.kind},           {"name", entry.name},
        {"rules", rules},       {"updatedAt", entry.updatedAt},
    };
    if (entry.expiresBy) {
      object["expiresBy"] = *entry.expiresBy;
    }
    if (entry.signedInAt) {
      object["signedInAt"] = *entry.signedInAt;
    }
    if (entry.userAgent) {
      object["userAgent"] = *entry.userAgent;
    }
    out.push_back(std::move(object));
  }
  return kit::JsonWriter::write(out, kit::JsonWriter::Layout::compact);
}

std::optional<std::vector<SecretName>> SecretNames::decode(std::string_view text) {
  return kit::JsonValues::records<SecretName>(text, decodeOne);
}

}  // namespace vellacort::service
