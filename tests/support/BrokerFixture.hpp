#pragma once
// BrokerFixture is a service with one software phone paired and a few
// announced secrets with hosts, for the tests of screening and performing
// brokered calls. `ask` screens a request object as the socket's
// "proxy.request" would, for the fixture's agent process.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "service/fronts/Broker.hpp"
#include "support/ServiceFixture.hpp"
#include "support/ServiceParts.hpp"

namespace vellacort::service {

class BrokerFixture : public ServiceFixture {
 public:
  // call is a plain GET request object for the secret `secret`.
  static nlohmann::json call(const std::string& url, const std::string& secret = "github") {
    return {{"method", "GET"}, {"url", url}, {"secret", secret}};
  }

 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    SecretName github{"github", "bearer", {"api.github.com"}, {}, 1700000000};
    SecretName stand{"stand", "bearer", {"api.example.test"}, {}, 1700000001};
    SecretName site{"site",     "cookie",   {"www.example.test"}, {},
                    1700000002, 1699990000, 1700500000,           "Mozilla/5.0 (X11; Linux x86_64)"};
    SecretName ruled{
        "ruled", "api_key", {"api.ruled.test"}, {kit::AccessRule{{"api.ruled.test"}, {"GET"}, {"/v1"}}}, 1700000003};
    SecretName nohost{"nohost", "bearer", {" "}, {}, 1700000004};
    ServiceParts::secrets(service()).replace({github, stand, site, ruled, nohost});
  }

  // ask screens `object` as operation `operation` (none for a plain call).
  nlohmann::json ask(const nlohmann::json& object, std::optional<std::string> operation = std::nullopt,
                     std::optional<std::string> reason = std::nullopt, std::optional<AgentProcess> process = kAgent) {
    return Broker::request(service(), operation, &object, reason, std::nullopt, "agent-7", std::string("claude"),
                           process);
  }

  // raised is the request that `answer` names, as stored.
  StoredRequest raised(const nlohmann::json& answer) {
    return *service().request(answer.at("request_id").get<std::string>());
  }
};

}  // namespace vellacort::service
