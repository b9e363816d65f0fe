#pragma once
// environment is a made-up process environment for code that looks its
// variables up through a function (UserDirs, Home): the names in `values`
// are set, every other name is unset.
#include <map>
#include <optional>
#include <string>

#include "platform/UserDirs.hpp"

namespace vellacort::testing {

inline platform::UserDirs::Environment environment(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    const auto found = values.find(name);
    return found == values.end() ? std::nullopt : std::optional(found->second);
  };
}

}  // namespace vellacort::testing
