#include "service/base/Config.hpp"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <limits>
#include <utility>

#include "kit/JsonReader.hpp"
#include "kit/JsonValues.hpp"
#include "kit/JsonWriter.hpp"

namespace vellacort::service {

namespace {

using nlohmann::json;
using kit::JsonValues::texts;
using kit::JsonValues::whole;

// The JSON keys, in the order of the fields.
constexpr const char* kDaemonID = "daemon_id";
constexpr const char* kHost = "host";
constexpr const char* kListen = "listen";
constexpr const char* kListenPort = "listen_port";
constexpr const char* kExpiry = "expiry_s";
constexpr const char* kMinExpiry = "min_expiry_s";
constexpr const char* kMaxExpiry = "max_expiry_s";
constexpr const char* kPairWindow = "pair_window_s";
constexpr const char* kRedeemGrace = "redeem_grace_s";
constexpr const char* kCredentialTTL = "credential_ttl_s";
constexpr const char* kRequireSealed = "require_sealed";
constexpr const char* kMaxPhones = "max_phones";
constexpr const char* kCloud = "cloud";
constexpr const char* kTripwire = "tripwire";
constexpr const char* kEnabled = "enabled";
constexpr const char* kContainer = "container";
constexpr const char* kStaleDays = "stale_days";
constexpr const char* kWindow = "window_s";

// Each reader gives the value when it is of its type, else nothing. Whole
// numbers must be JSON integers within the signed 64-bit range; booleans
// must be true or false (no 0 or 1).
std::optional<bool> flag(const json& value) {
  if (value.is_boolean()) {
    return value.get<bool>();
  }
  return std::nullopt;
}

std::optional<std::string> text(const json& value) {
  if (value.is_string()) {
    return value.get<std::string>();
  }
  return std::nullopt;
}

// member is the value under `key`, or null when it is absent.
const json& member(const json& object, const char* key) {
  static const json kAbsent;
  const auto found = object.find(key);
  return found == object.end() ? kAbsent : *found;
}

// Strict reading: every top-level key present with its type; inside the
// two nested objects a key may be absent or null, but a present value must
// have its type. Any miss makes the whole strict reading fail.
struct StrictFailure {};

template <typename T>
T require(std::optional<T> value) {
  if (!value) {
    throw StrictFailure{};
  }
  return std::move(*value);
}

template <typename T>
void optionalInto(T& field, const json& value, std::optional<T> (*read)(const json&)) {
  if (value.is_null()) {
    return;
  }
  field = require(read(value));
}

Config strict(const json& root) {
  if (!root.is_object()) {
    throw StrictFailure{};
  }
  Config config;
  config.daemonID = require(text(member(root, kDaemonID)));
  config.host = require(text(member(root, kHost)));
  config.listen = require(texts(member(root, kListen)));
  config.listenPort = require(whole(member(root, kListenPort)));
  config.expirySeconds = require(whole(member(root, kExpiry)));
  config.minExpirySeconds = require(whole(member(root, kMinExpiry)));
  config.maxExpirySeconds = require(whole(member(root, kMaxExpiry)));
  config.pairWindowSeconds = require(whole(member(root, kPairWindow)));
  config.redeemGraceSeconds = require(whole(member(root, kRedeemGrace)));
  config.credentialTTLSeconds = require(whole(member(root, kCredentialTTL)));
  config.requireSealed = require(flag(member(root, kRequireSealed)));
  config.maxPhones = require(whole(member(root, kMaxPhones)));

  const json& cloud = member(root, kCloud);
  const json& tripwire = member(root, kTripwire);
  if (!cloud.is_object() || !tripwire.is_object()) {
    throw StrictFailure{};
  }
  optionalInto(config.cloud.enabled, member(cloud, kEnabled), flag);
  optionalInto(config.cloud.container, member(cloud, kContainer), text);
  optionalInto(config.tripwire.enabled, member(tripwire, kEnabled), flag);
  optionalInto(config.tripwire.staleDays, member(tripwire, kStaleDays), whole);
  optionalInto(config.tripwire.windowSeconds, member(tripwire, kWindow), whole);
  return config;
}

// Lenient reading: over fresh defaults, each key that is present and good
// replaces its default and the rest keep theirs.
template <typename T>
void take(T& field, std::optional<T> value) {
  if (value) {
    field = std::move(*value);
  }
}

std::optional<std::string> nonEmptyText(const json& value) {
  auto out = text(value);
  if (out && out->empty()) {
    return std::nullopt;
  }
  return out;
}

void lenient(Config& config, const json& root) {
  take(config.daemonID, nonEmptyText(member(root, kDaemonID)));
  take(config.host, nonEmptyText(member(root, kHost)));
  if (auto list = texts(member(root, kListen)); list && !list->empty()) {
    config.listen = std::move(*list);
  }
  if (auto single = text(member(root, kListen))) {
    config.listen = {std::move(*single)};
  }
  take(config.listenPort, whole(member(root, kListenPort)));
  take(config.expirySeconds, whole(member(root, kExpiry)));
  take(config.minExpirySeconds, whole(member(root, kMinExpiry)));
  take(config.maxExpirySeconds, whole(member(root, kMaxExpiry)));
  take(config.pairWindowSeconds, whole(member(root, kPairWindow)));
  take(config.redeemGraceSeconds, whole(member(root, kRedeemGrace)));
  take(config.credentialTTLSeconds, whole(member(root, kCredentialTTL)));
  take(config.requireSealed, flag(member(root, kRequireSealed)));
  if (auto phones = whole(member(root, kMaxPhones)); phones && *phones >= 1) {
    config.maxPhones = *phones;
  }
  if (const json& cloud = member(root, kCloud); cloud.is_object()) {
    take(config.cloud.enabled, flag(member(cloud, kEnabled)));
    take(config.cloud.container, nonEmptyText(member(cloud, kContainer)));
  }
  if (const json& tripwire = member(root, kTripwire); tripwire.is_object()) {
    take(config.tripwire.enabled, flag(member(tripwire, kEnabled)));
    take(config.tripwire.staleDays, whole(member(tripwire, kStaleDays)));
    take(config.tripwire.windowSeconds, whole(member(tripwire, kWindow)));
  }
}

// bounded holds each span of time within a century either way of zero:
// a negative one is taken as written (it means "already over"), but no
// reader adds a window to a time and leaves the 64-bit range.
Config bounded(Config config) {
  constexpr std::int64_t kMax = Config::kMaxWindowSeconds;
  for (std::int64_t* seconds : {&config.expirySeconds, &config.minExpirySeconds, &config.maxExpirySeconds,
                                &config.pairWindowSeconds, &config.redeemGraceSeconds, &config.credentialTTLSeconds,
                                &config.tripwire.windowSeconds}) {
    *seconds = std::clamp(*seconds, -kMax, kMax);
  }
  constexpr std::int64_t kMaxDays = kMax / 86400;
  config.tripwire.staleDays = std::clamp(config.tripwire.staleDays, -kMaxDays, kMaxDays);
  return config;
}

}  // namespace

Config Config::defaults(crypto::RandomSource& random) {
  Config config;
  config.daemonID = "vellacort-" + random.hex(4);
  config.host = machineName();
  return config;
}

std::string Config::machineNameFrom(std::string_view hostName) {
  constexpr std::string_view kSuffix = ".local";
  if (hostName.ends_with(kSuffix)) {
    hostName.remove_suffix(kSuffix.size());
  }
  return hostName.empty() ? "Mac" : std::string(hostName);
}

std::string Config::machineName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) {
    name[0] = '\0';
  }
  return machineNameFrom(name);
}

