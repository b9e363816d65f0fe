/*
 * Picks the folders for the agents' files from an environment map, so the choice can be made for
 * any map and not just the process's own. environment() takes a snapshot of the process's
 * variables, and current() turns such a map into paths. Only when HOME is missing or empty does
 * current() ask the system's account database.
 */
#include "app/core/Homes.hpp"

#include <pwd.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace vellacort::app {

namespace {

// An unset name and one set to nothing both give empty text, so callers need only test for empty.
std::string valueOf(const Homes::Environment& environment, const std::string& name) {
  const auto found = environment.find(name);
  return found == environment.end() ? std::string() : found->second;
}

std::filesystem::path accountHome() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry, leaving `found` null, so both are
  // checked.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    // pw_dir points into `buffer`, so the path must take its copy before this returns.
    return found->pw_dir;
  }
  return {};
}

}  // namespace

Homes Homes::current(const Environment& environment) {
  Homes homes;
  if (const std::string scratch = valueOf(environment, "VELLACORT_CLIENT_HOME"); !scratch.empty()) {
    homes.home = scratch;
    homes.codex = homes.home / ".codex";
    homes.scratch = true;
  } else {
    const std::string home = valueOf(environment, "HOME");
    homes.home = home.empty() ? accountHome() : std::filesystem::path(home);
    const std::string codex = valueOf(environment, "CODEX_HOME");
    homes.codex = codex.empty() ? homes.home / ".codex" : std::filesystem::path(codex);
  }
  homes.support = homes.home / ".local/share";
  return homes;
}

Homes::Environment Homes::environment() {
  Environment values;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string text(*entry);
    // Splitting at the first "=" keeps later ones in the value: "A=b=c" gives "A" and "b=c".
    const auto equals = text.find('=');
    if (equals != std::string::npos) {
      values.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
  }
  return values;
}

}  // namespace vellacort::app
