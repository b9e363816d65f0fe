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
// Layout of the directory (made with mode 0700 by accountStatus when
// missing and its owner allows, never with its parents):
//   lock                      flock()ed: shared while reading, exclusive while writing (DirCloudLock)
//   seq                       the last sequence number handed out, in decimal (DirCloudCounter)
//   subscriptions.json        the saved subscriptions (DirCloudSubscriptions)
//   zones/<hex zone>/epoch    marks the zone as made; a new first line means a new
//                             incarnation, whose change tokens are not the old ones';
//                             its second line is the zone's mark, the highest number a
//                             write to it took (DirCloudLayout::Incarnation)
//   zones/<hex zone>/records/<hex name>   one record, JSON, replaced whole by rename
//                             (DirCloudRecordFile; what is known of them: DirCloudRecords)
//   zones/<hex zone>/records/<hex name>~  an entry set aside (see below), never read
//   zones/<hex zone>/deleted.log          one line "<seq> <hex name>" per deletion,
//                             after an optional first line "<seq> horizon" (DirCloudDeletions)
// Names are hex-encoded in file names (DirCloudLayout), so no record or
// zone name can reach a path outside the directory. Every put and every
// deletion takes the next number of the one counter, so a change token is
// that counter's value, or the zone's own highest number when the zone
// took none since (a token of a zone never passes the zone's own numbers,
// so a write meets only its own zone's files, however many zones others
// plant); the counter never wraps nor reaches 2^63, and a write past its
// end fails with quotaExceeded.
//
// The folder is hostile ground: anything that can write into it (a sync
// tool, another program, another machine) can plant files there. Every file
// is read through Files::readPlain, so nothing in a record's place is
// followed, waited on or read past kMaxRecordBytes. An entry of the records
// folder that is not a usable record (not a plain file, too large, not
// JSON this store wrote, or numbered where no writer reaches) is left
// out of every answer; the change fetch renames it with a "~" suffix (which
// always fits in a file name, and which no record name takes) and tells
// the Options' `skipped` listener once. Each object remembers each record
// file it has judged by its inode, size and times, with its numbers alone,
// and judges again only the ones that changed, from their outline (their
// long texts passed over); a record is read whole only as it is reported.
// Records the Options' `wanted` turns away are never reported at all, and
// once judged cost a name in the listing while it shows the same inode. It
// reads only what was appended to the deletion log since its last look.
// The log keeps the newest kKeptDeletions deletions: once it passes
// kDeletionLogBytes a writer rewrites it with those alone, after a horizon
// line, and a change token older than the horizon has expired; a page of
// changes never ends below the horizon. The folder's own files are mended
// once, by the first call that meets the damage, under the exclusive lock,
// and told to the `repaired` listener: a counter missing, holding no
// number or no plain file, or gone back (a record, deletion or zone
// mark numbered past it: a sync program restored an older copy, with the
// deletion log or without) is counted afresh from the records, deletions
// and marks of the zones made (only numbers below 2^62 taken, so no
// planted number brings it near its end; a record numbered from there up
// is numbered afresh after the count, and one past the end is no writer's
// and set aside), and every zone made takes a new incarnation, since the
// numbers of the last deletions may be lost with it (a log and a mark
// removed, torn or restored older) and no older token may pass numbers
// handed out again; a writer looks for such numbers in its own zone before
// it numbers anything, a change fetch and the push watch as they meet
// them; a record or zone mark numbered just past the counter in a file
// written after it is no counter gone back but one on its way (a sync
// program copies the counter last): it is waited for, no token passing
// it, and a writer numbers past it, with nothing counted afresh
// (DirCloudCounter::coming); a deletion log an object read that is put
// back as an older copy of itself (naming less than was read of it) makes
// the zone a new incarnation, once, as its readers would keep the deleted
// records live; a deletion log that is no plain file is set aside and started
// anew at the counter; a horizon past the counter is dropped;
// whatever stands where the lock, the subscriptions, "zones", a zone's
// folder, its records folder or its epoch belong and is not of their kind
// (a link never followed), is larger than any of them, or may not be read
// by the service, and a folder at a name the writes pass through ("seq.tmp",
// "records/.incoming"...), is set aside and made afresh: a zone that lost
// its folders or epoch is left unmade until saveZone makes it again, a
// new incarnation. Each set-aside takes a name nothing stands at ("~",
// then "~2", "~3"...), so what an earlier one left is never replaced nor
// in the way; damage that cannot be moved fails every call in words that
// name the file. The root folder itself is the person's and never moved
// (and may be reached through a link); below it no link is ever
// followed: each file is reached from the root's descriptor one folder of
// the store's own at a time (Files' Beneath), so nothing outside the
// folder is read, written, moved or removed, and only real folders are zones.
// A call walks to each folder once and holds it for the call (HeldWalks):
// on a drive whose every look-up crosses the network, a call costs about
// one operation per file it touches.
// The lock is waited for no longer than Options::lockPatience; past it the
// call fails with zoneBusy and kLockHeld.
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
// The object holds its root, its options and a shared memory of the files
// it has read: it is cheap to copy (copies share the memory) and callable
// from any thread; processes and threads exclude each other through the
// lock file. A flock belongs to the open file, so a child forked while a
// call holds the lock holds it too until it execs or exits: fork only to exec.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Clock.hpp"
#include "platform/CloudDatabase.hpp"
#include "platform/DirCloudFileSystem.hpp"
#include "platform/DirCloudLimits.hpp"
#include "platform/Sleeper.hpp"

