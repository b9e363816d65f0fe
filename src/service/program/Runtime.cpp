#include "service/program/Runtime.hpp"

#include <utility>

#include "kit/Text.hpp"
#include "service/road/LocalAddress.hpp"

namespace vellacort::service {

Runtime::Runtime(const Home& home, std::optional<Config> config, const platform::Clock& clock,
                 crypto::RandomSource& random)
    : service_(std::make_unique<Service>(home, std::move(config), clock, random)),
      routes_(std::make_unique<Routes>(*service_)),
      addresses_(LocalAddress::resolve(service_->config().listen)),
      http_(std::make_unique<HTTPServer>(*routes_, addresses_, service_->config().listenPort)),
      socketPath_(service_->home().file(Home::kSocketFile).string()) {
  service_->setListenAddresses(addresses_);
  agents_ = std::make_unique<AgentSocket>(*service_, socketPath_);
}

void Runtime::start() {
  agents_->start();
  try {
    http_->start();
  } catch (...) {
    agents_->stop();
    throw;
  }
  service_->journal().write("started", {{"socket", socketPath_},
                                        {"listen", kit::Text::joined(addresses_, ",")},
                                        {"port", service_->config().listenPort},
                                        {"sealed", service_->config().requireSealed}});
}

void Runtime::stop() {
  // Each step runs whatever the one before it met: the values must be gone
  // before the process exits.
  http_->stop();
  try {
    agents_->stop();
  } catch (...) {
    // Stopping the socket cannot fail in a way that must keep the values.
  }
  try {
    service_->allowances().endAll("stopped");
  } catch (...) {
    // The hook journals and emits; a failure there ends nothing less.
  }
  service_->credentials().scrubAll();
  service_->journal().write("stopped");
}

}  // namespace vellacort::service
