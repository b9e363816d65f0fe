#pragma once
// DirCloudBounded is a cloud folder's database with every call bounded in
// time by the folder's DirCloudDeadline: the service's cloud road reads
// and writes through it, so a network drive that hangs fails each call
// after the deadline's patience, in the deadline's sentence (networkFailure),
// rather than holding the road, and the road's stop never waits on it.
//
// Each call runs on the deadline's worker over copies of its arguments and
// a shared hold on the database it wraps, so a call given up on touches
// nothing of its caller's when it returns. A change fetch's callbacks reach
// the caller's only while the caller waits: they pass through a gate the
// caller closes as it returns (waiting for a callback under way to end),
// and each one is a sign of life of the fetch, which is slow when it reads
// many records, not hung.
//
// Thread-safe as the database it wraps is; calls take turns on the worker.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/CloudDatabase.hpp"
#include "platform/DirCloudDeadline.hpp"

namespace vellacort::platform {

class DirCloudBounded final : public CloudDatabase {
 public:
  // DirCloudBounded runs every call of `database` under `deadline`.
  DirCloudBounded(std::shared_ptr<CloudDatabase> database, std::shared_ptr<DirCloudDeadline> deadline);

  CloudAccountStatus accountStatus() override;
  void saveZone(const std::string& zone) override;
  CloudQuerySubscription fetchSubscription(const std::string& id) override;
  std::vector<CloudQuerySubscription> fetchAllSubscriptions() override;
  void deleteSubscription(const std::string& id) override;
  void saveSubscription(const CloudQuerySubscription& subscription) override;
  CloudModifyResult modifyRecords(const std::string& zone, const std::vector<CloudDatabaseRecord>& save,
                                  const std::vector<std::string>& remove) override;
  CloudDatabaseRecord fetchRecord(const std::string& zone, const std::string& name) override;
  void fetchZoneChanges(const std::string& zone, const std::optional<CloudChangeToken>& since,
                        const CloudZoneChangesCallbacks& callbacks) override;
  void mayWrite(const std::string& zone) override;
  // hurry hurries the deadline: the owner is stopping.
  void hurry() override;
  // beginPass begins the database's pass on the calling thread, and each
  // call carries it to the thread the call runs on.
  std::unique_ptr<CloudPass> beginPass() override;

 private:
  const std::shared_ptr<CloudDatabase> database_;
  const std::shared_ptr<DirCloudDeadline> deadline_;
};

}  // namespace vellacort::platform