namespace vellacort::platform {

class DirCloudStore final : public CloudDatabase {
 public:
  static constexpr const char* kEnvironmentKey = "VELLACORT_CLOUD_DIR";
  // The bounds of the folder's files and names, and the sentence of a lock
  // held too long (DirCloudLimits says why each is what it is).
  static constexpr std::size_t kMaxRecordBytes = DirCloudLimits::kMaxRecordBytes;
  static constexpr std::size_t kDeletionLogBytes = DirCloudLimits::kDeletionLogBytes;
  static constexpr std::size_t kKeptDeletions = DirCloudLimits::kKeptDeletions;
  static constexpr std::size_t kMaxNameBytes = DirCloudLimits::kMaxNameBytes;
  // kLockPatience is how long a call waits for another holder of the lock.
  static constexpr std::chrono::milliseconds kLockPatience{3000};
  static constexpr const char* kLockHeld = DirCloudLimits::kLockHeld;
  // kChangesPerFetch caps one change fetch, the changes numbered at or below
  // the deletion log's horizon apart (a page never ends among them); the
  // rest waits behind moreComing. Records are read one at a time as they
  // are reported, so a page holds their numbers and names only.
  static constexpr std::size_t kChangesPerFetch = 100;

  // configured is the cloud directory of this process: VELLACORT_CLOUD_DIR
  // when set and not empty, else nothing (then the process may not use the
  // cloud). The second form reads a given environment, for tests.
  static std::optional<std::filesystem::path> configured();
  static std::optional<std::filesystem::path> configured(
      const std::function<std::optional<std::string>(const char*)>& environment);

  // Skipped is an entry of a zone's records folder that the store left
  // out; Repaired is one of the folder's own files the store mended.
  using Skipped = DirCloudSkipped;
  using Repaired = DirCloudRepaired;

  // Options are what a store may be given beyond its root.
  struct Options {
    // origin names the writer in every record it writes so that pushes
    // skip a process's own writes; empty means this host and the process id
    // at the time of each write.
    std::string origin = {};
    // skipped hears of the entries one change fetch leaves out, all in one
    // call (each entry once, and no call when there are none), so a folder
    // planted with thousands is told as one; it runs on the fetching
    // thread and must not call the store.
    std::function<void(const std::vector<Skipped>&)> skipped = {};
    // repaired hears of each of the folder's own files the store mended,
    // once; it runs on the calling thread and must not call the store.
    std::function<void(const Repaired&)> repaired = {};
    // wanted tells from a record's outline (its type and its short fields,
    // DirCloudRecordFile::kShortTextBytes at most each) whether this
    // process wants it at all; the change fetch passes over the others,
    // which then cost a look at their file once. Null wants every record.
    // It runs under the store's lock and must not call the store.
    std::function<bool(const CloudDatabaseRecord&)> wanted = {};
    // mayMake tells accountStatus whether it may make the root when
    // nothing stands there (null: it may, as tools and a phone simulator
    // want). A folder is made only in a folder that is there, never with
    // its parents. A root that stood there once and is gone is a drive
    // not mounted or a folder moved away: one made in its place would
    // stand in the drive's way, or take calls a phone never reads, so the
    // service makes its folder only the first time it sets it up.
    std::function<bool()> mayMake = {};
    // found hears that accountStatus found the root there (or made it),
    // at every call, and whether a drive is mounted at it; it runs on the
    // calling thread and must not call the store.
    std::function<void(bool mountPoint)> found = {};
    // mountPoint tells whether a drive was mounted at the root when its
    // owner used it (null: never): then the root is there only while one
    // is, and the bare mount point an unmounted drive leaves is not taken
    // for it.
    std::function<bool()> mountPoint = {};
    // mayFill tells whether the root, standing there but holding none of
    // the cloud's files, may be set up (null: it may). When it may not,
    // the root is taken for the bare mount point of a drive not mounted
    // yet: every call fails with networkUnavailable, saying it is empty,
    // and writes nothing, until the cloud's files are seen there.
    std::function<bool()> mayFill = {};
    // fileSystem tells the type of the file system that holds the folder
    // (null: the system's answer), which says whether a watch of the folder
    // hears its changes (DirCloudFileSystem).
    DirCloudFileSystem::TypeOf fileSystem = {};
    // clock and sleeper time the wait for the lock (the system's when
    // null); both must outlive the store and its copies.
    const Clock* clock = nullptr;
    Sleeper* sleeper = nullptr;
    std::chrono::milliseconds lockPatience = kLockPatience;
    // eachStep hears each step a call makes in the folder (FolderSteps), on
    // the calling thread (null: none); it is how a test makes a drive slow.
    std::function<void()> eachStep = {};
  };

