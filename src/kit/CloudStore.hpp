#pragma once
// CloudStore is how both sides use the shared cloud zone: five operations on
// CloudRecords. The service's cloud loop holds one store (a CKCloudStore over
// the person's cloud database, or a MemoryCloudStore in tests) and calls it
// from its one thread; the phone's cloud client does the same on its side.
// Every call blocks until the cloud has answered and may throw: CloudError
// for a cloud that cannot be used, and whatever a store documents besides.
//
// Implementations are safe to call from several threads at once, except
// that two changes() on one store at the same time may both report the same
// changes.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/CloudChanges.hpp"
#include "kit/CloudRecord.hpp"
#include "kit/CloudSubscription.hpp"
#include "platform/CloudPass.hpp"

namespace vellacort::kit {

class CloudStore {
 public:
  virtual ~CloudStore() = default;

  // ready makes the store usable and makes sure each given subscription
  // exists; it may be called again at any time, and again after it failed.
  virtual void ready(const std::vector<CloudSubscription>& subscriptions) = 0;

  // put creates the record under its name, or replaces a record of that
  // name whole.
  virtual void put(const CloudRecord& record) = 0;

  // record gives the record named `name`, or nothing when there is none.
  virtual std::optional<CloudRecord> record(const std::string& name) = 0;

  // changes gives the records created or changed, and the names of records
  // deleted, since this store object's previous successful changes(); the
  // first call reports everything. A store may stop short of them all, so
  // that one call holds no more than it bounds, and then sets `more`: the
  // next call goes on from there. A failed call moves nothing, so the next
  // one reports the same changes again. The store's own writes come back too.
  virtual CloudChanges changes() = 0;

  // remove deletes the records of these names in one call (delete is a
  // keyword here); a name without a record is no error.
  virtual void remove(const std::vector<std::string>& names) = 0;

  // mayWrite looks whether a write could work now, writing nothing and
  // waking no watcher: it throws what a write would when the store knows
  // one cannot (a cloud folder that takes no writes), and returns
  // otherwise, which promises nothing. A store that cannot tell says yes.
  virtual void mayWrite() {}

  // hurry is its owner stopping: calls under way and to come give up soon
  // (failing), so the stop never waits on a cloud that does not answer. A
  // store whose calls never wait long does nothing.
  virtual void hurry() {}

  // beginPass begins a pass of this thread's calls, which ends when the
  // object it gives goes (platform::CloudPass): its calls may spare the
  // looks at the cloud's own files an earlier call of the pass made. A
  // store with nothing to spare gives nothing. Never fails.
  virtual std::unique_ptr<platform::CloudPass> beginPass() { return nullptr; }
};

}  // namespace vellacort::kit
