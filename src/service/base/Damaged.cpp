#include "service/base/Damaged.hpp"

#include <algorithm>
#include <map>
#include <mutex>

namespace vellacort::service::Damaged {

namespace {

std::mutex& listMutex() {
  static std::mutex mutex;
  return mutex;
}

// The files set aside by this process, by home; guarded by listMutex.
std::map<std::filesystem::path, std::vector<SetAside>>& lists() {
  static std::map<std::filesystem::path, std::vector<SetAside>> byHome;
  return byHome;
}

}  // namespace

std::optional<std::string> setAside(const Home& home, Journal& journal, std::string_view name, std::string_view event,
                                    std::string_view why, std::int64_t at) {
  auto moved = home.setAside(name, at);
  journal.write(event, {{"file", name}, {"why", why}, {"moved", moved.value_or("-")}});
  std::lock_guard lock(listMutex());
  std::vector<SetAside>& list = lists()[home.path()];
  // A file that could not be moved and is tried again is the same damage.
  std::erase_if(list, [&](const SetAside& entry) { return entry.file == name && !entry.moved; });
  list.push_back({std::string(name), std::string(why), moved, at});
  if (list.size() > kKept) {
    list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(kKept));
  }
  return moved;
}

std::vector<SetAside> setAsideIn(const Home& home) {
  std::lock_guard lock(listMutex());
  const auto found = lists().find(home.path());
  return found == lists().end() ? std::vector<SetAside>{} : found->second;
}

}  // namespace vellacort::service::Damaged
