#pragma once
// UserDefaults are the app's small saved settings ("log.plainEnglish",
// "updates.later", ...): on this system one JSON object in
// $XDG_CONFIG_HOME/Vellacort/defaults.json (else ~/.config/Vellacort/),
// mode 0600, written whole and atomically, each value kept with its exact
// JSON type. Tests put a map in its place.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vellacort::platform {

class UserDefaults {
 public:
  virtual ~UserDefaults();

  // value is what is saved under `key`, or nothing.
  virtual std::optional<nlohmann::json> value(const std::string& key) = 0;

  // setValue saves `value` under `key`; a value that cannot be saved is
  // dropped (settings are a convenience, never a reason to fail).
  virtual void setValue(const std::string& key, const nlohmann::json& value) = 0;

  // remove forgets `key`.
  virtual void remove(const std::string& key) = 0;
};

}  // namespace vellacort::platform
