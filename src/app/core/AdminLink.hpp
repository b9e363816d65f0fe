#pragma once
// AdminLink is the model's way to the running service: one kept connection
// to its local socket in the role "admin", over which each op is one JSON
// object out and one back, and the connector that opens such a connection.
// The real connector opens service::Admin on "<home>/vellacort.sock" with
// short waits, so a service that hangs reads as a service that is down; a
// connection whose socket file has gone from its place (the home removed)
// fails its next call, as agents cannot reach the service either. Tests
// put a scripted service in its place.
#include <chrono>
#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

namespace vellacort::app {

class AdminLink {
 public:
  virtual ~AdminLink();
  // call sends `op` and gives the reply object, "ok" false included. It
  // throws (service::ServiceError, or any std::exception) when the
  // connection failed; the model then drops it.
  virtual nlohmann::json call(const nlohmann::json& op) = 0;
};

class AdminConnector {
 public:
  virtual ~AdminConnector();
  // open connects and says hello in the role "admin", or gives nothing when
  // the service cannot be reached (the reason is dropped: every failure
  // reads as a service that is not running).
  virtual std::unique_ptr<AdminLink> open() = 0;

  // kConnectWait and kReplyWait bound a connect and each reply. The model's
  // courier calls the service off the main thread, but one call at a time:
  // no op it sends is held by the service, so a few seconds tell a hung
  // service from a busy one and free the courier for the next call.
  static constexpr std::chrono::milliseconds kConnectWait{2000};
  static constexpr std::chrono::milliseconds kReplyWait{5000};

  // onHome gives the real connector for the service whose home is `home`.
  static std::unique_ptr<AdminConnector> onHome(const std::filesystem::path& home);
};

}  // namespace vellacort::app
