#include "platform/UserDirs.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/Files.hpp"

namespace vellacort::platform::UserDirs {
namespace {

std::optional<std::string> absolute(const Environment& environment, const char* name) {
  auto value = environment(name);
  if (value && !value->empty() && (*value)[0] == '/') {
    return value;
  }
  return std::nullopt;
}

}  // namespace

Environment process() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) {
      return std::nullopt;
    }
    return std::string(value);
  };
}

std::filesystem::path home(const Environment& environment) {
  if (auto value = environment("HOME"); value && !value->empty()) {
    return *value;
  }
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return "/";
}

std::filesystem::path config(const Environment& environment) {
  if (auto value = absolute(environment, "XDG_CONFIG_HOME")) {
    return *value;
  }
  return home(environment) / ".config";
}

std::filesystem::path runtime(const Environment& environment) {
  if (auto value = absolute(environment, "XDG_RUNTIME_DIR")) {
    return *value;
  }
  return std::filesystem::path("/run/user") / std::to_string(getuid());
}

void ensurePrivate(const std::filesystem::path& folder) {
  std::error_code ignored;
  if (std::filesystem::is_directory(folder, ignored)) {
    return;
  }
  std::filesystem::create_directories(folder.parent_path(), ignored);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw FileError("write", folder, errno);
  }
}

}  // namespace vellacort::platform::UserDirs
