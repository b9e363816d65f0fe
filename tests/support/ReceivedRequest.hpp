#pragma once
// ReceivedRequest makes the request the phone holds after its checks, for
// tests of what the phone shows: MacStandIn signs a request with the given
// operation and fields, and the kit receives it as it would from a road.
#include <string>

#include <nlohmann/json.hpp>

#include "phone/VellacortRequest.hpp"
#include "support/MacStandIn.hpp"

namespace vellacort::phone::test {

inline VellacortRequest receivedRequest(const std::string& operation, const nlohmann::json& fields,
                                        const std::string& requestID = "r-1") {
  static const MacStandIn mac;
  return VellacortRequest::fromDaemon(mac.request(requestID, fields, 1'700'000'000, 1'700'000'300, operation),
                                      mac.spki(), mac.pq());
}

}  // namespace vellacort::phone::test
