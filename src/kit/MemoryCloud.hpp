#pragma once
// MemoryCloud is a whole cloud held in memory: one record zone with its
// records, its deletions and its push subscriptions. Each MemoryCloudStore
// made by store() views it with a change position of its own, so the service
// and a simulated phone can share one cloud in one process the way they
// share the person's private database. setOutage() switches the cloud off:
// every store operation then fails with that text.
//
// Puts and deletions draw sequence numbers from one counter, so a store's
// position is the last number it has reported. Deletions are never
// forgotten, so a new store on an old cloud reports every deletion ever made.
//
// Thread-safe: one lock guards the whole cloud and every member holds it for
// its whole work, except that put() calls the write listeners after releasing
// it, on the thread that called put(), so a listener may call back in.
// Hold a cloud through the shared_ptr that make() gives; every store keeps
// its cloud alive.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kit/CloudChanges.hpp"
#include "kit/CloudRecord.hpp"
#include "kit/CloudSubscription.hpp"

namespace vellacort::kit {

class MemoryCloudStore;

class MemoryCloud : public std::enable_shared_from_this<MemoryCloud> {
  struct Key {};

 public:
  using Listener = std::function<void(const CloudRecord&)>;

  // make gives an empty cloud: no records, no deletions, no listeners, no
  // subscriptions, no outage, sequence number 0.
  static std::shared_ptr<MemoryCloud> make();
  explicit MemoryCloud(Key) {}

  // store gives a new store on this cloud whose first changes() reports
  // everything.
  std::unique_ptr<MemoryCloudStore> store();

  // onWrite adds a listener that every later put calls with its record, in
  // the order listeners were added; it may be called from any thread.
  void onWrite(Listener listener);

  // count is the number of live records.
  std::size_t count() const;
  // all gives the live records, oldest `at` first (records with equal `at`
  // in no defined order).
  std::vector<CloudRecord> all() const;

  // subscribe registers subscriptions in order: a new id is appended; an
  // id already registered with an equal alert keeps the registered one as it
  // is (even when its side or kinds differ); one with another alert is
  // replaced in place.
  void subscribe(const std::vector<CloudSubscription>& subscriptions);
  std::vector<CloudSubscription> subscriptions() const;

  // put stores the record under its name with the next sequence number,
  // replacing any record of that name, then calls the listeners.
  void put(const CloudRecord& record);
  // record gives the live record named `name`, or nothing.
  std::optional<CloudRecord> record(const std::string& name) const;
  // changes gives the live records written after sequence number `since`
  // (oldest write first) and the names deleted after it (in order of
  // deletion), with the current sequence number.
  std::pair<CloudChanges, std::int64_t> changes(std::int64_t since) const;
  // remove deletes the live records of these names, each deletion taking the
  // next sequence number; a name without a record changes nothing and takes
  // no number. Listeners are not called.
  void remove(const std::vector<std::string>& names);

  // outage is the text every store operation fails with, or nothing while
  // the cloud is up.
  std::optional<std::string> outage() const;
  void setOutage(std::optional<std::string> outage);

 private:
  struct Stored {
    CloudRecord record;
    std::int64_t seq = 0;
  };
  struct Deletion {
    std::string name;
    std::int64_t seq = 0;
  };

  mutable std::mutex mutex_;  // guards every member below
  std::map<std::string, Stored> records_;
  std::vector<Deletion> deleted_;
  std::int64_t seq_ = 0;
  std::vector<Listener> listeners_;
  std::vector<CloudSubscription> subscriptions_;
  std::optional<std::string> outage_;
};

}  // namespace vellacort::kit
