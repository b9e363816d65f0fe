/*
 * Passes each operation to the shared cloud once failIfOut has let it through. Only changes
 * touches state of its own: it reads the position, asks the cloud for what came later, then moves
 * the position up.
 */
#include "kit/MemoryCloudStore.hpp"

#include <algorithm>
#include <utility>

#include "kit/CloudError.hpp"

namespace vellacort::kit {

MemoryCloudStore::MemoryCloudStore(std::shared_ptr<MemoryCloud> cloud) : cloud_(std::move(cloud)) {}

void MemoryCloudStore::failIfOut() const {
  if (auto outage = cloud_->outage()) {
    throw CloudError::unavailable(std::move(*outage));
  }
}

void MemoryCloudStore::ready(const std::vector<CloudSubscription>& subscriptions) {
  failIfOut();
  cloud_->subscribe(subscriptions);
}

void MemoryCloudStore::put(const CloudRecord& record) {
  failIfOut();
  cloud_->put(record);
}

std::optional<CloudRecord> MemoryCloudStore::record(const std::string& name) {
  failIfOut();
  return cloud_->record(name);
}

CloudChanges MemoryCloudStore::changes() {
  failIfOut();
  std::int64_t since = 0;
  {
    std::lock_guard lock(mutex_);
    since = cursor_;
  }
  auto [changes, seq] = cloud_->changes(since);
  {
    std::lock_guard lock(mutex_);
    // If an overlapping call already moved the position to 8, a slower one holding 5 must not pull
    // it back.
    cursor_ = std::max(cursor_, seq);
  }
  // A structured binding is not moved on return by itself; without std::move the lists would be
  // copied.
  return std::move(changes);
}

void MemoryCloudStore::remove(const std::vector<std::string>& names) {
  failIfOut();
  cloud_->remove(names);
}

}  // namespace vellacort::kit
