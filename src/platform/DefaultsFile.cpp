#include "platform/DefaultsFile.hpp"

#include <system_error>

#include "platform/Files.hpp"

namespace vellacort::platform {
namespace {

struct TooDeep {};

// parsed is the settings object `text` holds, or nothing when it holds
// anything else.
std::optional<nlohmann::json> parsed(const std::string& text) {
  if (text.size() > DefaultsFile::kMaxBytes) {
    return std::nullopt;
  }
  try {
    auto value = nlohmann::json::parse(text, [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
      if (depth > DefaultsFile::kMaxDepth) {
        throw TooDeep{};
      }
      return true;
    });
    if (value.is_object()) {
      return value;
    }
  } catch (const nlohmann::json::exception&) {
  } catch (const TooDeep&) {
  }
  return std::nullopt;
}

}  // namespace

DefaultsFile::DefaultsFile(std::filesystem::path path, const Clock& clock) : path_(std::move(path)), clock_(clock) {}

std::filesystem::path DefaultsFile::standardPath(const UserDirs::Environment& environment) {
  return UserDirs::config(environment) / "Vellacort" / "defaults.json";
}

std::optional<nlohmann::json> DefaultsFile::value(const std::string& key) {
  std::lock_guard lock(mutex_);
  load();
  if (const auto found = values_.find(key); found != values_.end()) {
    return *found;
  }
  return std::nullopt;
}

void DefaultsFile::setValue(const std::string& key, const nlohmann::json& value) {
  try {
    // A text that is not UTF-8 cannot be written as JSON: that value is
    // dropped, so it never spoils the saving of the others.
    (void)value.dump();
  } catch (const nlohmann::json::exception&) {
    return;
  }
  std::lock_guard lock(mutex_);
  load();
  values_[key] = value;
  save();
}

void DefaultsFile::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  load();
  if (values_.erase(key) > 0) {
    save();
  }
}

void DefaultsFile::load() {
  if (loaded_) {
    return;
  }
  loaded_ = true;
  std::optional<std::string> text;
  try {
    text = Files::readText(path_);
  } catch (const FileError&) {
    // There is a file, but not one we can read: never write over it.
    writable_ = false;
    return;
  }
  if (!text) {
    return;
  }
  if (auto read = parsed(*text)) {
    values_ = std::move(*read);
    return;
  }
  std::filesystem::path aside = path_;
  aside += ".bad-" + std::to_string(clock_.nowSeconds());
  std::error_code failed;
  std::filesystem::rename(path_, aside, failed);
  writable_ = !failed;
}

void DefaultsFile::save() {
  if (!writable_) {
    return;
  }
  try {
    UserDirs::ensurePrivate(path_.parent_path());
    Files::writeAtomically(path_, values_.dump(2) + "\n");
  } catch (const FileError&) {
    // Settings are a convenience: this run keeps the value, the next one
    // may not.
  }
}

}  // namespace vellacort::platform
