#include "kit/CKCloudStore.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "kit/Cloud.hpp"
#include "kit/CloudError.hpp"
#include "platform/Clock.hpp"
#include "platform/DirCloudBounded.hpp"
#include "platform/DirCloudStore.hpp"

namespace vellacort::kit {
namespace {

using platform::CloudDatabaseCode;
using platform::CloudDatabaseError;
using platform::unreachable;

constexpr const char* kSeedName = "schema-seed";

double systemNowMs() { return platform::Clock::system().now() * 1000.0; }

// unavailableFrom is the store's error for a database that cannot be used:
// a zone that is not there is told apart, since ready() makes it again.
// Damage the database could not mend is refused in the database's own
// words alone: they name the file a person must clear, and the same
// sentence comes from every call, so it is said once however the call
// met it.
CloudError unavailableFrom(const CloudDatabaseError& error) {
  if (error.code() == CloudDatabaseCode::zoneNotFound) {
    return CloudError::unmade(error.what());
  }
  if (unreachable(error.code())) {
    return CloudError::absent(error.what());  // the folder itself, named in the sentence
  }
  if (error.code() == CloudDatabaseCode::damaged) {
    return CloudError::refused(error.what());
  }
  return CloudError::unavailable(error.what());
}

// failedAs is the error of a step of ready() that failed: damage in the
// database's own words (unavailableFrom), anything else after `step`.
CloudError failedAs(const std::string& step, const std::exception& error) {
  if (const auto* database = dynamic_cast<const CloudDatabaseError*>(&error);
      database != nullptr && (database->code() == CloudDatabaseCode::damaged || unreachable(database->code()))) {
    return unavailableFrom(*database);
  }
  return CloudError::unavailable(step + error.what());
}

// bytesOf is what holding a record costs, near enough: its texts.
std::size_t bytesOf(const platform::CloudDatabaseRecord& record) {
  std::size_t bytes = record.name.size() + record.recordType.size();
  for (const auto& [key, value] : record.fields) {
    bytes += key.size() + sizeof(double);
    if (const auto* text = std::get_if<std::string>(&value)) {
      bytes += text->size();
    }
  }
  return bytes;
}

// ChangeBox gathers what one change-fetch pass reports; the database may
// call its writers from threads of its own, so each takes the box's lock,
// and the box is read only after the fetch has returned. Once the records
// it holds reach its room, it keeps only the names of the rest.
class ChangeBox {
 public:
  struct Taken {
    std::vector<platform::CloudDatabaseRecord> records;
    std::vector<std::string> left;  // records past the room, by name
    std::size_t bytes = 0;
    std::vector<std::string> gone;
    std::optional<platform::CloudChangeToken> token;
    bool more = false;
    std::optional<CloudDatabaseError> error;
  };

  explicit ChangeBox(std::size_t room) : room_(room) {}

  void add(const platform::CloudDatabaseRecord& record) {
    std::lock_guard lock(mutex_);
    if (taken_.bytes >= room_) {
      taken_.left.push_back(record.name);
      return;
    }
    taken_.bytes += bytesOf(record);
    taken_.records.push_back(record);
  }
  void deleted(const std::string& name) {
    std::lock_guard lock(mutex_);
    taken_.gone.push_back(name);
  }
  void tokenUpdated(const platform::CloudChangeToken& token) {
    std::lock_guard lock(mutex_);
    taken_.token = token;
  }
  void fetched(const platform::CloudChangeToken& token, bool more) {
    std::lock_guard lock(mutex_);
    taken_.token = token;
    taken_.more = more;
  }
  void failed(const CloudDatabaseError& error) {
    std::lock_guard lock(mutex_);
    taken_.error = error;
  }
  Taken take() {
    std::lock_guard lock(mutex_);
    return std::move(taken_);
  }

