#pragma once
// DefaultsFile keeps the app's saved settings on this system: one JSON
// object in $XDG_CONFIG_HOME/Vellacort/defaults.json (else
// ~/.config/Vellacort/defaults.json), its folder made owner-only, the file
// mode 0600 and replaced whole and atomically on every change, each value
// kept with its exact JSON type (a whole number stays whole, a flag a
// flag). The file is read once, on first use. A file that is not a JSON
// object (cut short, hand-edited, grown past any settings' size) is moved
// aside to "defaults.json.bad-<epoch seconds>" before the next write, so a
// person can still recover it; a file that cannot be read, or a damaged one
// that cannot be moved, is never written over: settings are then kept for
// this run only, as they are when a write fails. One mutex guards the values; callable from any thread.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/Clock.hpp"
#include "platform/UserDefaults.hpp"
#include "platform/UserDirs.hpp"

namespace vellacort::platform {

class DefaultsFile final : public UserDefaults {
 public:
  // kMaxBytes bounds the file read: a few flags and dates take a few
  // hundred bytes, so a larger file is not ours to read.
  static constexpr std::size_t kMaxBytes = 1 << 20;
  // kMaxDepth bounds nesting; the settings nest two deep.
  static constexpr int kMaxDepth = 32;

  // `clock` stamps a damaged file's new name and outlives the file.
  explicit DefaultsFile(std::filesystem::path path, const Clock& clock = Clock::system());

  // standardPath is where the app's settings live for `environment`.
  static std::filesystem::path standardPath(const UserDirs::Environment& environment);

  std::optional<nlohmann::json> value(const std::string& key) override;
  void setValue(const std::string& key, const nlohmann::json& value) override;
  void remove(const std::string& key) override;

 private:
  // load reads the file on first use; the caller holds mutex_.
  void load();
  // save writes the values in place of the file when it may; the caller
  // holds mutex_.
  void save();

  const std::filesystem::path path_;
  const Clock& clock_;
  std::mutex mutex_;
  // Guarded by mutex_: whether the file was read, the values, and whether
  // the file may be written.
  bool loaded_ = false;
  nlohmann::json values_ = nlohmann::json::object();
  bool writable_ = true;
};

}  // namespace vellacort::platform
