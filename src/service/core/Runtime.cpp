/*
 * Builds the service first, because the listen addresses, the socket path and the agent socket all
 * derive from it. Stopping closes the socket before it ends the standing approvals and wipes the
 * credentials, and the journal line comes last.
 */
#include "service/core/Runtime.hpp"

#include <utility>

#include "service/road/LocalAddress.hpp"

namespace vellacort::service {

namespace {

std::string joined(const std::vector<std::string>& parts, const char* separator) {
  std::string out;
  for (const auto& part : parts) {
    // The test is on the text so far, so leading empty parts get no separator: "" and "a" give
    // "a".
    if (!out.empty()) {
      out += separator;
    }
    out += part;
  }
  return out;
}

}  // namespace

Runtime::Runtime(const Home& home, std::optional<Config> config, const Clock& clock, crypto::RandomSource& random)
    : service_(std::make_unique<Service>(home, std::move(config), clock, random)),
      addresses_(LocalAddress::resolve(service_->config().listen)),
      socketPath_(service_->home().file(kSocketFile).string()) {
  // The pairing host and the status's phone addresses are worked out from these, so they are set
  // before the socket is built.
  service_->setListenAddresses(addresses_);
  agents_ = std::make_unique<AgentSocket>(*service_, socketPath_);
}

void Runtime::start() {
  // A throw here skips the journal line, so "started" is written only once the socket's start has
  // returned.
  agents_->start();
  service_->journal().write("started", {{"socket", socketPath_},
                                        {"listen", joined(addresses_, ",")},
                                        {"port", service_->config().listenPort},
                                        {"sealed", service_->config().requireSealed}});
}

void Runtime::stop() {
  // Each step runs whatever the one before it met: the values must be gone
  // before the process exits.
  try {
    agents_->stop();
  } catch (...) {
  }
  try {
    service_->allowances().endAll("stopped");
  } catch (...) {
  }
  service_->credentials().scrubAll();
  service_->journal().write("stopped");
}

}  // namespace vellacort::service
