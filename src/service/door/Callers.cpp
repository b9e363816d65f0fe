/*
 * Keeps two records side by side: a short list of rows for display, and a count of open
 * connections per caller. hello raises the count and goodbye lowers it, and the count alone
 * decides when a row stops being live.
 */
#include "service/door/Callers.hpp"

#include <algorithm>

namespace vellacort::service {

nlohmann::json Caller::asDictionary() const {
  return {{"client", client}, {"agent", agent}, {"scope", scope}, {"at", at}, {"live", live}};
}

Callers::Callers(const platform::Clock& clock) : clock_(clock) {}

std::int64_t Callers::hello(const std::optional<std::string>& client, const std::string& agent,
                            const std::string& scope) {
  Caller row{client.value_or(""), agent, scope, clock_.nowSeconds(), true};
  std::lock_guard lock(mutex_);
  std::erase_if(rows_, [&](const Caller& old) { return old.client == row.client && old.agent == row.agent; });
  // The key is built from row, so this must come before row is moved into the list.
  ++openBy_[Key(row.client, row.agent)];
  rows_.insert(rows_.begin(), std::move(row));
  if (rows_.size() > kMaxRows) {
    rows_.resize(kMaxRows);
  }
  return ++open_;
}

void Callers::goodbye(const std::optional<std::string>& client, const std::string& agent) {
  const Key key(client.value_or(""), agent);
  std::lock_guard lock(mutex_);
  auto it = openBy_.find(key);
  if (it == openBy_.end()) {
    return;
  }
  open_ = std::max<std::int64_t>(open_ - 1, 0);
  // With two connections open, the first goodbye leaves 1 and the row stays live; the second
  // reaches 0 and goes on to mark it.
  if (--it->second > 0) {
    return;
  }
  openBy_.erase(it);
  for (auto& row : rows_) {
    if (row.client == key.first && row.agent == key.second) {
      row.live = false;
    }
  }
}

bool Callers::connected() const {
  std::lock_guard lock(mutex_);
  return open_ > 0;
}

std::vector<Caller> Callers::all() const {
  std::lock_guard lock(mutex_);
  return rows_;
}

std::optional<Caller> Callers::last() const {
  std::lock_guard lock(mutex_);
  if (rows_.empty()) {
    return std::nullopt;
  }
  return rows_.front();
}

}  // namespace vellacort::service