  // DirCloudStore opens the database at `root` without touching the disk.
  explicit DirCloudStore(std::filesystem::path root, std::string origin = {});
  DirCloudStore(std::filesystem::path root, Options options);

  const std::filesystem::path& root() const { return root_; }
  const Options& options() const { return options_; }
  // origin is the writer name this object puts into the records it writes.
  std::string origin() const;

  // accountStatus is available once the directory exists. One missing is
  // made (mode 0700) when the Options' mayMake allows and its parent
  // folder is there; otherwise it throws networkUnavailable in words that
  // name it. It throws too when it cannot be made or is not a directory.
  // Every other call fails with networkUnavailable while nothing stands
  // at the root, and makes and writes nothing.
  CloudAccountStatus accountStatus() override;
  void saveZone(const std::string& zone) override;
  CloudQuerySubscription fetchSubscription(const std::string& id) override;
  std::vector<CloudQuerySubscription> fetchAllSubscriptions() override;
  void deleteSubscription(const std::string& id) override;
  void saveSubscription(const CloudQuerySubscription& subscription) override;
  // modifyRecords refuses per item a record name that is empty or longer
  // than kMaxNameBytes, a field number that is not finite and text that is
  // not UTF-8 or more short fields than a record's outline holds
  // (invalidArguments); the whole call fails with zoneNotFound before the
  // zone is made, and with quotaExceeded (DirCloudCounter::kAtEnd) when the
  // counter has not the numbers left for it.
  CloudModifyResult modifyRecords(const std::string& zone, const std::vector<CloudDatabaseRecord>& save,
                                  const std::vector<std::string>& remove) override;
  CloudDatabaseRecord fetchRecord(const std::string& zone, const std::string& name) override;
  // fetchZoneChanges reports at most kChangesPerFetch changes per call
  // (more only below the horizon), sets aside what it skipped and tells the
  // `skipped` listener. With the counter at its end it fails as a write
  // would: nothing it found could be answered or deleted.
  void fetchZoneChanges(const std::string& zone, const std::optional<CloudChangeToken>& since,
                        const CloudZoneChangesCallbacks& callbacks) override;
  // mayWrite looks, writing and opening nothing (so no watch of the folder
  // wakes), at the places every write of `zone` goes through: the root and
  // the zone's records folder, written into, the counter, replaced, and the
  // deletion log, appended to. A place that refuses (immutable, on a
  // read-only file system, or, but for the counter, which is replaced
  // whole, its permissions) fails as the write would, internalError naming
  // it; a place not there is the write's to make, and what cannot be seen
  // without writing (a full disk) is not seen.
  void mayWrite(const std::string& zone) override;
  // beginPass begins a pass (CloudPass): within it a call after the first
  // takes the folders on its way as open to the service and the folder's
  // own files (the lock, counter, subscriptions, the zone's epoch) as
  // readable when an earlier call of the pass found them so; what stands
  // at each place (a link, a hard link, a fifo, a folder where a file
  // belongs) is still looked at, and a call that fails makes the next look
  // at everything again. The root is looked for, and the counter read and
  // checked against the zone, at every call as ever.
  std::unique_ptr<CloudPass> beginPass() override;

