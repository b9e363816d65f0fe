#pragma once
// Runtime assembles the long-running service in its fixed order and opens
// and closes its doors: the Service with every store, the phones' route
// table and the LAN listener on the resolved addresses, and the local
// socket for agents and the app.
// `serve` builds one, starts it, and stops it when a signal asks; `init`
// builds one only to have the Mac's keys made, and never starts it.
//
// Built, then started once, then stopped once; never restarted. start and
// stop run on the main thread while the doors' threads run beside it;
// each door guards its own state.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/Random.hpp"
#include "platform/Clock.hpp"
#include "service/base/Config.hpp"
#include "service/base/Home.hpp"
#include "service/core/Service.hpp"
#include "service/fronts/AgentSocket.hpp"
#include "service/fronts/Routes.hpp"
#include "service/road/HTTPServer.hpp"

namespace vellacort::service {

class Runtime {
 public:
  // Runtime builds the service over `home` with `config` (nothing: the
  // home's own configuration), resolves the listen addresses and prepares
  // the socket; nothing is opened. Failures of the home and the keys pass
  // up and nothing is kept. `clock` and `random` must outlive it.
  Runtime(const Home& home, std::optional<Config> config, const platform::Clock& clock = platform::Clock::system(),
          crypto::RandomSource& random = crypto::Random::system());
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // start opens the local socket, then the LAN listener, and journals
  // "started"; a failure is thrown (ServiceError) and nothing stays open:
  // when the listener fails, the socket is closed and its file removed.
  void start();
  // stop closes the LAN listener and the socket (waiting for their accept
  // threads), ends every standing approval ("stopped"),
  // wipes every credential held in memory and journals "stopped". Open
  // connections are left to the process's exit. Never throws.
  void stop();

  Service& service() { return *service_; }
  Routes& routes() { return *routes_; }
  HTTPServer& http() { return *http_; }
  AgentSocket& agents() { return *agents_; }
  const std::string& socketPath() const { return socketPath_; }
  const std::vector<std::string>& addresses() const { return addresses_; }

 private:
  // Declared in the order they are built; each door is destroyed before
  // what it serves.
  std::unique_ptr<Service> service_;
  std::unique_ptr<Routes> routes_;
  std::vector<std::string> addresses_;
  std::unique_ptr<HTTPServer> http_;
  std::string socketPath_;
  std::unique_ptr<AgentSocket> agents_;
};

}  // namespace vellacort::service
