#pragma once
// CloudDatabase is the person's private cloud database as the cloud store
// (kit::CKCloudStore) sees it: record zones holding typed records, query
// subscriptions that push on record creation, and a change feed read from a
// change token. On Linux it is served by DirCloudStore, a directory shared by
// every process that names it; tests serve it with fakes.
//
// Every call blocks until the database has answered. Failures are
// CloudDatabaseError, whose code tells apart the few cases a caller acts on
// (the numbers are the cloud service's own, so logs read the same on every
// platform) and whose what() is the sentence to show.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "platform/CloudPass.hpp"

namespace vellacort::platform {

enum class CloudDatabaseCode : int {
  internalError = 1,           // the database's own storage failed
  networkUnavailable = 3,      // the database cannot be reached
  networkFailure = 4,          // the database was reached and did not answer in time
  serviceUnavailable = 6,      // the database is switched off for now
  notAuthenticated = 9,        // this process may not use the database
  unknownItem = 11,            // no record or subscription of that name
  invalidArguments = 12,       // a name or value the database cannot hold
  serverRejectedRequest = 15,  // a save the database refuses, such as a duplicate subscription
  changeTokenExpired = 21,     // the change token belongs to another incarnation of the zone
  zoneBusy = 23,               // another writer holds the zone for now; try again later
  quotaExceeded = 25,          // the database can take no more writes
  zoneNotFound = 26,           // the record zone has not been made
  damaged = 100,               // the database's own files are damaged past what it can mend, or its folders
                               // closed to it; a person must clear them or give access back
};

class CloudDatabaseError : public std::runtime_error {
 public:
  CloudDatabaseError(CloudDatabaseCode code, const std::string& sentence) : std::runtime_error(sentence), code_(code) {}
  CloudDatabaseCode code() const { return code_; }

 private:
  CloudDatabaseCode code_;
};

// unreachable tells whether `code` says the database itself cannot be
// reached: not there, or not answering in time.
inline bool unreachable(CloudDatabaseCode code) {
  return code == CloudDatabaseCode::networkUnavailable || code == CloudDatabaseCode::networkFailure;
}

// CloudFieldValue is a record field: a text or a double.
using CloudFieldValue = std::variant<std::string, double>;

// CloudDatabaseRecord is one record of a zone, under a name unique in it.
struct CloudDatabaseRecord {
  std::string recordType;
  std::string name;
  std::map<std::string, CloudFieldValue> fields;

  bool operator==(const CloudDatabaseRecord&) const = default;
};

// CloudCondition holds for a record whose field `field` is a text equal to
// one of `anyOf` ("to == x" is one value, "kind IN [a, b]" several).
struct CloudCondition {
  std::string field;
  std::vector<std::string> anyOf;

  bool operator==(const CloudCondition&) const = default;
};

// CloudNotificationInfo is what a subscription's push carries: a silent push
// asks for content-available; an alert has a body, a category and a sound.
struct CloudNotificationInfo {
  bool contentAvailable = false;
  std::optional<std::string> alertBody;
  std::optional<std::string> category;
  std::optional<std::string> soundName;

  bool operator==(const CloudNotificationInfo&) const = default;
};

// CloudQuerySubscription pushes for records of `recordType` in `zone` for
// which every condition holds, when such a record is created (and, with
// firesOnUpdate, when it is replaced).
struct CloudQuerySubscription {
  std::string id;
  std::string recordType;
  std::vector<CloudCondition> predicate;
  bool firesOnCreate = true;
  bool firesOnUpdate = false;
  std::string zone;
  std::optional<CloudNotificationInfo> notification;

  bool operator==(const CloudQuerySubscription&) const = default;
};

// CloudChangeToken is a position in one zone's change feed: the incarnation
// of the zone and the last sequence number reported. text() and parse() give
// a form that can be printed and passed back in.
struct CloudChangeToken {
  std::string epoch;
  std::uint64_t seq = 0;

