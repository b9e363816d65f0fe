/*
 * Tries the app's own directory, then PATH, and otherwise returns a path it did not find, so the
 * caller has a string to run either way.
 */
#include "app/core/ServiceProgram.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/ProcessInfo.hpp"
#include "platform/Processes.hpp"

namespace vellacort::app::ServiceProgram {

std::string locate(const std::optional<std::string>& self, const std::string& path) {
  std::optional<std::string> beside;
  if (self && !self->empty() && self->front() == '/') {
    // For /opt/v/app this is /opt/v/vellacort-service; it stays set when find fails, so the last
    // return can name it.
    beside = (std::filesystem::path(*self).parent_path() / kName).string();
    if (auto found = platform::Processes::find(*beside, "")) {
      return *found;
    }
  }
  if (auto found = platform::Processes::find(kName, path)) {
    return *found;
  }
  // `beside` is unset only when `self` was unknown, empty or relative; the bare name is returned
  // then.
  return beside.value_or(kName);
}

std::string standard() {
  const char* path = std::getenv("PATH");
  return locate(platform::ProcessInfo::system().executablePath(static_cast<std::int32_t>(::getpid())),
                path == nullptr ? "" : path);
}

}  // namespace vellacort::app::ServiceProgram