Config Config::parse(std::string_view bytes, crypto::RandomSource& random) {
  nlohmann::json root;
  try {
    root = kit::JsonReader::read(bytes);
  } catch (const kit::JsonReadError&) {
    return defaults(random);
  }
  try {
    return bounded(strict(root));
  } catch (const StrictFailure&) {
  }
  Config config = defaults(random);
  if (root.is_object()) {
    lenient(config, root);
  }
  return bounded(std::move(config));
}

Config Config::load(const Home& home, crypto::RandomSource& random) {
  std::optional<std::string> bytes;
  try {
    bytes = home.readText(kFileName);
  } catch (const HomeError&) {
    // Unreadable counts as absent here: the service still starts, on defaults.
  }
  if (!bytes) {
    return defaults(random);
  }
  return parse(*bytes, random);
}

json Config::json() const {
  return {
      {kDaemonID, daemonID},
      {kHost, host},
      {kListen, listen},
      {kListenPort, listenPort},
      {kExpiry, expirySeconds},
      {kMinExpiry, minExpirySeconds},
      {kMaxExpiry, maxExpirySeconds},
      {kPairWindow, pairWindowSeconds},
      {kRedeemGrace, redeemGraceSeconds},
      {kCredentialTTL, credentialTTLSeconds},
      {kRequireSealed, requireSealed},
      {kMaxPhones, maxPhones},
      {kCloud, {{kEnabled, cloud.enabled}, {kContainer, cloud.container}}},
      {kTripwire,
       {{kEnabled, tripwire.enabled}, {kStaleDays, tripwire.staleDays}, {kWindow, tripwire.windowSeconds}}},
  };
}

void Config::save(const Home& home) const {
  home.writeAtomically(kFileName, kit::JsonWriter::write(json(), kit::JsonWriter::Layout::pretty));
}

std::int64_t Config::window(std::optional<std::int64_t> requested) const {
  std::int64_t seconds = requested.value_or(expirySeconds);
  if (seconds < minExpirySeconds) {
    seconds = minExpirySeconds;
  }
  if (seconds > maxExpirySeconds) {
    seconds = maxExpirySeconds;
  }
  return seconds;
}

}  // namespace vellacort::service
