#pragma once
// Runtime assembles the long-running service in its fixed order and opens
// and closes its doors: the Service with every store, the addresses the
// LAN listener would bind, and the local socket for agents and the app.
// `serve` builds one, starts it, and stops it when a signal asks; `init`
// builds one only to have the Mac's keys made, and never starts it.
//
// Built, then started once, then stopped once; never restarted. start and
// stop run on the main thread while the socket's threads run beside it;
// each door guards its own state.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/Random.hpp"
#include "service/core/Clock.hpp"
#include "service/core/Config.hpp"
#include "service/core/Home.hpp"
#include "service/core/Service.hpp"
#include "service/door/AgentSocket.hpp"

namespace vellacort::service {

class Runtime {
 public:
  // kSocketFile is the local socket's file in the home.
  static constexpr const char* kSocketFile = "vellacort.sock";

  // Runtime builds the service over `home` with `config` (nothing: the
  // home's own configuration), resolves the listen addresses and prepares
  // the socket; nothing is opened. Failures of the home and the keys pass
  // up and nothing is kept. `clock` and `random` must outlive it.
  Runtime(const Home& home, std::optional<Config> config, const Clock& clock = Clock::system(),
          crypto::RandomSource& random = crypto::Random::system());
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // start opens the local socket and journals "started"; a failure is
  // thrown (ServiceError) and nothing stays open.
  void start();
  // stop closes the socket, ends every standing approval ("stopped"),
  // wipes every credential held in memory and journals "stopped". Open
  // connections are left to the process's exit. Never throws.
  void stop();

  Service& service() { return *service_; }
  AgentSocket& agents() { return *agents_; }
  const std::string& socketPath() const { return socketPath_; }
  const std::vector<std::string>& addresses() const { return addresses_; }

 private:
  std::unique_ptr<Service> service_;
  std::vector<std::string> addresses_;
  std::string socketPath_;
  std::unique_ptr<AgentSocket> agents_;  // destroyed before the service it serves
};

}  // namespace vellacort::service
