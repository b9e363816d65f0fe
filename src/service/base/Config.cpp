/*
 * Turns "config.json" into a Config and back. Bytes from the home are parsed to JSON and go
 * through fromRoot, which first tries a strict reading and, when that fails, a lenient one over
 * fresh defaults; both results pass through bounded. load and loadChecked share that path and
 * differ in what they do with a file they cannot use: the first falls back to defaults, the second
 * throws. Writing goes through json for the whole value, or through savePort, which changes one
 * key of the file's own JSON.
 */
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

using kit::JsonValues::flag;
using kit::JsonValues::member;
using kit::JsonValues::text;
using kit::JsonValues::texts;
using kit::JsonValues::whole;
using nlohmann::json;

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
// Used inside both nested objects, "cloud" and "tripwire"; the container belongs to the first, the
// two keys after it to the second.
constexpr const char* kEnabled = "enabled";
constexpr const char* kContainer = "container";
constexpr const char* kStaleDays = "stale_days";
constexpr const char* kWindow = "window_s";

// given is the value under `key` unless it is absent or null, which inside
// the nested objects both leave the default in place.
const json* given(const json& object, const char* key) {
  const json* value = member(object, key);
  return value != nullptr && !value->is_null() ? value : nullptr;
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

// The overload for readers that give a pointer into the JSON, null on a miss; it copies the text,
// so the Config does not depend on the parsed tree.
std::string require(const std::string* value) {
  if (value == nullptr) {
    throw StrictFailure{};
  }
  return *value;
}

// optionalInto reads the member under `key` with `read` when it is given.
template <typename T, typename Read>
void optionalInto(T& field, const json& object, const char* key, Read read) {
  // An absent or null key leaves the field alone, but a value of the wrong type throws
  // StrictFailure through require.
  if (given(object, key) != nullptr) {
    field = require(read(object, key));
  }
}

Config strict(const json& root) {
  if (!root.is_object()) {
    throw StrictFailure{};
  }
  // Starts from the member defaults rather than from defaults(), so no daemon id is drawn; those
  // defaults remain only for keys left out of the nested objects.
  Config config;
  config.daemonID = require(text(root, kDaemonID));
  config.host = require(text(root, kHost));
  config.listen = require(texts(root, kListen));
  config.listenPort = require(whole(root, kListenPort));
  config.expirySeconds = require(whole(root, kExpiry));
  config.minExpirySeconds = require(whole(root, kMinExpiry));
  config.maxExpirySeconds = require(whole(root, kMaxExpiry));
  config.pairWindowSeconds = require(whole(root, kPairWindow));
  config.redeemGraceSeconds = require(whole(root, kRedeemGrace));
  config.credentialTTLSeconds = require(whole(root, kCredentialTTL));
  config.requireSealed = require(flag(root, kRequireSealed));
  config.maxPhones = require(whole(root, kMaxPhones));

  const json* cloud = kit::JsonValues::object(root, kCloud);
  const json* tripwire = kit::JsonValues::object(root, kTripwire);
  // The two objects themselves are required even though their members are not: "cloud": {} passes,
  // a file without "cloud" fails.
  if (cloud == nullptr || tripwire == nullptr) {
    throw StrictFailure{};
  }
  // Overload sets cannot be passed as they are; each lambda names the keyed reader.
  const auto readFlag = [](const json& object, const char* key) { return flag(object, key); };
  const auto readText = [](const json& object, const char* key) { return text(object, key); };
  const auto readWhole = [](const json& object, const char* key) { return whole(object, key); };
  optionalInto(config.cloud.enabled, *cloud, kEnabled, readFlag);
  optionalInto(config.cloud.container, *cloud, kContainer, readText);
  optionalInto(config.tripwire.enabled, *tripwire, kEnabled, readFlag);
  optionalInto(config.tripwire.staleDays, *tripwire, kStaleDays, readWhole);
  optionalInto(config.tripwire.windowSeconds, *tripwire, kWindow, readWhole);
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

// An empty text counts as missing here, so an empty "daemon_id" leaves the freshly drawn one in
// place. The strict reading has no such check and takes an empty text as written.
std::optional<std::string> nonEmptyText(const json& object, const char* key) {
  const std::string* out = text(object, key);
  if (out == nullptr || out->empty()) {
    return std::nullopt;
  }
  return *out;
}

void lenient(Config& config, const json& root) {
  take(config.daemonID, nonEmptyText(root, kDaemonID));
  take(config.host, nonEmptyText(root, kHost));
  // An empty list keeps the default, so a lenient reading does not end up with no address to
  // listen on because of it.
  if (auto list = texts(root, kListen); list && !list->empty()) {
    config.listen = std::move(*list);
  }
  // A lone text is taken as a list of one: "listen": "auto" gives {"auto"}.
  if (const std::string* single = text(root, kListen)) {
    config.listen = {*single};
  }
  take(config.listenPort, whole(root, kListenPort));
  take(config.expirySeconds, whole(root, kExpiry));
  take(config.minExpirySeconds, whole(root, kMinExpiry));
  take(config.maxExpirySeconds, whole(root, kMaxExpiry));
  take(config.pairWindowSeconds, whole(root, kPairWindow));
  take(config.redeemGraceSeconds, whole(root, kRedeemGrace));
  take(config.credentialTTLSeconds, whole(root, kCredentialTTL));
  take(config.requireSealed, flag(root, kRequireSealed));
  // Zero or a negative count keeps the default of 1.
  if (auto phones = whole(root, kMaxPhones); phones && *phones >= 1) {
    config.maxPhones = *phones;
  }
  if (const json* found = kit::JsonValues::object(root, kCloud)) {
    const json& cloud = *found;
    take(config.cloud.enabled, flag(cloud, kEnabled));
    take(config.cloud.container, nonEmptyText(cloud, kContainer));
  }
  if (const json* found = kit::JsonValues::object(root, kTripwire)) {
    const json& tripwire = *found;
    take(config.tripwire.enabled, flag(tripwire, kEnabled));
    take(config.tripwire.staleDays, whole(tripwire, kStaleDays));
    take(config.tripwire.windowSeconds, whole(tripwire, kWindow));
  }
}

// bounded holds each span of time within a century either way of zero:
// a negative one is taken as written (it means "already over"), but no
// reader adds a window to a time and leaves the 64-bit range.
Config bounded(Config config) {
  // 100 * 365 * 86400 is 3153600000 seconds, so an "expiry_s" of 4000000000 comes out as
  // 3153600000.
  constexpr std::int64_t kMax = Config::kMaxWindowSeconds;
  for (std::int64_t* seconds :
       {&config.expirySeconds, &config.minExpirySeconds, &config.maxExpirySeconds, &config.pairWindowSeconds,
        &config.redeemGraceSeconds, &config.credentialTTLSeconds, &config.tripwire.windowSeconds}) {
    *seconds = std::clamp(*seconds, -kMax, kMax);
  }
  // The same century in days, 36500, because staleDays is not in seconds; turned into seconds it
  // still lies within kMax.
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

// Only one suffix is removed: "studio.local" gives "studio", "studio.local.local" gives
// "studio.local", and ".local" alone gives "computer".
std::string Config::machineNameFrom(std::string_view hostName) {
  constexpr std::string_view kSuffix = ".local";
  if (hostName.ends_with(kSuffix)) {
    hostName.remove_suffix(kSuffix.size());
  }
  return hostName.empty() ? "computer" : std::string(hostName);
}

std::string Config::machineName() {
  // The buffer is zeroed and one byte longer than the size passed on, so the name ends in a zero
  // byte even when gethostname cuts it short without adding one.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) {
    // An empty name makes machineNameFrom answer "computer".
    name[0] = '\0';
  }
  return machineNameFrom(name);
}

namespace {

// fromRoot is the configuration a file that parsed as JSON gives.
Config fromRoot(const json& root, crypto::RandomSource& random) {
  // One miss discards the whole strict result. With "max_phones": "2" as a text, the strict
  // reading throws, and the lenient one keeps the other good keys and leaves maxPhones at 1.
  try {
    return bounded(strict(root));
  } catch (const StrictFailure&) {
  }
  // Reached only after a strict miss, so a complete file never draws from the random source. When
  // the file has no usable "daemon_id", the new id is held in the returned value only, and the
  // next load draws another unless it is saved.
  Config config = Config::defaults(random);
  if (root.is_object()) {
    lenient(config, root);
  }
  return bounded(std::move(config));
}

}  // namespace

Config Config::parse(std::string_view bytes, crypto::RandomSource& random) {
  // Spelled out in full because inside Config's methods the plain name json means the method, not
  // the alias above.
  nlohmann::json root;
  try {
    root = kit::JsonReader::read(bytes);
  } catch (const kit::JsonReadError&) {
    return defaults(random);
  }
  return fromRoot(root, random);
}

bool Config::isPresent(const Home& home) {
  std::error_code error;
  // symlink_status looks at the link itself, so a link whose target is gone still counts as
  // present.
  return std::filesystem::exists(std::filesystem::symlink_status(home.file(kFileName), error));
}

Config Config::loadChecked(const Home& home, crypto::RandomSource& random) {
  const auto refused = [&](std::string_view what) {
    return ConfigError("could not read the configuration " + home.file(kFileName).string() + " — " + std::string(what));
  };
  std::optional<std::string> bytes;
  try {
    bytes = home.readText(kFileName, kMaxFileBytes);
  } catch (const HomeError& error) {
    // Splits the two kinds of failure: a file refused for what it is becomes a ConfigError naming
    // the file, and any other HomeError goes on to the caller unchanged.
    if (error.refused()) {
      throw refused(error.why());
    }
    throw;
  }
  if (!bytes) {
    return defaults(random);
  }
  nlohmann::json root;
  try {
    root = kit::JsonReader::read(*bytes, {.anyValue = true});
  } catch (const kit::JsonReadError&) {
    throw refused("it is not JSON");
  }
  // fromRoot would answer a root of another type with defaults, so it has to be turned away before
  // that call.
  if (!root.is_object()) {
    throw refused("it does not hold a JSON object");
  }
  return fromRoot(root, random);
}

Config Config::load(const Home& home, crypto::RandomSource& random) {
  std::optional<std::string> bytes;
  try {
    bytes = home.readText(kFileName, kMaxFileBytes);
  } catch (const HomeError&) {
    // Unreadable counts as absent here: the service still starts, on defaults.
  }
  if (!bytes) {
    return defaults(random);
  }
  return parse(*bytes, random);
}

json Config::json() const {
  // Every top-level key is written with the type that strict asks for, so a saved file is read
  // back by the strict path. A new setting has to be added here, in strict and in lenient; once
  // strict requires it, older files go through the lenient reading.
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
      {kTripwire, {{kEnabled, tripwire.enabled}, {kStaleDays, tripwire.staleDays}, {kWindow, tripwire.windowSeconds}}},
  };
}

void Config::save(const Home& home) const {
  home.writeAtomically(kFileName, kit::JsonWriter::write(json(), kit::JsonWriter::Layout::pretty));
}

void Config::savePort(const Home& home, std::int64_t port) {
  const auto refused = [&](std::string_view what) {
    return ConfigError("could not keep the new port in " + home.file(kFileName).string() + " — " + std::string(what));
  };
  const auto bytes = home.readText(kFileName, kMaxFileBytes);
  // A missing file is an error, not a reason to create one: a file holding only the port would
  // lose the daemon id and the other settings.
  if (!bytes) {
    throw refused("it is gone");
  }
  nlohmann::json root;
  try {
    root = kit::JsonReader::read(*bytes);
  } catch (const kit::JsonReadError& e) {
    throw refused(e.what());
  }
  if (!root.is_object()) {
    throw refused("it holds no configuration");
  }
  // Changes the parsed tree rather than a Config, so unknown keys and values that bounded would
  // have clamped are written back as they were; only the layout may change.
  root[kListenPort] = port;
  home.writeAtomically(kFileName, kit::JsonWriter::write(root, kit::JsonWriter::Layout::pretty));
}

// With the default limits, 30 becomes 120, 9000 becomes 7200, and no request gives 300. The two
// steps stand in for std::clamp, whose behaviour is undefined when the minimum exceeds the
// maximum: with a minimum of 500 and a maximum of 200, a request for 300 rises to 500 and then
// drops to 200.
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
