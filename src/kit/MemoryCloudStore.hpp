#pragma once
// MemoryCloudStore is a CloudStore on a MemoryCloud with its own change
// position, as the service or a simulated phone holds one over the shared
// in-memory cloud. While the cloud has an outage set, every operation throws
// CloudError::unavailable with the outage text and changes nothing, the
// position included; once it is cleared, the next changes() reports all
// that happened since the last successful one. It never throws anything else.
//
// Thread-safe: one lock guards the position, and it is never held while the
// store calls into the cloud. Two changes() at the same time may report the
// same changes; the position still ends at the larger sequence number.
#include <cstdint>
#include <memory>
#include <mutex>

#include "kit/CloudStore.hpp"
#include "kit/MemoryCloud.hpp"

namespace vellacort::kit {

class MemoryCloudStore final : public CloudStore {
 public:
  // MemoryCloudStore views `cloud` (kept alive by the store) from position 0.
  explicit MemoryCloudStore(std::shared_ptr<MemoryCloud> cloud);

  // ready registers the subscriptions with the cloud (MemoryCloud::subscribe).
  void ready(const std::vector<CloudSubscription>& subscriptions) override;
  void put(const CloudRecord& record) override;
  std::optional<CloudRecord> record(const std::string& name) override;
  CloudChanges changes() override;
  void remove(const std::vector<std::string>& names) override;

  const std::shared_ptr<MemoryCloud>& cloud() const { return cloud_; }

 private:
  // failIfOut throws the outage, when the cloud has one.
  void failIfOut() const;

  const std::shared_ptr<MemoryCloud> cloud_;
  std::mutex mutex_;         // guards cursor_
  std::int64_t cursor_ = 0;  // the sequence number up to which changes were reported
};

}  // namespace vellacort::kit
