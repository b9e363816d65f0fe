/*
 * Keeps live records in a map by name and deletions in a list that only grows, each entry stamped
 * from the shared counter. A reader passes changes the last number it was given and gets what
 * carries a higher stamp, plus the number to pass next time. A record written several times in
 * between is reported once, with its latest content, because put overwrites its entry.
 */
#include "kit/MemoryCloud.hpp"

#include <algorithm>

#include "kit/MemoryCloudStore.hpp"

namespace vellacort::kit {

// Key is private, so other code cannot name it and comes through here. store relies on that:
// shared_from_this throws on a cloud that no shared_ptr owns.
std::shared_ptr<MemoryCloud> MemoryCloud::make() { return std::make_shared<MemoryCloud>(Key{}); }

std::unique_ptr<MemoryCloudStore> MemoryCloud::store() {
  return std::make_unique<MemoryCloudStore>(shared_from_this());
}

void MemoryCloud::onWrite(Listener listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(listener));
}

std::size_t MemoryCloud::count() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

std::vector<CloudRecord> MemoryCloud::all() const {
  std::lock_guard lock(mutex_);
  std::vector<CloudRecord> out;
  out.reserve(records_.size());
  for (const auto& [name, stored] : records_) {
    out.push_back(stored.record);
  }
  // The map is walked in name order, so the order by time has to be made here.
  std::stable_sort(out.begin(), out.end(), [](const CloudRecord& a, const CloudRecord& b) { return a.at < b.at; });
  return out;
}

void MemoryCloud::subscribe(const std::vector<CloudSubscription>& subscriptions) {
  std::lock_guard lock(mutex_);
  for (const auto& wanted : subscriptions) {
    // Searched afresh for each subscription, so an id repeated within one call meets the entry
    // just added.
    const auto found = std::find_if(subscriptions_.begin(), subscriptions_.end(),
                                    [&](const CloudSubscription& s) { return s.id == wanted.id; });
    if (found == subscriptions_.end()) {
      subscriptions_.push_back(wanted);
    } else if (found->alert != wanted.alert) {
      *found = wanted;
    }
  }
}

std::vector<CloudSubscription> MemoryCloud::subscriptions() const {
  std::lock_guard lock(mutex_);
  return subscriptions_;
}

void MemoryCloud::put(const CloudRecord& record) {
  std::vector<Listener> listeners;
  {
    std::lock_guard lock(mutex_);
    ++seq_;
    records_.insert_or_assign(record.name, Stored{record, seq_});
    // The copy lets a listener call onWrite without disturbing the loop below; one added that way
    // first hears the next put.
    listeners = listeners_;
  }
  for (const auto& listener : listeners) {
    listener(record);
  }
}

std::optional<CloudRecord> MemoryCloud::record(const std::string& name) const {
  std::lock_guard lock(mutex_);
  const auto found = records_.find(name);
  if (found == records_.end()) {
    return std::nullopt;
  }
  return found->second.record;
}

std::pair<CloudChanges, std::int64_t> MemoryCloud::changes(std::int64_t since) const {
  std::lock_guard lock(mutex_);
  std::vector<const Stored*> fresh;
  for (const auto& [name, stored] : records_) {
    // Strictly greater, because `since` itself was already reported: with since 2, stamps 1, 2 and
    // 3 yield only 3. Stamps start at 1, so 0 yields everything.
    if (stored.seq > since) {
      fresh.push_back(&stored);
    }
  }
  std::sort(fresh.begin(), fresh.end(), [](const Stored* a, const Stored* b) { return a->seq < b->seq; });
  CloudChanges out;
  out.changed.reserve(fresh.size());
  for (const Stored* stored : fresh) {
    out.changed.push_back(stored->record);
  }
  // Needs no sort, as remove appends with rising numbers.
  for (const auto& deletion : deleted_) {
    if (deletion.seq > since) {
      out.deleted.push_back(deletion.name);
    }
  }
  // Read under the same lock as the lists, so no write can fall between them and be skipped by the
  // next call.
  return {std::move(out), seq_};
}

void MemoryCloud::remove(const std::vector<std::string>& names) {
  std::lock_guard lock(mutex_);
  for (const auto& name : names) {
    // A name listed twice erases once, so it is logged once.
    if (records_.erase(name) > 0) {
      ++seq_;
      deleted_.push_back({name, seq_});
    }
  }
}

std::optional<std::string> MemoryCloud::outage() const {
  std::lock_guard lock(mutex_);
  return outage_;
}

void MemoryCloud::setOutage(std::optional<std::string> outage) {
  std::lock_guard lock(mutex_);
  outage_ = std::move(outage);
}

}  // namespace vellacort::kit
