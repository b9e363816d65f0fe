#pragma once
// Service is the one object behind every front of the service program: the
// socket, the LAN routes, the cloud loop and the broker all reach the
// service's state through it. It owns every store and registry, builds them
// in a fixed order from the home and the configuration, hooks the journal
// and the live events to the end of standing approvals, and gives the few
// values derived from them: the daemon id, the build number, the host a
// pairing link names, the addresses a phone can use, and the status
// dictionary that the socket's hello and "status" replies and the terminal's
// status text are made from. The request operations live beside it.
//
// Made once per process before any listener starts, and kept until the
// process exits. It adds no lock of its own: each member guards its own
// state, and the status reads one member at a time, holding no two locks at
// once. The listen addresses are written once, by the runtime, before any
// front starts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/Random.hpp"
#include "service/broker/Credentials.hpp"
#include "service/broker/SecretNames.hpp"
#include "service/core/Chain.hpp"
#include "service/core/Clock.hpp"
#include "service/core/Config.hpp"
#include "service/core/Events.hpp"
#include "service/core/Home.hpp"
#include "service/core/Identity.hpp"
#include "service/core/Journal.hpp"
#include "service/core/Nudges.hpp"
#include "service/core/Store.hpp"
#include "service/door/Allowances.hpp"
#include "service/door/Callers.hpp"
#include "service/road/Devices.hpp"
#include "service/tripwire/Tripwire.hpp"

namespace vellacort::service {

class Service {
 public:
  // kNudgeWindowSeconds: a nudge for the phones lasts five minutes.
  static constexpr std::int64_t kNudgeWindowSeconds = 300;

  // Service makes the home (mode 0700), takes `config` or else loads the
  // home's configuration, then loads or makes the Mac's keys and builds
  // every store. Errors of the home and of the identity (HomeError,
  // IdentityError, CryptoError) pass up unchanged and nothing of the object
  // survives. `clock` and `random` must outlive it.
  Service(const Home& home, std::optional<Config> config, const Clock& clock = Clock::system(),
          crypto::RandomSource& random = crypto::Random::system());
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  const Home& home() const { return home_; }
  // config is the configuration this run started with; it never changes.
  const Config& config() const { return config_; }
  Identity& identity() { return *identity_; }
  Devices& devices() { return devices_; }
  Store& store() { return store_; }
  Credentials& credentials() { return credentials_; }
  SecretNames& secrets() { return secrets_; }
  Journal& journal() { return journal_; }
  Chain& chain() { return chain_; }
  Events& events() { return events_; }
  Nudges& nudges() { return nudges_; }
  Tripwire& tripwire() { return tripwire_; }
  Allowances& allowances() { return allowances_; }
  Callers& callers() { return callers_; }
  const Clock& clock() const { return clock_; }

  // listenAddresses are the addresses the LAN listener binds: "127.0.0.1"
  // until the runtime sets what it resolved from the configuration.
  const std::vector<std::string>& listenAddresses() const { return listenAddresses_; }
  // setListenAddresses is called once by the runtime, before any front starts.
  void setListenAddresses(std::vector<std::string> addresses) { listenAddresses_ = std::move(addresses); }

  // daemonID is the configured daemon id.
  const std::string& daemonID() const { return config_.daemonID; }
  // pairingHost is the host a pairing link names: the first listen address
  // that is not a loopback one, else the first, else "127.0.0.1".
  std::string pairingHost() const;
  // phoneAddresses are "<address>:<port>" for every listen address a phone
  // can reach (none beginning "127." and not "::1"), in order.
  std::vector<std::string> phoneAddresses() const;

  // build is this program's build number, or nothing when it is not a
  // whole number.
  static std::optional<std::int64_t> build();
  // parseBuild reads a build number: an optional sign and decimal digits,
  // nothing else.
  static std::optional<std::int64_t> parseBuild(std::string_view text);

  // status is the status dictionary, with "build" when the build is known.
  // Never fails, and reads nothing from disk once the keys are loaded.
  nlohmann::json status();

 private:
  nlohmann::json statusLine();
  nlohmann::json cloudState() const;

  const Clock& clock_;
  // Built first and needing nothing, as the hook set last refers to members
  // made after them.
  Allowances allowances_;
  Callers callers_;
  std::vector<std::string> listenAddresses_{"127.0.0.1"};
  const Home home_;  // made to exist, mode 0700, before anything reads it
  const Config config_;
  std::unique_ptr<Identity> identity_;  // keys loaded or made before the rest is built
  Devices devices_;
  Store store_;
  Credentials credentials_;
  SecretNames secrets_;
  Journal journal_;
  Chain chain_;
  Events events_;
  Nudges nudges_;
  Tripwire tripwire_;
};

}  // namespace vellacort::service
