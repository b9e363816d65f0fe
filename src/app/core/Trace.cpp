/*
 * Writes prefixed diagnostic lines to standard error, but only when an environment variable
 * switches them on.
 */
#include "app/core/Trace.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace vellacort::app::Trace {

std::string line(std::string_view text) {
  std::string out = "vellacort-app: ";
  out.append(text);
  out.push_back('\n');
  return out;
}

void say(std::string_view text) {
  // Evaluated once, on the first call, so later changes to the variable have no effect; "true" or
  // "01" leaves it off.
  static const bool on = [] {
    const char* value = std::getenv("VELLACORT_DEBUG");
    return value != nullptr && std::strcmp(value, "1") == 0;
  }();
  if (!on) {
    return;
  }
  const std::string out = line(text);
  // One write, so lines from two threads never interleave mid-line.
  [[maybe_unused]] const auto written = ::write(STDERR_FILENO, out.data(), out.size());
}

}  // namespace vellacort::app::Trace
