#pragma once
// RouteResult is the answer of one phone route: the HTTP status (200, 400,
// 404 or 500) and the JSON object the phone reads. RouteHandler is whatever
// answers a phone's request by method, path and body; the route table is
// the real one, and the LAN listener only knows it through this interface.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace vellacort::service {

struct RouteResult {
  std::int64_t status = 200;
  nlohmann::json payload = nlohmann::json::object();

  // failure is {"ok": false, "error": sentence} with `status`.
  static RouteResult failure(std::int64_t status, const std::string& sentence) {
    return {status, {{"ok", false}, {"error", sentence}}};
  }
};

class RouteHandler {
 public:
  virtual ~RouteHandler() = default;
  // handle answers one request; it never throws, every failure is an answer.
  // Many connection threads call it at once.
  virtual RouteResult handle(const std::string& method, const std::string& path, const nlohmann::json& body) = 0;
};

}  // namespace vellacort::service