 private:
  std::mutex mutex_;  // guards taken_
  const std::size_t room_;
  Taken taken_;
};

const std::string* textField(const platform::CloudDatabaseRecord& record, const char* key) {
  const auto found = record.fields.find(key);
  return found == record.fields.end() ? nullptr : std::get_if<std::string>(&found->second);
}

double numberField(const platform::CloudDatabaseRecord& record, const char* key) {
  const auto found = record.fields.find(key);
  if (found == record.fields.end()) {
    return 0.0;
  }
  const auto* number = std::get_if<double>(&found->second);
  return number == nullptr ? 0.0 : *number;
}

}  // namespace

CKCloudStore::Platform CKCloudStore::Platform::system() {
  Platform out;
  out.entitled = [] { return platform::DirCloudStore::configured().has_value(); };
  out.open = [](const std::string&) -> std::shared_ptr<platform::CloudDatabase> {
    const auto root = platform::DirCloudStore::configured();
    if (!root) {
      throw CloudDatabaseError(CloudDatabaseCode::notAuthenticated, kNoEntitlement);
    }
    return std::make_shared<platform::DirCloudStore>(*root);
  };
  out.nowMs = systemNowMs;
  return out;
}

CKCloudStore::Platform CKCloudStore::Platform::directory(std::filesystem::path root,
                                                         platform::DirCloudStore::Options options,
                                                         std::shared_ptr<platform::DirCloudDeadline> deadline) {
  Platform out;
  out.entitled = [] { return true; };
  out.open = [root = std::move(root), options = std::move(options),
              deadline = std::move(deadline)](const std::string&) -> std::shared_ptr<platform::CloudDatabase> {
    auto store = std::make_shared<platform::DirCloudStore>(root, options);
    if (!deadline) {
      return store;
    }
    return std::make_shared<platform::DirCloudBounded>(std::move(store), deadline);
  };
  out.nowMs = systemNowMs;
  return out;
}

CKCloudStore::CKCloudStore(std::string container) : CKCloudStore(std::move(container), Platform::system()) {}

CKCloudStore::CKCloudStore(std::string container, Platform platform)
    : identifier_(std::move(container)), zoneID_(Cloud::zone), platform_(std::move(platform)) {}

bool CKCloudStore::entitled() { return platform::DirCloudStore::configured().has_value(); }

std::shared_ptr<platform::CloudDatabase> CKCloudStore::container() {
  std::lock_guard lock(mutex_);
  if (!made_) {
    made_ = platform_.open(identifier_);
  }
  return made_;
}

CKCloudStore::AccountStatus CKCloudStore::accountStatus() {
  platform::CloudAccountStatus status{};
  try {
    status = container()->accountStatus();
  } catch (const std::exception& error) {
    return {false, error.what()};
  }
  return said(status);
}

CKCloudStore::AccountStatus CKCloudStore::said(platform::CloudAccountStatus status) {
  switch (status) {
    case platform::CloudAccountStatus::available:
      return {true, "available"};
    case platform::CloudAccountStatus::couldNotDetermine:
      return {false, "the cloud folder's state could not be read"};
    case platform::CloudAccountStatus::restricted:
      return {false, "the cloud folder is restricted on this device"};
    case platform::CloudAccountStatus::noAccount:
      return {false, "no cloud folder on this device"};
    case platform::CloudAccountStatus::temporarilyUnavailable:
      return {false, "the cloud folder is unavailable"};
  }
  return {false, "the cloud folder answered something unknown"};
}

void CKCloudStore::ready(const std::vector<CloudSubscription>& subscriptions) {
  if (!platform_.entitled()) {
    throw CloudError::unavailable(kNoEntitlement);
  }
  platform::CloudAccountStatus status{};
  try {
    status = container()->accountStatus();
  } catch (const CloudDatabaseError& error) {
    if (unreachable(error.code())) {
      throw unavailableFrom(error);
    }
    throw CloudError::unavailable(error.what());
  } catch (const std::exception& error) {
    throw CloudError::unavailable(error.what());
  }
  if (const AccountStatus account = said(status); !account.ok) {
    throw CloudError::unavailable(account.why);
  }
  try {
    container()->saveZone(zoneID_);
  } catch (const std::exception& error) {
    throw failedAs("the zone could not be made: ", error);
  }
  subscribe(subscriptions);
}

void CKCloudStore::subscribe(const std::vector<CloudSubscription>& subscriptions) {
  if (subscriptions.empty()) {
    return;
  }
  std::vector<CloudSubscription> held;  // the database holds them once the loop is through
  // All of them in one look: on a slow drive each call is a walk of the folder.
  std::vector<platform::CloudQuerySubscription> saved;
  try {
    saved = container()->fetchAllSubscriptions();
  } catch (const std::exception&) {
    // Any failure to fetch counts as there being none.
  }
  for (const auto& wanted : subscriptions) {
    std::optional<platform::CloudQuerySubscription> existing;
    if (const auto found = std::find_if(saved.begin(), saved.end(),
                                        [&](const platform::CloudQuerySubscription& s) { return s.id == wanted.id; });
        found != saved.end()) {
      existing = *found;
    }
    if (existing && rings(*existing, wanted)) {
      held.push_back(wanted);
      continue;
    }
    if (existing) {
      try {
        container()->deleteSubscription(wanted.id);
      } catch (const std::exception& error) {
        throw failedAs("an old subscription could not be replaced: ", error);
      }
    }
    seedSchema();
    try {
      container()->saveSubscription(build(wanted));
      held.push_back(wanted);
    } catch (const CloudDatabaseError& error) {
      if (error.code() == CloudDatabaseCode::serverRejectedRequest) {
        continue;
      }
      throw failedAs("a subscription could not be saved: ", error);
    } catch (const std::exception& error) {
      throw failedAs("a subscription could not be saved: ", error);
    }
  }
  const std::lock_guard lock(mutex_);
  for (const auto& subscription : held) {
    std::erase_if(readied_, [&](const CloudSubscription& known) { return known.id == subscription.id; });
    readied_.push_back(subscription);
  }
}

std::vector<CloudSubscription> CKCloudStore::missing() {
  std::vector<CloudSubscription> readied;
  {
    const std::lock_guard lock(mutex_);
    readied = readied_;
  }
  std::vector<CloudSubscription> out;
  if (readied.empty()) {
    return out;
  }
  std::vector<platform::CloudQuerySubscription> saved;
  try {
    saved = container()->fetchAllSubscriptions();
  } catch (const std::exception&) {
    return out;  // not known to be gone: the next look tells
  }
  for (const auto& subscription : readied) {
    if (std::none_of(saved.begin(), saved.end(),
                     [&](const platform::CloudQuerySubscription& s) { return s.id == subscription.id; })) {
      out.push_back(subscription);
    }
  }
  return out;
}

void CKCloudStore::seedSchema() {
  // One record that carries every field teaches the database the record
  // type and its fields before subscriptions query them; the database
  // keeps what it learnt, so once for the store is enough.
  {
    const std::lock_guard lock(mutex_);
    if (seeded_) {
      return;
    }
  }
  try {
    const double now = platform_.nowMs();
    put(CloudRecord(kSeedName, "-", "-", "seed", "", now, now));
    remove({kSeedName});
    const std::lock_guard lock(mutex_);
    seeded_ = true;
  } catch (const std::exception& error) {
    throw failedAs("the schema could not be seeded: ", error);
  }
}

platform::CloudQuerySubscription CKCloudStore::build(const CloudSubscription& subscription) const {
  platform::CloudQuerySubscription out;
  out.id = subscription.id;
  out.recordType = Cloud::recordType;
  std::vector<std::string> kinds;
  for (const auto kind : subscription.kinds) {
    kinds.emplace_back(Cloud::toString(kind));
  }
  out.predicate = {{"to", {std::string(Cloud::toString(subscription.to))}}, {"kind", std::move(kinds)}};
  out.firesOnCreate = true;
  out.firesOnUpdate = false;
  out.zone = zoneID_;
  platform::CloudNotificationInfo info;
  info.contentAvailable = true;
  if (subscription.alert) {
    info.alertBody = subscription.alert->body;
    info.category = subscription.alert->category;
    info.soundName = "default";
  }
  out.notification = std::move(info);
  return out;
}

bool CKCloudStore::rings(const platform::CloudQuerySubscription& existing, const CloudSubscription& wanted) {
  if (!existing.notification || !existing.notification->contentAvailable) {
    return false;
  }
  const auto body = wanted.alert ? std::optional(wanted.alert->body) : std::nullopt;
  const auto category = wanted.alert ? std::optional(wanted.alert->category) : std::nullopt;
  return existing.notification->alertBody == body && existing.notification->category == category;
}

void CKCloudStore::put(const CloudRecord& record) {
  platform::CloudDatabaseRecord out;
  out.recordType = Cloud::recordType;
  out.name = record.name;
  out.fields = {{"pair", record.pair}, {"to", record.to}, {"kind", record.kind},
                {"body", record.body}, {"at", record.at}, {"expires", record.expires}};
  platform::CloudModifyResult result;
  try {
    result = container()->modifyRecords(zoneID_, {out}, {});
  } catch (const CloudDatabaseError& error) {
    if (error.code() == CloudDatabaseCode::zoneNotFound) {
      throw unavailableFrom(error);
    }
    throw;
  }
  if (!result.saved.empty() && result.saved.front()) {
    const CloudDatabaseError& error = *result.saved.front();
    if (error.code() == CloudDatabaseCode::invalidArguments) {
      throw CloudError::rejected(error.what());
    }
    if (error.code() == CloudDatabaseCode::zoneNotFound) {
      throw unavailableFrom(error);
    }
    throw error;
  }
}

void CKCloudStore::mayWrite() { container()->mayWrite(zoneID_); }

std::unique_ptr<platform::CloudPass> CKCloudStore::beginPass() {
  try {
    return container()->beginPass();
  } catch (...) {
    return nullptr;
  }
}

void CKCloudStore::hurry() {
  std::shared_ptr<platform::CloudDatabase> made;
  {
    const std::lock_guard lock(mutex_);
    made = made_;
  }
  if (made) {
    made->hurry();
  }
}

std::optional<CloudRecord> CKCloudStore::record(const std::string& name) {
  platform::CloudDatabaseRecord found;
  try {
    found = container()->fetchRecord(zoneID_, name);
  } catch (const CloudDatabaseError& error) {
    if (error.code() == CloudDatabaseCode::unknownItem) {
      return std::nullopt;
    }
    throw;
  }
  return convert(found);
}

CloudChanges CKCloudStore::changes() {
  // A subscription made ready that the database no longer holds (its file
  // removed, or set aside as damaged) pushes nothing until it is saved
  // again: it is, before the changes are fetched.
  subscribe(missing());
  std::optional<platform::CloudChangeToken> current;
  std::deque<std::string> backlog;
  {
    std::lock_guard lock(mutex_);
    current = token_;
    backlog = backlog_;
  }
  CloudChanges out;
  std::size_t held = 0;
  // What an earlier call left is taken first, read again by name: one
  // deleted since is reported by the fetch that follows.
  while (!backlog.empty() && held < kMostBytes) {
    platform::CloudDatabaseRecord found;
    try {
      found = container()->fetchRecord(zoneID_, backlog.front());
    } catch (const CloudDatabaseError& error) {
      if (error.code() == CloudDatabaseCode::zoneBusy) {
        throw CloudError::refused(error.what());
      }
      if (error.code() != CloudDatabaseCode::unknownItem) {
        throw unavailableFrom(error);
      }
      backlog.pop_front();
      continue;
    }
    backlog.pop_front();
    held += bytesOf(found);
    if (auto converted = convert(found)) {
      out.changed.push_back(std::move(*converted));
    }
  }
  if (!backlog.empty()) {
    std::lock_guard lock(mutex_);
    backlog_ = std::move(backlog);
    out.more = true;
    return out;
  }
  bool retried = false;
  for (;;) {
    ChangeBox box(kMostBytes - std::min(held, kMostBytes));
    platform::CloudZoneChangesCallbacks callbacks;
    callbacks.recordChanged = [&box](const platform::CloudDatabaseRecord& record) { box.add(record); };
    callbacks.recordDeleted = [&box](const std::string& name) { box.deleted(name); };
    callbacks.tokensUpdated = [&box](const platform::CloudChangeToken& token) { box.tokenUpdated(token); };
    callbacks.zoneFetched = [&box](const platform::CloudChangeToken& token, bool more) { box.fetched(token, more); };
    callbacks.zoneFailed = [&box](const CloudDatabaseError& error) { box.failed(error); };
    try {
      container()->fetchZoneChanges(zoneID_, current, callbacks);
    } catch (const CloudDatabaseError& error) {
      box.failed(error);
    } catch (const std::exception& error) {
      box.failed(CloudDatabaseError(CloudDatabaseCode::internalError, error.what()));
    }

    auto taken = box.take();
    held += taken.bytes;
    for (const auto& record : taken.records) {
      if (auto converted = convert(record)) {
        out.changed.push_back(std::move(*converted));
      }
    }
    backlog.insert(backlog.end(), taken.left.begin(), taken.left.end());
    out.deleted.insert(out.deleted.end(), taken.gone.begin(), taken.gone.end());
    const auto next = taken.token ? taken.token : current;
    if (taken.error) {
      if (taken.error->code() == CloudDatabaseCode::changeTokenExpired && !retried) {
        current.reset();
        retried = true;
        backlog.clear();  // the fetch from the beginning reports those again
        continue;
      }
      if (taken.error->code() == CloudDatabaseCode::zoneBusy) {
        // The cloud is there and this store still ready: only its turn is taken.
        throw CloudError::refused(taken.error->what());
      }
      throw unavailableFrom(*taken.error);
    }
    if (taken.more && held < kMostBytes) {
      current = next;
      continue;
    }
    out.more = taken.more || !backlog.empty();
    std::lock_guard lock(mutex_);
    token_ = next;
    backlog_ = std::move(backlog);
    return out;
  }
}

void CKCloudStore::remove(const std::vector<std::string>& names) {
  if (names.empty()) {
    return;
  }
  // Per-name results are not looked at: a name without a record is no error.
  (void)container()->modifyRecords(zoneID_, {}, names);
}

std::optional<CloudRecord> CKCloudStore::convert(const platform::CloudDatabaseRecord& record) {
  if (record.recordType != Cloud::recordType) {
    return std::nullopt;
  }
  const auto* pair = textField(record, "pair");
  const auto* to = textField(record, "to");
  const auto* kind = textField(record, "kind");
  const auto* body = textField(record, "body");
  if (pair == nullptr || to == nullptr || kind == nullptr || body == nullptr) {
    return std::nullopt;
  }
  return CloudRecord(record.name, *pair, *to, *kind, *body, numberField(record, "at"), numberField(record, "expires"));
}

}  // namespace vellacort::kit
