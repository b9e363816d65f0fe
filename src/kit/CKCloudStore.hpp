#pragma once
// CKCloudStore is the cloud store over the person's private cloud database:
// the one record zone "vellacort" of the container named at construction,
// with records of type "Envelope" carrying the fields "pair", "to", "kind",
// "body" (texts), "at" and "expires" (doubles). When its cloud road is
// enabled the service builds one and its cloud loop is then the only user;
// the phone's cloud client uses one the same way.
//
// The database comes from the store's Platform. On Linux (Platform::system)
// it is the directory named by VELLACORT_CLOUD_DIR (platform::DirCloudStore),
// and without that variable the process is not entitled to the cloud: ready()
// fails with "the cloud folder is unavailable: no cloud folder is set; set
// VELLACORT_CLOUD_DIR to a folder your phone also reaches".
//
// Failures: ready() and changes() throw CloudError::unavailable, except
// that a folder not there at all, or not answering (networkFailure: a drive
// that hangs), is CloudError::absent in the database's own words (they
// name the folder), and
// that a change fetch the database found busy (another writer holds it) is
// CloudError::refused, which leaves the store ready, and so is damage of
// the database's own files that it could not mend, refused by both in the
// database's sentence alone, which names the file to clear; put() throws
// CloudError::rejected for a record the database can never hold (a name or
// value it refuses as invalid arguments), which no retry mends; a zone
// that is not there (never made, or set aside by a repair) makes changes()
// and put() throw CloudError::unmade, which the next ready() mends; otherwise
// put(), remove() and record() pass the database's own
// platform::CloudDatabaseError up unchanged (record() gives nothing for a
// missing record instead). A
// failed changes() keeps the change position, so the next call fetches the
// same changes again; the position lives in memory only, so the first
// changes() of every process reports every record in the zone. One
// changes() holds about kMostBytes of records at most: once its records
// reach it, the fetch goes no further, the names of the records of the
// page under way that did not fit are kept (never their fields), and the
// next call reads those again by name before it fetches on; `more` tells
// the caller so.
//
// Thread-safe: one lock guards the change position and the database handle
// and is never held while the database works. put(), remove() and record()
// may run alongside each other and alongside changes(); two changes() at
// once would both start from the same position.
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kit/CloudStore.hpp"
#include "platform/CloudDatabase.hpp"
#include "platform/DirCloudDeadline.hpp"
#include "platform/DirCloudStore.hpp"

namespace vellacort::kit {

class CKCloudStore final : public CloudStore {
 public:
  // kNoEntitlement is the reason ready() gives a process that may not use
  // the cloud.
  static constexpr const char* kNoEntitlement =
      "no cloud folder is set; set VELLACORT_CLOUD_DIR to a folder your phone also reaches";
  // kMostBytes bounds the records' texts one changes() holds.
  static constexpr std::size_t kMostBytes = std::size_t{16} << 20;

  // Platform is what the store needs of the machine: whether this process
  // may use the cloud at all, the container's private database (made on
  // first use), and the time of day in milliseconds since 1970.
  struct Platform {
    std::function<bool()> entitled;
    std::function<std::shared_ptr<platform::CloudDatabase>(const std::string& identifier)> open;
    std::function<double()> nowMs;

    // system is the directory cloud of VELLACORT_CLOUD_DIR.
    static Platform system();
    // directory is the directory cloud at `root`, entitled whatever the
    // environment says (for tools and tests that name their directory),
    // with the directory store's options (what it skipped goes to their
    // listener; tests give it their clock), every call under `deadline`
    // when one is given (platform::DirCloudBounded).
    static Platform directory(std::filesystem::path root, platform::DirCloudStore::Options options = {},
                              std::shared_ptr<platform::DirCloudDeadline> deadline = nullptr);
  };

  // CKCloudStore keeps the container identifier and does no I/O.
  explicit CKCloudStore(std::string container);
  CKCloudStore(std::string container, Platform platform);

  // identifier is the container identifier given at construction; the
  // service's status shows it as the cloud road's container.
  const std::string& identifier() const { return identifier_; }

  // entitled tells whether this process may use the cloud: on Linux,
  // whether VELLACORT_CLOUD_DIR names a directory.
  static bool entitled();

  // AccountStatus is the account's state in one sentence: ok with
  // "available", or not ok with why not.
  struct AccountStatus {
    bool ok = false;
    std::string why;
  };
  AccountStatus accountStatus();

  // ready checks the entitlement and the account, makes the zone, and then
  // makes sure each subscription exists as a silent push on record creation.
  // An existing subscription of the same id is kept when it asks for
  // content-available and has the same alert (its query is not compared),
  // else it is deleted and saved anew. Before the first save of a call, one
  // record "schema-seed" is written and deleted again. A save the database
  // rejects (serverRejectedRequest) skips that one subscription. The store
  // remembers the others: each changes() first saves again, the same way,
  // any of them the database no longer holds (its file removed, or set
  // aside as damaged), so the pushes they bring never stop for good; a
  // failure to save it fails that changes() as it would fail ready().
  void ready(const std::vector<CloudSubscription>& subscriptions) override;
  void put(const CloudRecord& record) override;
  std::optional<CloudRecord> record(const std::string& name) override;
  CloudChanges changes() override;
  // remove makes no call at all for an empty list.
  void remove(const std::vector<std::string>& names) override;
  // mayWrite asks the database about the zone (platform::DirCloudStore
  // looks at the folder's places a write goes through) and passes its
  // platform::CloudDatabaseError up unchanged.
  void mayWrite() override;
  // hurry passes on to the database, once it is opened.
  void hurry() override;
  // beginPass passes on to the database (nothing when it cannot be opened:
  // the calls then fail on their own).
  std::unique_ptr<platform::CloudPass> beginPass() override;

  // convert reads a database record as a CloudRecord: nothing unless its
  // type is "Envelope" and "pair", "to", "kind" and "body" are texts; "at"
  // and "expires" are 0.0 when missing or not numbers. "to" and "kind" are
  // not checked.
  static std::optional<CloudRecord> convert(const platform::CloudDatabaseRecord& record);

 private:
  std::shared_ptr<platform::CloudDatabase> container();
  void seedSchema();
  // subscribe makes sure each subscription exists, as ready() says, and
  // remembers those the database holds.
  void subscribe(const std::vector<CloudSubscription>& subscriptions);
  // missing gives the subscriptions remembered that the database says it
  // does not hold.
  std::vector<CloudSubscription> missing();
  platform::CloudQuerySubscription build(const CloudSubscription& subscription) const;
  // rings tells whether an existing subscription already serves `wanted`.
  static bool rings(const platform::CloudQuerySubscription& existing, const CloudSubscription& wanted);
  // said is the account's state in one sentence.
  static AccountStatus said(platform::CloudAccountStatus status);

  const std::string identifier_;
  const std::string zoneID_;
  const Platform platform_;
  std::mutex mutex_;                                 // guards token_, backlog_, made_, readied_ and seeded_
  std::optional<platform::CloudChangeToken> token_;  // after the last complete change fetch
  std::deque<std::string> backlog_;                  // records at or before token_ not reported yet, by name
  std::shared_ptr<platform::CloudDatabase> made_;
  std::vector<CloudSubscription> readied_;  // made ready, and held by the database then
  bool seeded_ = false;                     // the schema seed was written and removed
};

}  // namespace vellacort::kit