  // currentSequence is the last sequence number handed out (0 for a new
  // directory). DirCloudPushes starts from it.
  std::uint64_t currentSequence() const;
  // watchFrom is where a watch of the folder starts: the current sequence
  // number, with every record now in the folder learnt as looked at (the
  // largest number while the folder is not there).
  std::uint64_t watchFrom() const;
  // pushesAfter gives the pushes that the saved subscriptions fire for the
  // writes after sequence number `after` by writers other than this object's
  // origin, in the order written, with the sequence number to pass next.
  // Records the Options' `wanted` turns away push nothing. A counter found
  // below `after` was counted afresh by someone, and numbers at or below
  // `after` are handed out again: records whose files are new or changed
  // since the last look push then, whatever their numbers. So the last look
  // must be this object's own: a watch takes an object apart() and gives
  // it to nothing else. A record or deletion numbered past the counter (it went back)
  // pushes once the counter is counted afresh, which pushesAfter does
  // itself, after its look. `whole` tells whether every number past
  // `after` was found (a record, wanted or not, or a deletion of a zone a
  // subscription watches): one not found yet may be a record a sync
  // program copies after the counter, or writes in pieces, which a look
  // soon after finds as new since this one and pushes.
  // `records` are the records folders it looked in (of the zones a
  // subscription watches), for a watch to hear records land in.
  struct Pushes {
    std::vector<CloudPush> pushes;
    std::uint64_t next = 0;
    bool whole = true;
    std::vector<std::filesystem::path> records;
  };
  Pushes pushesAfter(std::uint64_t after) const;
  // kAwaitedMs: a number a change fetch handed out a token past without
  // finding its record or deletion is remembered this long (the newest
  // kMostAwaited at most; from the beginning, among the last kMostAwaited
  // numbers the counter gave): a record that lands with it later (copied
  // after its counter, or written in pieces, while the zone took a new
  // incarnation, say) is reported by the next fetch although the token
  // passed its number.
  static constexpr std::int64_t kAwaitedMs = 60000;
  static constexpr std::size_t kMostAwaited = 1024;
  // apart is a store of the same root and options that shares no memory of
  // the folder with this one.
  DirCloudStore apart() const;

 private:
  struct ZoneMemory;
  struct Memory;

  // mendCounter gives the counter, counting it afresh first when it is
  // damaged or when a record, deletion or mark of one of `zones` (zone
  // folders) is numbered past it; the caller holds the exclusive lock.
  std::uint64_t mendCounter(std::vector<Repaired>& mended, const std::vector<std::filesystem::path>& zones) const;
  // renumber writes the record in `file` of `zone` again at `seq`, when it
  // is still numbered from kMostCounted up; under the exclusive lock.
  void renumber(const std::filesystem::path& zone, const std::string& file, std::uint64_t seq) const;
  // there tells whether the root stands there (DirCloudFolder::there, with
  // the Options' mountPoint); requireRoot fails when it does not.
  bool there() const;
  void requireRoot() const;
  // notThere is the failure of a call that finds the folder not there.
  CloudDatabaseError notThere() const;
  // held runs one call as guarded does; a call that failed because the
  // folder went from under it (a drive taken away mid-call) fails as one
  // that found the folder not there.
  template <class Call>
  auto held(Call&& call) const -> decltype(call());
  // settle sets aside, once, what stands where the folder's own files and
  // folders belong and is not of their kind (a link, a fifo, a file where
  // a folder belongs or the other way round): the lock, the subscriptions
  // when `subscriptions`, and `zone`'s folders and epoch when given. A zone
  // whose folders or epoch were set aside is left unmade (the call fails
  // with zoneNotFound, and the next saveZone makes it afresh); the
  // subscriptions start empty. A look at each entry when nothing is wrong.
  void settle(const std::string* zone, bool subscriptions, std::vector<Repaired>& mended) const;
  // settleThere is settle for a caller that has just seen the root there;
  // within a pass (CloudPass) it looks only at what no call of the pass
  // found sound.
  void settleThere(const std::string* zone, bool subscriptions, std::vector<Repaired>& mended) const;
  // settleEach is settleThere's look at every place; without `access`
  // (within a pass that found them sound) it looks only at what stands
  // there, neither at whether each folder is open to the service nor at
  // whether each file may be read, and settles as with it once it finds
  // anything wrong.
  void settleEach(const std::string* zone, bool subscriptions, bool access, std::vector<Repaired>& mended) const;
  // withCounter runs `body` with the counter under the shared lock, or,
  // when the counter needs mending, under the exclusive lock after it.
  template <class Body>
  auto withCounter(std::vector<Repaired>& mended, Body&& body) const -> decltype(body(0));

  std::filesystem::path root_;
  Options options_;
  std::shared_ptr<Memory> memory_;
};

}  // namespace vellacort::platform
