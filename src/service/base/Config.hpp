#pragma once
// Config is the service's configuration, "config.json" in the home: a plain
// value with a default for every setting. `init` makes the file once
// (load, pick the port, save, load again); every later start only loads it.
// Loading never fails: whatever is missing, unreadable or of the wrong type
// takes its default, while every key that is still good keeps its value.
// `init` and `serve` load through loadChecked instead, which refuses a file
// that is there but is no configuration at all rather than run on defaults.
// Every window and grace is held within kMaxWindowSeconds either way of
// zero as it is read, so no reader of the value need fear a sum that leaves
// the 64-bit range. Service holds the one value it loaded; nothing but
// `init` writes the file, so a changed file takes effect at the next start.
//
// A plain value; each holder has its own copy.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/Random.hpp"
#include "kit/Cloud.hpp"
#include "service/base/Home.hpp"

namespace vellacort::service {

// ConfigError is a "config.json" that is there but cannot be read as a
// configuration; its sentence names the file and what is wrong with it.
class ConfigError : public std::runtime_error {
 public:
  explicit ConfigError(const std::string& sentence) : std::runtime_error(sentence) {}
};

struct Config {
  static constexpr const char* kFileName = "config.json";
  // kMaxFileBytes caps what is read of "config.json": the file the service
  // writes is under a kilobyte, so a megabyte leaves room for any hand
  // edit and still bounds what a planted file can make a start hold.
  static constexpr std::size_t kMaxFileBytes = std::size_t{1} << 20;
  // A century: longer than anyone means, and far enough from the 64-bit
  // range's ends that a time plus a window always fits.
  static constexpr std::int64_t kMaxWindowSeconds = 100LL * 365 * 86400;

  // CloudRoadConfig is the object under "cloud": the cloud road.
  struct CloudRoadConfig {
    bool enabled = true;                                         // whether the cloud loop runs at all
    std::string container = std::string(kit::Cloud::container);  // the cloud container to open

    bool operator==(const CloudRoadConfig&) const = default;
  };

  // TripwireConfig is the object under "tripwire", passed to the tripwire
  // unchanged.
  struct TripwireConfig {
    bool enabled = true;
    std::int64_t staleDays = 21;        // a behaviour profile older than this wants a refit
    std::int64_t windowSeconds = 1800;  // how long the tripwire's latest verdict counts

    bool operator==(const TripwireConfig&) const = default;
  };

  std::string daemonID;                     // "daemon_id": "vellacort-" and 8 hex digits by default
  std::string host;                         // "host": the machine name by default
  std::vector<std::string> listen{"auto"};  // "listen": addresses for the LAN listener
  std::int64_t listenPort = 8645;           // "listen_port"
  std::int64_t expirySeconds = 300;         // "expiry_s": a request's lifetime when none is asked
  std::int64_t minExpirySeconds = 120;      // "min_expiry_s"
  std::int64_t maxExpirySeconds = 7200;     // "max_expiry_s"
  std::int64_t pairWindowSeconds = 300;     // "pair_window_s"
  std::int64_t redeemGraceSeconds = 600;    // "redeem_grace_s": the request store's grace
  std::int64_t credentialTTLSeconds = 120;  // "credential_ttl_s": longest a credential stays in memory
  bool requireSealed = true;                // "require_sealed"
  std::int64_t maxPhones = 1;               // "max_phones"
  CloudRoadConfig cloud;                    // "cloud"
  TripwireConfig tripwire;                  // "tripwire"

  bool operator==(const Config&) const = default;

  // defaults is a value with every default; each call draws a new daemon id
  // from `random` (whose failure is thrown, as a start cannot go on without one).
  static Config defaults(crypto::RandomSource& random = crypto::Random::system());

  // machineName is the default host: this machine's host name.
  static std::string machineName();
  // machineNameFrom is the host for a reported host name: without a final
  // ".local", and "computer" when nothing is left.
  static std::string machineNameFrom(std::string_view hostName);

  // load reads "config.json" from the home; it never fails. No file (or
  // one that cannot be read) gives the defaults; a file with every key of
  // its type is taken as written; any other file keeps, key by key, each
  // value that is present and good, over fresh defaults. Either way each
  // window (and stale_days, in days) is then held within a century of zero.
  static Config load(const Home& home, crypto::RandomSource& random = crypto::Random::system());
  // loadChecked is load for a start that must not go on without the
  // configuration it was given: no file still gives the defaults, but a
  // file that cannot be read throws HomeError, and one that is refused for
  // what it is (a link, not a plain file, past kMaxFileBytes), is not JSON
  // or does not hold a JSON object throws ConfigError, where load would fall
  // back to defaults (a new daemon id, every interface) and cut off the
  // paired phones without a word.
  static Config loadChecked(const Home& home, crypto::RandomSource& random = crypto::Random::system());
  // isPresent tells whether anything stands at "config.json" (a link
  // counts), without opening it.
  static bool isPresent(const Home& home);
  // parse is load over the file's bytes.
  static Config parse(std::string_view bytes, crypto::RandomSource& random = crypto::Random::system());

  // save writes the value as "config.json", pretty-printed with sorted
  // keys, replacing the file as a whole; throws HomeError when it cannot.
  void save(const Home& home) const;
  // savePort writes `port` as "listen_port" into "config.json" as it
  // stands, every other key left as the file has it: a port the listener
  // had to move to is kept for the next start. Throws HomeError when the
  // file cannot be read or written, ConfigError when it holds no object.
  static void savePort(const Home& home, std::int64_t port);
  // json is the value as saved: all fourteen keys, the nested objects in full.
  nlohmann::json json() const;

  // window is the lifetime in seconds of a request whose asker named
  // `requested` seconds (or none): raised to the minimum, then lowered to
  // the maximum, so the maximum wins when the two cross.
  std::int64_t window(std::optional<std::int64_t> requested) const;
};

}  // namespace vellacort::service