  bool operator==(const CloudChangeToken&) const = default;
  std::string text() const;
  // parse reads text(), or gives nothing for any other text.
  static std::optional<CloudChangeToken> parse(const std::string& text);
};

enum class CloudAccountStatus { couldNotDetermine, available, restricted, noAccount, temporarilyUnavailable };

// CloudModifyResult holds one result per record saved and per name deleted,
// in the order given: nothing for success, else that item's failure.
struct CloudModifyResult {
  std::vector<std::optional<CloudDatabaseError>> saved;
  std::vector<std::optional<CloudDatabaseError>> deleted;
};

// CloudZoneChangesCallbacks receive one fetch of a zone's changes: each
// changed record and each deleted name in the order they happened, token
// updates along the way, then exactly one of zoneFetched (the token to fetch
// from next and whether more changes wait) or zoneFailed.
struct CloudZoneChangesCallbacks {
  std::function<void(const CloudDatabaseRecord&)> recordChanged;
  std::function<void(const std::string& name)> recordDeleted;
  std::function<void(const CloudChangeToken&)> tokensUpdated;
  std::function<void(const CloudChangeToken& token, bool moreComing)> zoneFetched;
  std::function<void(const CloudDatabaseError&)> zoneFailed;
};

// CloudPush is one push a subscription fired: its id and the record's name.
struct CloudPush {
  std::string subscriptionID;
  std::string recordName;

  bool operator==(const CloudPush&) const = default;
};

class CloudDatabase {
 public:
  virtual ~CloudDatabase() = default;

  // accountStatus tells whether the current user's cloud account can be
  // used; it throws when the question cannot be asked at all.
  virtual CloudAccountStatus accountStatus() = 0;

  // saveZone makes the record zone `zone`; saving a zone that exists is no
  // error.
  virtual void saveZone(const std::string& zone) = 0;

  // fetchSubscription gives the saved subscription `id`, or throws
  // (unknownItem when there is none).
  virtual CloudQuerySubscription fetchSubscription(const std::string& id) = 0;
  // fetchAllSubscriptions gives every saved subscription, in one call
  // however many there are.
  virtual std::vector<CloudQuerySubscription> fetchAllSubscriptions() = 0;
  // deleteSubscription deletes the saved subscription `id`, or throws
  // (unknownItem when there is none).
  virtual void deleteSubscription(const std::string& id) = 0;
  // saveSubscription saves `subscription`, replacing one of the same id; it
  // throws serverRejectedRequest when another id already holds the same query.
  virtual void saveSubscription(const CloudQuerySubscription& subscription) = 0;

  // modifyRecords saves `save` (each replacing any record of its name whole)
  // and then deletes the records named in `remove` (a name without a record
  // is no failure), not atomically. It throws when the call as a whole fails;
  // otherwise each item's own failure is in the result.
  virtual CloudModifyResult modifyRecords(const std::string& zone, const std::vector<CloudDatabaseRecord>& save,
                                          const std::vector<std::string>& remove) = 0;

  // fetchRecord gives the record `name` of `zone`, or throws (unknownItem
  // when there is none).
  virtual CloudDatabaseRecord fetchRecord(const std::string& zone, const std::string& name) = 0;

  // fetchZoneChanges reports the changes of `zone` after `since` (from the
  // beginning without one) through `callbacks`, and returns once they have
  // all been called. Failures come through zoneFailed, changeTokenExpired
  // among them when `since` is no position of this zone.
  virtual void fetchZoneChanges(const std::string& zone, const std::optional<CloudChangeToken>& since,
                                const CloudZoneChangesCallbacks& callbacks) = 0;

  // mayWrite looks whether writes to `zone` could work now, writing
  // nothing: it throws what a write would throw when the database knows
  // one cannot (a place it writes that takes no writes), and returns
  // otherwise, which promises nothing. A database that cannot tell says yes.
  virtual void mayWrite(const std::string& zone) { (void)zone; }

  // hurry tells a database whose calls may wait long (a folder on a drive
  // that hangs) that its owner is stopping: calls under way and to come
  // then give up soon. One whose calls never wait long does nothing.
  virtual void hurry() {}

  // beginPass begins a pass of this thread's calls (CloudPass), ending
  // when the object it gives goes: the calls of a pass may skip the looks
  // an earlier call of it made. A database with nothing to spare gives
  // nothing, and its calls are as outside a pass.
  virtual std::unique_ptr<CloudPass> beginPass() { return nullptr; }
};

}  // namespace vellacort::platform
