#pragma once
// ServiceFixture is a service on a fresh home, with a hand-moved clock and
// one software phone paired, for the tests of raising, answering, spending
// and announcing. It records every live event the service emits and reads
// the journal back as fields, and can restart the service on the same home.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/XWing.hpp"
#include "service/base/ServiceError.hpp"
#include "service/core/Service.hpp"
#include "support/FakeClock.hpp"
#include "support/ServiceParts.hpp"
#include "support/SoftPhone.hpp"
#include "support/TempHome.hpp"

namespace vellacort::service {

class ServiceFixture : public ::testing::Test {
 protected:
  static constexpr const char* kDaemonID = "vellacort-0a1b2c3d";
  // Two agent processes: the one that asks, and another on the same computer.
  static constexpr AgentProcess kAgent{4242, 777};
  static constexpr AgentProcess kOtherAgent{4343, 888};

  using Line = std::map<std::string, std::string>;

  ServiceFixture() {
    config_ = Config::defaults();
    config_.daemonID = kDaemonID;
    config_.host = "studio";
  }

  void SetUp() override {
    start();
    phone_.pairWith(service());
    know({{"github", "bearer"}});
  }

  // start builds the service on the home, as a start of the program does.
  void start() {
    service_ = std::make_unique<Service>(temp_.home(), config_, clock_);
    // The test's agent processes are not real ones; they live as long as
    // the test says.
    ServiceParts::allowances(*service_).setAlive([](const AgentProcess&) { return true; });
    service_->subscribe([this](const nlohmann::json& event) {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
    });
  }
  void restart() {
    service_.reset();
    start();
  }
  Service& service() { return *service_; }

  // know makes these (name, kind) secrets the announced list.
  void know(const std::vector<std::pair<std::string, std::string>>& secrets) {
    std::vector<SecretName> names;
    for (const auto& [name, kind] : secrets) {
      SecretName secret;
      secret.name = name;
      secret.kind = kind;
      names.push_back(secret);
    }
    ServiceParts::secrets(service()).replace(names);
  }

  static Wire wire(const std::string& secret) {
    Wire call;
    call.method = "GET";
    call.scheme = "https";
    call.host = "api.github.com";
    call.path = "/user";
    call.secret = secret;
    return call;
  }

  // raiseCall raises a brokered call that needs `secret`, for `agent`.
  StoredRequest raiseCall(const std::string& secret = "github", std::optional<AgentProcess> agent = kAgent) {
    Fields fields;
    fields.set("reason", "read the profile");
    fields.set("client", "claude");
    return service().raise({.operation = "http.request",
                            .fields = fields,
                            .credentialName = secret,
                            .wire = wire(secret),
                            .agent = agent});
  }

  // raiseBare raises a plain approval that asks for no credential.
  StoredRequest raiseBare(std::optional<AgentProcess> agent = kAgent) {
    Fields fields;
    fields.set("reason", "deploy to production");
    return service().raise({.operation = "deploy.run", .fields = fields, .agent = agent});
  }

  // kAwaySecret is the device secret of the phone pairAway pairs.
  static constexpr const char* kAwaySecret = "0123456789abcdef0123456789abcdef0123456789abcdef";

  // pairAway pairs "phone-away", a phone with a known device secret, after
  // the fixture's own phone, whose replies are sealed to `cloudKey`.
  void pairAway(const crypto::XWingPrivateKey& cloudKey) {
    Device away = SoftPhone("phone-away").device();
    away.secret = Devices::digest(kAwaySecret);
    away.cloudKey = cloudKey.publicKey().raw();
    away.pairedAt = 1'700'000'001;
    ServiceParts::devices(service()).put(away);
  }

  // awayCall is a call of "phone-away" as its sealed call carries it.
  static nlohmann::json awayCall(const std::string& method, const std::string& path,
                                 const nlohmann::json& body = nlohmann::json::object(),
                                 const std::string& secret = kAwaySecret) {
    return {{"device_id", "phone-away"}, {"device_secret", secret}, {"method", method}, {"path", path}, {"body", body}};
  }

  nlohmann::json payload(const StoredRequest& request) { return service().requestPayload(request); }

  // yes is the phone's approval of `request` with no credential.
  SoftPhone::Reply yes(const StoredRequest& request) { return phone_.approve(payload(request)); }

  // yesWith is the phone's approval of `request` carrying `offer`.
  SoftPhone::Reply yesWith(const StoredRequest& request, const nlohmann::json& offer) {
    return phone_.approve(payload(request), offer, SoftPhone::macCloudKey(service()));
  }

  // yesWithValue approves `request` with its secret's value `value`.
  SoftPhone::Reply yesWithValue(const StoredRequest& request, const std::string& value) {
    return yesWith(request, SoftPhone::offer(request.id, request.credentialName.value_or(""), value));
  }

  StoredRequest send(const SoftPhone::Reply& reply, std::string_view road = "lan") {
    return SoftPhone::send(service(), reply, road);
  }

  // journaled gives the fields of every journal line of `event`, oldest first.
  std::vector<Line> journaled(std::string_view event) {
    std::vector<Line> out;
    for (const auto& text : service().journal().tail(1000)) {
      std::istringstream words(text);
      std::string date, time, name, word;
      words >> date >> time >> name;
      if (name != event) {
        continue;
      }
      Line line;
      std::string key;
      while (words >> word) {
        const auto equals = word.find('=');
        if (equals != std::string::npos) {
          key = word.substr(0, equals);
          line[key] = word.substr(equals + 1);
        } else if (!key.empty()) {
          line[key] += " " + word;
        }
      }
      out.push_back(line);
    }
    return out;
  }

  // events gives the live events emitted so far of `name`.
  std::vector<nlohmann::json> events(std::string_view name) {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::json> out;
    for (const auto& event : events_) {
      if (event.value("event", "") == name) {
        out.push_back(event);
      }
    }
    return out;
  }

  static crypto::Bytes bytes(std::string_view text) { return {text.begin(), text.end()}; }
  static std::string text(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

  TempHome temp_;
  FakeClock clock_;
  Config config_;
  SoftPhone phone_;
  std::mutex mutex_;  // guards events_, filled from whichever thread emits
  std::vector<nlohmann::json> events_;
  std::unique_ptr<Service> service_;  // last, so it goes first and emits into nothing gone
};

}  // namespace vellacort::service
