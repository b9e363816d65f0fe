#pragma once
// RouteResult is the answer of one phone route: the HTTP status (200, 400,
// 404 or 500), the JSON object the phone reads, and whether the call proved
// to come from a paired phone (the LAN listener keeps places for it). RouteHandler is whatever
// answers a phone's request by method, path and body; the route table is
// the real one, and the LAN listener only knows it through this interface.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace vellacort::service {

struct RouteResult {
  std::int64_t status = 200;
  nlohmann::json payload = nlohmann::json::object();
  // phone: the call showed a paired phone's secret, signature or code.
  bool phone = false;
  // device: the id of the paired phone the call proved, when `phone`.
  std::string device{};

  // failure is {"ok": false, "error": sentence} with `status`.
  static RouteResult failure(std::int64_t status, const std::string& sentence) {
    return {status, {{"ok", false}, {"error", sentence}}};
  }
};

class RouteHandler {
 public:
  virtual ~RouteHandler() = default;
  // handle answers one request that came from the address `from` (dotted
  // IPv4, as the journal names where a call came from); it never throws,
  // every failure is an answer. Many connection threads call it at once.
  virtual RouteResult handle(const std::string& method, const std::string& path, const nlohmann::json& body,
                             const std::string& from) = 0;
};

}  // namespace vellacort::service
