#pragma once
// WiringError is the app's refusal while it writes the service into an
// agent's configuration or reads it back: a file it will not edit, a tool
// that failed, a step on the disk that did not work. It carries the one
// sentence the person is shown, unchanged, as what() and said().
#include <stdexcept>
#include <string>

namespace vellacort::app {

class WiringError : public std::runtime_error {
 public:
  explicit WiringError(const std::string& said) : std::runtime_error(said) {}

  // said is the sentence shown to the person.
  std::string said() const { return what(); }
};

}  // namespace vellacort::app
