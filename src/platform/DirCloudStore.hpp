#pragma once
// DirCloudStore is the person's private cloud database on Linux: a directory
// that every process naming it shares (the service and a phone simulator,
// or two machines through a synced folder). It serves the CloudDatabase
// interface that kit::CKCloudStore runs its algorithm over, with the same
// record, zone, change-token and subscription behaviour, and DirCloudPushes
// turns other processes' writes into pushes. Its root is the environment
// variable VELLACORT_CLOUD_DIR (configured()); a process without it may not
// use the cloud at all.
//
// Layout of the directory (made with mode 0700 when missing):
//   lock                      flock()ed: shared while reading, exclusive while writing
//   seq                       the last sequence number handed out, in decimal
//   subscriptions.json        the saved subscriptions
//   outage                    optional: while it exists every call fails with
//                             its first line as the sentence (for tests of back-off)
//   zones/<hex zone>/epoch    marks the zone as made; a new text means a new
//                             incarnation, whose change tokens are not the old ones'
//   zones/<hex zone>/records/<hex name>   one record, JSON, replaced whole by rename
//   zones/<hex zone>/deleted.log          one line "<seq> <hex name>" per deletion
// Names are hex-encoded in file names, so no record or zone name can reach a
// path outside the directory. Every put and every deletion takes the next
// number of the one counter, so a change token is that counter's value.
//
// Usage, through the cloud store (what the service and tools want):
//   kit::CKCloudStore store(container, kit::CKCloudStore::Platform::directory("/tmp/cloud"));
//   store.ready(kit::CloudSubscription::mac());   // makes the directory, the zone, the subscription
//   store.put(record); store.record(name); store.changes(); store.remove({name});
// (a new store object's first changes() reports everything), or directly:
//   platform::DirCloudStore db("/tmp/cloud");
//   db.saveZone("vellacort");
//   db.modifyRecords("vellacort", {record}, {});
//   db.fetchZoneChanges("vellacort", token, callbacks);  // token: CloudChangeToken::parse(text), or none
// Records that the cloud store writes have type "Envelope" and the fields
// "pair", "to", "kind", "body" (texts), "at" and "expires" (doubles).
//
// The object holds only its root and origin: it is cheap to copy and
// callable from any thread; processes and threads exclude each other through
// the lock file. A flock belongs to the open file, so a child forked while a
// call holds the lock holds it too until it execs or exits: fork only to exec.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/CloudDatabase.hpp"

namespace vellacort::platform {

class DirCloudStore final : public CloudDatabase {
 public:
  static constexpr const char* kEnvironmentKey = "VELLACORT_CLOUD_DIR";
  // kOutageFile is the file whose presence switches the cloud off.
  static constexpr const char* kOutageFile = "outage";
  // kChangesPerFetch caps one change fetch; the rest waits behind moreComing.
  static constexpr std::size_t kChangesPerFetch = 100;
  // kMaxNameBytes keeps a hex-encoded name within the 255 bytes of a file name.
  static constexpr std::size_t kMaxNameBytes = 127;

  // configured is the cloud directory of this process: VELLACORT_CLOUD_DIR
  // when set and not empty, else nothing (then the process may not use the
  // cloud). The second form reads a given environment, for tests.
  static std::optional<std::filesystem::path> configured();
  static std::optional<std::filesystem::path> configured(
      const std::function<std::optional<std::string>(const char*)>& environment);

  // DirCloudStore opens the database at `root` without touching the disk.
  // `origin` names the writer in every record it writes so that pushes skip
  // a process's own writes; empty (the default) means this host and the
  // process id at the time of each write.
  explicit DirCloudStore(std::filesystem::path root, std::string origin = {});

  const std::filesystem::path& root() const { return root_; }
  // origin is the writer name this object puts into the records it writes.
  std::string origin() const;

  // accountStatus is available once the directory exists (it is made when
  // missing); it throws when it cannot be made or is not a directory.
  CloudAccountStatus accountStatus() override;
  void saveZone(const std::string& zone) override;
  CloudQuerySubscription fetchSubscription(const std::string& id) override;
  void deleteSubscription(const std::string& id) override;
  void saveSubscription(const CloudQuerySubscription& subscription) override;
  // modifyRecords refuses per item a record name that is empty or longer
  // than kMaxNameBytes, a field number that is not finite and text that is
  // not UTF-8 (invalidArguments); the whole call fails with zoneNotFound
  // before the zone is made.
  CloudModifyResult modifyRecords(const std::string& zone, const std::vector<CloudDatabaseRecord>& save,
                                  const std::vector<std::string>& remove) override;
  CloudDatabaseRecord fetchRecord(const std::string& zone, const std::string& name) override;
  // fetchZoneChanges reports at most kChangesPerFetch changes per call.
  void fetchZoneChanges(const std::string& zone, const std::optional<CloudChangeToken>& since,
                        const CloudZoneChangesCallbacks& callbacks) override;

  // currentSequence is the last sequence number handed out (0 for a new
  // directory). DirCloudPushes starts from it.
  std::uint64_t currentSequence() const;
  // pushesAfter gives the pushes that the saved subscriptions fire for the
  // writes after sequence number `after` by writers other than this object's
  // origin, in the order written, with the sequence number to pass next.
  std::pair<std::vector<CloudPush>, std::uint64_t> pushesAfter(std::uint64_t after) const;

 private:
  std::filesystem::path root_;
  std::string origin_;
};

}  // namespace vellacort::platform
