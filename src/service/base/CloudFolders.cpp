/*
 * Remembers, in a JSON file in the home, which folders were set up and which of those were mount
 * points, and answers questions about a folder from that memory. A path is first turned into a key
 * by keyOf, so that different spellings of one folder compare equal; load then fills the shared
 * state once under the mutex. remember changes that state and writes it out, while fillable_ lives
 * only for this run and is never saved.
 */
#include "service/base/CloudFolders.hpp"

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "kit/JsonReader.hpp"
#include "kit/Text.hpp"

namespace vellacort::service {

namespace {

// textsAt gives the texts of `key`'s array, or nothing when it is no array.
std::optional<std::vector<std::string>> textsAt(const nlohmann::json& root, const char* key) {
  const auto found = root.find(key);
  // An empty array gives an empty list, not nothing, so parse accepts a file that names no
  // folders.
  if (found == root.end() || !found->is_array()) {
    return std::nullopt;
  }
  std::vector<std::string> out;
  for (const auto& item : *found) {
    if (item.is_string()) {
      out.push_back(item.get<std::string>());
    }
  }
  return out;
}

}  // namespace

std::string CloudFolders::keyOf(const std::filesystem::path& folder) {
  std::error_code error;
  // When the path cannot be made absolute, the folder as given is normalized instead, so a key
  // always comes out.
  const std::filesystem::path absolute = std::filesystem::absolute(folder, error);
  const std::filesystem::path normal = (error ? folder : absolute).lexically_normal();
  // A trailing slash leaves a path with no filename, so "/mnt/drive/" becomes "/mnt/drive"; the
  // root is kept as it is.
  return (normal.has_filename() || normal == normal.root_path() ? normal : normal.parent_path()).string();
}

std::optional<CloudFolders::Kept> CloudFolders::parse(std::string_view text) {
  nlohmann::json root;
  try {
    root = kit::JsonReader::read(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!root.is_object()) {
    return std::nullopt;
  }
  auto folders = textsAt(root, "folders");
  if (!folders) {
    return std::nullopt;
  }
  Kept kept{std::move(*folders), {}};
  for (auto& mount : textsAt(root, "mount_points").value_or(std::vector<std::string>())) {
    // Keeps mountPoints a subset of folders without repeats, which the trimming in remember relies
    // on.
    if (kit::Text::contains(kept.folders, mount) && !kit::Text::contains(kept.mountPoints, mount)) {
      kept.mountPoints.push_back(std::move(mount));
    }
  }
  return kept;
}

std::string CloudFolders::text(const Kept& kept) {
  return nlohmann::json{{"folders", kept.folders}, {"mount_points", kept.mountPoints}}.dump();
}

void CloudFolders::load() {
  if (loaded_) {
    return;
  }
  // Set before the read, so a failed read is not tried again and its outcome stands for the whole
  // run.
  loaded_ = true;
  try {
    const auto text = home_.readText(kFile, kMostBytes);
    if (!text) {
      missing_ = true;
      return;
    }
    auto kept = parse(*text);
    unreadable_ = !kept;
    if (kept) {
      kept_ = std::move(*kept);
    }
  } catch (const std::exception&) {
    unreadable_ = true;
  }
}

bool CloudFolders::setUpBefore(const std::filesystem::path& folder) {
  const std::string key = keyOf(folder);
  const std::lock_guard lock(mutex_);
  load();
  return unreadable_ || (missing_ && usedBefore_) || kit::Text::contains(kept_.folders, key);
}

bool CloudFolders::mountPoint(const std::filesystem::path& folder) {
  const std::string key = keyOf(folder);
  const std::lock_guard lock(mutex_);
  load();
  return kit::Text::contains(kept_.mountPoints, key);
}

void CloudFolders::seenMissing(const std::filesystem::path& folder) {
  std::string key = keyOf(folder);
  const std::lock_guard lock(mutex_);
  if (!kit::Text::contains(fillable_, key)) {
    fillable_.push_back(std::move(key));
  }
}

bool CloudFolders::mayFill(const std::filesystem::path& folder) {
  const std::string key = keyOf(folder);
  {
    // The lock ends with this block because setUpBefore takes the same mutex, which is not
    // recursive; holding it across that call would deadlock.
    const std::lock_guard lock(mutex_);
    if (kit::Text::contains(fillable_, key)) {
      return true;
    }
  }
  return !setUpBefore(folder);
}

void CloudFolders::remember(const std::filesystem::path& folder, bool mountPoint) {
  const std::string key = keyOf(folder);
  const std::lock_guard lock(mutex_);
  load();
  // Done before the early return below, so the folder stays fillable in this run even when nothing
  // is written.
  if (!kit::Text::contains(fillable_, key)) {
    fillable_.push_back(key);
  }
  const bool known = kit::Text::contains(kept_.folders, key);
  if (unreadable_ || (known && (!mountPoint || kit::Text::contains(kept_.mountPoints, key)))) {
    return;  // nothing new; a file that cannot be read is never written over
  }
  // The change is made on a copy; kept_ takes it over only after the write succeeds, so a failed
  // write still looks new next time.
  Kept kept = kept_;
  if (!known) {
    kept.folders.push_back(key);
  }
  if (mountPoint) {
    kept.mountPoints.push_back(key);
  }
  // A 17th folder pushes out the oldest, and its mount mark goes first, while front() still names
  // it.
  while (kept.folders.size() > kMostKept) {
    std::erase(kept.mountPoints, kept.folders.front());
    kept.folders.erase(kept.folders.begin());
  }
  try {
    home_.writeAtomically(kFile, text(kept));
    kept_ = std::move(kept);
    missing_ = false;
  } catch (const std::exception&) {
    // Written at the next call that finds the folder there.
  }
}

}  // namespace vellacort::service
