#pragma once
// MemoryDefaults are user defaults kept in a map, for tests that check what
// the app reads and writes as its saved settings.
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/UserDefaults.hpp"

namespace vellacort::testing {

class MemoryDefaults : public platform::UserDefaults {
 public:
  std::map<std::string, nlohmann::json> values;
  int writes = 0;

  std::optional<nlohmann::json> value(const std::string& key) override {
    auto found = values.find(key);
    if (found == values.end()) {
      return std::nullopt;
    }
    return found->second;
  }
  void setValue(const std::string& key, const nlohmann::json& value) override {
    ++writes;
    values[key] = value;
  }
  void remove(const std::string& key) override {
    ++writes;
    values.erase(key);
  }
};

}  // namespace vellacort::testing
