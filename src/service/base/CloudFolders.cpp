#include "service/base/CloudFolders.hpp"

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "kit/JsonReader.hpp"

namespace vellacort::service {

std::string CloudFolders::keyOf(const std::filesystem::path& folder) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(folder, error);
  const std::filesystem::path normal = (error ? folder : absolute).lexically_normal();
  return (normal.has_filename() || normal == normal.root_path() ? normal : normal.parent_path()).string();
}

std::optional<std::vector<std::string>> CloudFolders::parse(std::string_view text) {
  nlohmann::json root;
  try {
    root = kit::JsonReader::read(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const auto found = root.is_object() ? root.find("folders") : root.end();
  if (found == root.end() || !found->is_array()) {
    return std::nullopt;
  }
  std::vector<std::string> out;
  for (const auto& folder : *found) {
    if (folder.is_string()) {
      out.push_back(folder.get<std::string>());
    }
  }
  return out;
}

std::string CloudFolders::text(const std::vector<std::string>& folders) {
  return nlohmann::json{{"folders", folders}}.dump();
}

void CloudFolders::load() {
  if (loaded_) {
    return;
  }
  loaded_ = true;
  try {
    const auto text = home_.readText(kFile, kMostBytes);
    if (!text) {
      return;
    }
    auto folders = parse(*text);
    unreadable_ = !folders;
    if (folders) {
      folders_ = std::move(*folders);
    }
  } catch (const std::exception&) {
    unreadable_ = true;
  }
}

bool CloudFolders::setUpBefore(const std::filesystem::path& folder) {
  const std::string key = keyOf(folder);
  const std::lock_guard lock(mutex_);
  load();
  return unreadable_ || std::find(folders_.begin(), folders_.end(), key) != folders_.end();
}

void CloudFolders::remember(const std::filesystem::path& folder) {
  const std::string key = keyOf(folder);
  const std::lock_guard lock(mutex_);
  load();
  if (unreadable_ || std::find(folders_.begin(), folders_.end(), key) != folders_.end()) {
    return;  // a file that cannot be read is never written over
  }
  std::vector<std::string> kept = folders_;
  kept.push_back(key);
  if (kept.size() > kMostKept) {
    kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(kMostKept));
  }
  try {
    home_.writeAtomically(kFile, text(kept));
    folders_ = std::move(kept);
  } catch (const std::exception&) {
    // Written at the next call that finds the folder there.
  }
}

}  // namespace vellacort::service
