#include "service/core/Service.hpp"

#include <charconv>
#include <memory>
#include <string>
#include <utility>

#include "BuildNumber.hpp"
#include "kit/Fingerprint.hpp"

namespace vellacort::service {

namespace {

const Home& ensured(const Home& home) { return home.ensure(); }

std::unique_ptr<Identity> loadIdentity(const Home& home, const Config& config, const Clock& clock) {
  auto identity = std::make_unique<Identity>(home, clock);
  identity->setDaemonID(config.daemonID);
  identity->ensure();
  return identity;
}

bool isLoopback(const std::string& address) { return address == "127.0.0.1" || address == "::1"; }

}  // namespace

Service::Service(const Home& home, std::optional<Config> config, const Clock& clock, crypto::RandomSource& random)
    : clock_(clock),
      allowances_(clock),
      callers_(clock),
      home_(ensured(home)),
      config_(config ? std::move(*config) : Config::load(home_, random)),
      identity_(loadIdentity(home_, config_, clock)),
      devices_(home_),
      store_(home_, config_.redeemGraceSeconds, clock, random),
      credentials_(config_.credentialTTLSeconds, clock),
      secrets_(home_),
      journal_(home_, clock),
      chain_(home_, clock),
      nudges_(kNudgeWindowSeconds, clock, random),
      tripwire_(home_, config_.tripwire) {
  // The hook holds the journal and the events, not the service; it runs on
  // whichever thread ends the allowance, under no lock of the registry.
  allowances_.setEnded([&journal = journal_, &events = events_](const Allowance& allowance, const std::string& why) {
    journal.write("allowance-ended", {{"request", allowance.requestID},
                                      {"credential", allowance.name},
                                      {"why", why},
                                      {"uses", allowance.uses},
                                      {"client", allowance.client.empty() ? "-" : allowance.client}});
    events.emit({{"event", "allowance.ended"}, {"request_id", allowance.requestID}, {"why", why}});
  });
}

std::string Service::pairingHost() const {
  if (listenAddresses_.empty()) {
    return "127.0.0.1";
  }
  for (const auto& address : listenAddresses_) {
    if (!isLoopback(address)) {
      return address;
    }
  }
  return listenAddresses_.front();
}

std::vector<std::string> Service::phoneAddresses() const {
  std::vector<std::string> out;
  for (const auto& address : listenAddresses_) {
    if (address.starts_with("127.") || address == "::1") {
      continue;
    }
    out.push_back(address + ":" + std::to_string(config_.listenPort));
  }
  return out;
}

std::optional<std::int64_t> Service::parseBuild(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) {
    return std::nullopt;
  }
  for (char c : digits) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
  }
  std::int64_t value = 0;
  // Read with the sign so the most negative number still fits.
  const std::string signedDigits = (negative ? "-" : "") + std::string(digits);
  const auto [end, error] =
      std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
  if (error != std::errc() || end != signedDigits.data() + signedDigits.size()) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::int64_t> Service::build() {
  static const std::optional<std::int64_t> number = parseBuild(std::to_string(kBuildNumber));
  return number;
}

nlohmann::json Service::cloudState() const {
  return {{"enabled", config_.cloud.enabled},
          {"container", config_.cloud.container},
          {"connected", false},
          {"error", config_.cloud.enabled ? "not started" : ""}};
}

nlohmann::json Service::statusLine() {
  nlohmann::json status = nlohmann::json::object();
  status["ok"] = true;
  status["daemon_id"] = config_.daemonID;
  status["host"] = config_.host;
  status["version"] = 1;
  status["fingerprint"] = identity_->fingerprint();
  status["fingerprint_pq"] = kit::Fingerprint::of(identity_->pqPublicKey());

  nlohmann::json devices = nlohmann::json::array();
  for (const auto& device : devices_.all()) {
    devices.push_back({{"device_id", device.deviceID},
                       {"name", device.name},
                       {"fingerprint", device.fingerprint()},
                       {"fingerprint_pq", device.pqFingerprint()},
                       {"recovery_left", device.recovery.size()},
                       {"sealed", device.cloudKey.has_value()},
                       {"cloud", device.cloudKey.has_value()}});
  }
  status["devices"] = std::move(devices);

  nlohmann::json secrets = nlohmann::json::array();
  for (const auto& secret : secrets_.all()) {
    secrets.push_back(secret.name);
  }
  status["secrets"] = std::move(secrets);

  status["pending"] = store_.pending().size();
  credentials_.sweep();
  status["credentials_held"] = credentials_.count();
  allowances_.sweep();
  status["allowances"] = allowances_.count();
  status["require_sealed"] = config_.requireSealed;
  status["max_phones"] = config_.maxPhones;
  status["listen"] = config_.listen;
  status["listen_port"] = config_.listenPort;
  status["addresses"] = phoneAddresses();
  status["chain"] = chain_.report();

  bool loaded = false;
  {
    std::lock_guard lock(tripwire_.mutex());
    loaded = tripwire_.loadLocked(false);
  }
  status["tripwire"] = {{"loaded", loaded}, {"stale", tripwire_.isStale()}};
  status["cloud"] = cloudState();
  return status;
}

nlohmann::json Service::status() {
  auto status = statusLine();
  if (auto number = build()) {
    status["build"] = *number;
  }
  return status;
}

}  // namespace vellacort::service
