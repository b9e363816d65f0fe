/*
 * Exercises the cloud store that puts, reads, removes and follows envelope records and keeps its
 * subscriptions in place. Most tests drive it through a scripted fake database, whose log of calls
 * shows which steps were taken and in what order; the others run it over a real directory, alone,
 * with a second store, or against a second process. Two threads run through them: ready() prepares
 * zone, schema and subscriptions, and changes() fetches on from a position the store remembers.
 * Much of the rest pins how a database failure is turned into a CloudError case and sentence, and
 * that a failed fetch leaves the position where it was.
 */
#include "kit/CKCloudStore.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "kit/CloudError.hpp"
#include "platform/DirCloudStore.hpp"
#include "support/FakeClock.hpp"
#include "support/FakeSleeper.hpp"
#include "support/SentenceOf.hpp"
#include "support/TempDir.hpp"

namespace vellacort::kit {
namespace {

using platform::CloudChangeToken;
using platform::CloudDatabaseCode;
using platform::CloudDatabaseError;
using platform::CloudDatabaseRecord;
using platform::CloudQuerySubscription;
using testing::sentenceOf;

// FakeDatabase answers as scripted and writes down every call it gets.
class FakeDatabase : public platform::CloudDatabase {
 public:
  // Records and deletions are handed out even when error is set, as a fetch that breaks off
  // halfway would do; token and more count only when there is no error.
  struct Fetch {  // one scripted answer of fetchZoneChanges
    std::vector<CloudDatabaseRecord> records;
    std::vector<std::string> deleted;
    std::optional<CloudChangeToken> token;
    bool more = false;
    std::optional<CloudDatabaseError> error;
  };

  // Written before a scripted failure is raised, so a call that fails is in the log too. Tests
  // compare the whole list, which makes an extra or misplaced call a failure.
  std::vector<std::string> calls;
  // Left empty, the question itself fails with an exception instead of an answer.
  std::optional<platform::CloudAccountStatus> status = platform::CloudAccountStatus::available;
  // A failure set here is not used up: it strikes at every matching call until the test clears it.
  std::optional<CloudDatabaseError> failZone, failDelete, failPut, failRemove, failFetchRecord, failFetchAll;
  std::map<std::string, CloudDatabaseError> failSave;  // by subscription id
  std::map<std::string, CloudQuerySubscription> subscriptions;
  std::map<std::string, CloudDatabaseRecord> records;
  std::deque<Fetch> fetches;
  // The position each fetch started from, in order; an empty entry is a fetch from the beginning.
  std::vector<std::optional<CloudChangeToken>> fetchedFrom;
  // Unlike records, it still shows the schema seed after the store has removed it.
  std::vector<CloudDatabaseRecord> history;  // every record saved

  platform::CloudAccountStatus accountStatus() override {
    calls.push_back("account");
    if (!status) {
      throw CloudDatabaseError(CloudDatabaseCode::networkUnavailable, "the network is down");
    }
    return *status;
  }
  void saveZone(const std::string& zone) override {
    calls.push_back("zone " + zone);
    if (failZone) {
      throw *failZone;
    }
  }
  // A missing subscription is an unknownItem error, not an empty answer.
  CloudQuerySubscription fetchSubscription(const std::string& id) override {
    calls.push_back("fetch-subscription " + id);
    const auto found = subscriptions.find(id);
    if (found == subscriptions.end()) {
      throw CloudDatabaseError(CloudDatabaseCode::unknownItem, "none");
    }
    return found->second;
  }
  std::vector<CloudQuerySubscription> fetchAllSubscriptions() override {
    calls.push_back("fetch-subscriptions");
    if (failFetchAll) {
      throw *failFetchAll;
    }
    std::vector<CloudQuerySubscription> out;
    for (const auto& [id, subscription] : subscriptions) {
      out.push_back(subscription);
      out.back().id = id;  // saved under its id, whatever the test wrote in it
    }
    return out;
  }
  void deleteSubscription(const std::string& id) override {
    calls.push_back("delete-subscription " + id);
    if (failDelete) {
      throw *failDelete;
    }
    subscriptions.erase(id);
  }
  void saveSubscription(const CloudQuerySubscription& subscription) override {
    calls.push_back("save-subscription " + subscription.id);
    if (const auto found = failSave.find(subscription.id); found != failSave.end()) {
      throw found->second;
    }
    subscriptions.insert_or_assign(subscription.id, subscription);
  }
  // The two halves fail in different ways, and the store has to cope with both: a failed save
  // comes back as an entry of the result, while a failed removal is thrown. Saves are carried out
  // before removals.
  platform::CloudModifyResult modifyRecords(const std::string& zone, const std::vector<CloudDatabaseRecord>& save,
                                            const std::vector<std::string>& remove) override {
    platform::CloudModifyResult result;
    for (const auto& record : save) {
      calls.push_back("put " + zone + " " + record.name);
      // One entry for each record in the order given; an empty one means saved.
      result.saved.push_back(failPut);
      if (!failPut) {
        records.insert_or_assign(record.name, record);
        history.push_back(record);
      }
    }
    for (const auto& name : remove) {
      calls.push_back("remove " + zone + " " + name);
      if (failRemove) {
        throw *failRemove;
      }
      result.deleted.push_back(std::nullopt);
      // Erasing a name that is not there does nothing, so removing a missing record succeeds.
      records.erase(name);
    }
    return result;
  }
  CloudDatabaseRecord fetchRecord(const std::string& zone, const std::string& name) override {
    calls.push_back("fetch-record " + zone + " " + name);
    if (failFetchRecord) {
      throw *failFetchRecord;
    }
    const auto found = records.find(name);
    if (found == records.end()) {
      throw CloudDatabaseError(CloudDatabaseCode::unknownItem, "no such record");
    }
    return found->second;
  }
  // Takes one scripted answer per call and plays it through the callbacks: changed records, then
  // deletions, then exactly one ending, either failed or fetched.
  void fetchZoneChanges(const std::string& zone, const std::optional<CloudChangeToken>& since,
                        const platform::CloudZoneChangesCallbacks& callbacks) override {
    calls.push_back("changes " + zone);
    fetchedFrom.push_back(since);
    // Copied before the pop, which destroys the front. With no script left the answer is an empty
    // fetch, so a test need not script calls whose result does not matter.
    Fetch fetch = fetches.empty() ? Fetch{} : fetches.front();
    if (!fetches.empty()) {
      fetches.pop_front();
    }
    for (const auto& record : fetch.records) {
      callbacks.recordChanged(record);
    }
    for (const auto& name : fetch.deleted) {
      callbacks.recordDeleted(name);
    }
    if (fetch.error) {
      callbacks.zoneFailed(*fetch.error);
    } else {
      // An answer without a token ends at the position e, 0.
      callbacks.zoneFetched(fetch.token.value_or(CloudChangeToken{"e", 0}), fetch.more);
    }
  }
};

// Joins a store to a fake database, with the entitlement and the clock under the test's control.
// The store's callbacks hold a pointer to this object, so a Harness must stay where it was built
// and not be copied or moved.
struct Harness {
  std::shared_ptr<FakeDatabase> database = std::make_shared<FakeDatabase>();
  bool entitled = true;
  // Counts how often the store asks for its database, which shows both that it is opened late and
  // that it is kept.
  int opened = 0;
  // The last callback is the clock: its fixed 1234.0 turns up as both times of the schema seed.
  CKCloudStore store{"iCloud.test",
                     CKCloudStore::Platform{[this] { return entitled; },
                                            [this](const std::string&) -> std::shared_ptr<platform::CloudDatabase> {
                                              ++opened;
                                              return database;
                                            },
                                            [] { return 1234.0; }}};
};

CloudDatabaseRecord envelope(const std::string& name, std::map<std::string, platform::CloudFieldValue> fields) {
  return {"Envelope", name, std::move(fields)};
}

// The smallest envelope with the six fields; converted, it has the times 1.0 and 2.0.
CloudDatabaseRecord fullEnvelope(const std::string& name) {
  return envelope(name, {{"pair", "p"}, {"to", "mac"}, {"kind", "call"}, {"body", "b"}, {"at", 1.0}, {"expires", 2.0}});
}

// Has the notification the store wants for a subscription without an alert. The query is left
// without conditions, which ready() does not mind, as it compares the notification alone.
CloudQuerySubscription silentSubscription(const std::string& id) {
  CloudQuerySubscription out;
  out.id = id;
  out.recordType = "Envelope";
  out.zone = "vellacort";
  out.notification = platform::CloudNotificationInfo{true, std::nullopt, std::nullopt, std::nullopt};
  return out;
}

// Two silent subscriptions and one with an alert and two kinds. Their order is the order of the
// saves expected below.
const std::vector<CloudSubscription> kThree = {
    {"one", Cloud::Side::mac, {Cloud::Kind::call}, std::nullopt},
    {"two", Cloud::Side::phone, {Cloud::Kind::notify}, std::nullopt},
    {"three", Cloud::Side::phone, {Cloud::Kind::reply, Cloud::Kind::nudge}, CloudSubscription::Alert{"Hi", "cat"}},
};

// Runs ready() into a failure at each of its steps, in the order in which it takes them:
// entitlement, account, zone, old subscriptions, seed, save. Every one ends as unavailable, with a
// sentence that names the step, and the database's own words follow where it gave any.
TEST(CKCloudStoreTest, ReadyRefusesWithTheSentenceForEachReason) {
  const CloudDatabaseError kDiskFull(CloudDatabaseCode::internalError, "disk full");
  const struct {
    const char* why;
    // Bends one thing in a fresh harness; the steps before it succeed, so the failure is met where
    // the row says.
    std::function<void(Harness&)> arrange;
    const char* sentence;
  } kCases[] = {
      {"not entitled", [](Harness& h) { h.entitled = false; },
       "the cloud folder is unavailable: no cloud folder is set; set VELLACORT_CLOUD_DIR to a folder your phone also "
       "reaches"},
      {"account undetermined", [](Harness& h) { h.database->status = platform::CloudAccountStatus::couldNotDetermine; },
       "the cloud folder is unavailable: the cloud folder's state could not be read"},
      {"restricted", [](Harness& h) { h.database->status = platform::CloudAccountStatus::restricted; },
       "the cloud folder is unavailable: the cloud folder is restricted on this device"},
      {"no account", [](Harness& h) { h.database->status = platform::CloudAccountStatus::noAccount; },
       "the cloud folder is unavailable: no cloud folder on this device"},
      {"temporarily", [](Harness& h) { h.database->status = platform::CloudAccountStatus::temporarilyUnavailable; },
       "the cloud folder is unavailable: the cloud folder is unavailable"},
      {"zone", [&](Harness& h) { h.database->failZone = kDiskFull; },
       "the cloud folder is unavailable: the zone could not be made: disk full"},
      {"old subscription stays",
       [&](Harness& h) {
         h.database->subscriptions.emplace("one", CloudQuerySubscription{});  // no notification: must go
         // The deletion is tried because the subscription planted above differs from the wanted
         // one, and its failure has to stop ready(), not leave the old one standing unnoticed.
         h.database->failDelete = kDiskFull;
       },
       "the cloud folder is unavailable: an old subscription could not be replaced: disk full"},
      {"seed put", [&](Harness& h) { h.database->failPut = kDiskFull; },
       "the cloud folder is unavailable: the schema could not be seeded: disk full"},
      {"seed delete", [&](Harness& h) { h.database->failRemove = kDiskFull; },
       "the cloud folder is unavailable: the schema could not be seeded: disk full"},
      {"save", [&](Harness& h) { h.database->failSave.emplace("two", kDiskFull); },
       "the cloud folder is unavailable: a subscription could not be saved: disk full"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    Harness h;
    c.arrange(h);
    EXPECT_EQ(c.sentence, sentenceOf<CloudError>(CloudError::Case::unavailable, [&] { h.store.ready(kThree); }));
  }
}

// A database that cannot be reached at all (the folder not there: a drive
// not mounted, a folder moved away) is told apart, in its own words, which
// name the folder; so is a step of ready() that meets it.
TEST(CKCloudStoreTest, ADatabaseThatCannotBeReachedIsAbsentInItsOwnWords) {
  // networkUnavailable is the code that sets these cases apart; with internalError the same steps
  // end as unavailable, as the test above shows.
  const CloudDatabaseError kGone(CloudDatabaseCode::networkUnavailable, "the cloud folder /x is not there");
  const struct {
    const char* why;
    std::function<void(Harness&)> arrange;
  } kCases[] = {
      {"account question", [](Harness& h) { h.database->status.reset(); }},
      {"zone", [&](Harness& h) { h.database->failZone = kGone; }},
      {"seed put", [&](Harness& h) { h.database->failPut = kGone; }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    Harness h;
    c.arrange(h);
    // With no status the fake raises its own sentence, so the first row expects other words than
    // the rows that fail with kGone. In neither case does the store put a prefix in front.
    const std::string said = c.why == std::string("account question") ? "the network is down" : kGone.what();
    EXPECT_EQ(said, sentenceOf<CloudError>(CloudError::Case::absent, [&] { h.store.ready(kThree); }));
  }
  Harness h;
  // The same holds outside ready(): a change fetch that meets this code is absent too.
  h.database->fetches.push_back({{}, {}, std::nullopt, false, kGone});
  EXPECT_EQ(kGone.what(), sentenceOf<CloudError>(CloudError::Case::absent, [&] { (void)h.store.changes(); }));
}

// The entitlement is asked before the database is opened, so without it the platform's opening
// function is not called even once.
TEST(CKCloudStoreTest, ReadyWithoutEntitlementTouchesNoDatabase) {
  Harness h;
  h.entitled = false;
  EXPECT_NE("", sentenceOf<CloudError>(CloudError::Case::unavailable, [&] { h.store.ready({}); }));
  EXPECT_EQ(0, h.opened);
  EXPECT_TRUE(h.database->calls.empty());
}

// Without subscriptions there is nothing to compare or save, so neither their list is fetched nor
// a seed written.
TEST(CKCloudStoreTest, ReadyWithNoSubscriptionsMakesOnlyTheZone) {
  Harness h;
  h.store.ready({});
  EXPECT_EQ((std::vector<std::string>{"account", "zone vellacort"}), h.database->calls);
  EXPECT_EQ(1, h.opened);
  h.store.ready({});
  EXPECT_EQ(1, h.opened);  // the database is made once and kept
}

// The seed is a throwaway record with the six envelope fields, written and removed before the
// first subscription is saved. It goes between the look at the existing subscriptions and the
// saves, so a run with nothing to save does without it.
TEST(CKCloudStoreTest, ReadySeedsOnceBeforeTheFirstSave) {
  Harness h;
  h.store.ready(kThree);
  EXPECT_EQ((std::vector<std::string>{"account", "zone vellacort", "fetch-subscriptions", "put vellacort schema-seed",
                                      "remove vellacort schema-seed", "save-subscription one", "save-subscription two",
                                      "save-subscription three"}),
            h.database->calls);
  EXPECT_TRUE(h.database->records.empty());  // written and deleted again
  // The fake's history keeps the seed though it has been removed, which lets its content be
  // checked.
  ASSERT_EQ(1u, h.database->history.size());
  EXPECT_EQ(envelope("schema-seed",
                     {{"pair", "-"}, {"to", "-"}, {"kind", "seed"}, {"body", ""}, {"at", 1234.0}, {"expires", 1234.0}}),
            h.database->history[0]);

  // Every subscription now matches: nothing is seeded or saved.
  h.database->calls.clear();
  // The second run still asks for the account, the zone and the list; only the work that the list
  // shows to be done is left out.
  h.store.ready(kThree);
  EXPECT_EQ((std::vector<std::string>{"account", "zone vellacort", "fetch-subscriptions"}), h.database->calls);

  // A subscription found gone later is saved again with no second seed:
  // the database keeps what the first taught it.
  h.database->subscriptions.erase("two");
  h.database->calls.clear();
  h.store.ready(kThree);
  EXPECT_EQ((std::vector<std::string>{"account", "zone vellacort", "fetch-subscriptions", "save-subscription two"}),
            h.database->calls);
}

// The addressee and the kinds become two conditions, in this order, and several kinds share one
// condition as a list. The subscription fires when a record is created and not when it is updated.
TEST(CKCloudStoreTest, BuildsSilentQuerySubscriptionsOnCreation) {
  Harness h;
  h.store.ready(kThree);
  const auto& one = h.database->subscriptions.at("one");
  EXPECT_EQ("Envelope", one.recordType);
  EXPECT_EQ("vellacort", one.zone);
  EXPECT_EQ((std::vector<platform::CloudCondition>{{"to", {"mac"}}, {"kind", {"call"}}}), one.predicate);
  EXPECT_TRUE(one.firesOnCreate);
  EXPECT_FALSE(one.firesOnUpdate);
  // The first member asks for a silent push; the other three stay empty unless an alert is wanted.
  EXPECT_EQ((platform::CloudNotificationInfo{true, std::nullopt, std::nullopt, std::nullopt}), one.notification);

  const auto& three = h.database->subscriptions.at("three");
  EXPECT_EQ((std::vector<platform::CloudCondition>{{"to", {"phone"}}, {"kind", {"reply", "nudge"}}}), three.predicate);
  // An alert adds its text and category and the value default to the silent push, which stays
  // switched on.
  EXPECT_EQ((platform::CloudNotificationInfo{true, "Hi", "cat", "default"}), three.notification);
}

// An existing subscription is judged by its notification and not by its query or record type. The
// first row differs in both of those and is kept; the others differ in one part of the
// notification, or lack it, and are replaced.
TEST(CKCloudStoreTest, ReadyComparesOnlyPushKindAndAlert) {
  const struct {
    const char* why;
    std::function<CloudQuerySubscription()> existing;
    // Tells which of the two call lists below is expected.
    bool replaced;
  } kCases[] = {
      {"same alert, other query",
       [] {
         auto s = silentSubscription("one");
         s.predicate = {{"to", {"phone"}}};
         s.recordType = "Other";
         return s;
       },
       false},
      {"no content-available",
       [] {
         auto s = silentSubscription("one");
         s.notification->contentAvailable = false;
         return s;
       },
       true},
      {"no notification at all",
       [] {
         CloudQuerySubscription s;
         s.id = "one";
         return s;
       },
       true},
      {"an alert where none is wanted",
       [] {
         auto s = silentSubscription("one");
         s.notification->alertBody = "Hi";
         return s;
       },
       true},
      {"a category where none is wanted",
       [] {
         auto s = silentSubscription("one");
         s.notification->category = "cat";
         return s;
       },
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    Harness h;
    h.database->subscriptions.emplace("one", c.existing());
    // Just one subscription is asked for, so no other save mixes into the call list.
    h.store.ready({kThree[0]});
    const std::vector<std::string> kept = {"account", "zone vellacort", "fetch-subscriptions"};
    // Replacing means deleting first and saving last, with the seed in between because this store
    // has not saved before.
    const std::vector<std::string> replaced = {"account",
                                               "zone vellacort",
                                               "fetch-subscriptions",
                                               "delete-subscription one",
                                               "put vellacort schema-seed",
                                               "remove vellacort schema-seed",
                                               "save-subscription one"};
    EXPECT_EQ(c.replaced ? replaced : kept, h.database->calls);
  }
}

// serverRejectedRequest is the one save failure shown here that ready() outlives. It drops that
// subscription and goes on to the next, whereas internalError on a save ends ready() as
// unavailable.
TEST(CKCloudStoreTest, ARejectedSaveSkipsOnlyThatSubscription) {
  Harness h;
  h.database->failSave.emplace("one",
                               CloudDatabaseError(CloudDatabaseCode::serverRejectedRequest, "the same query exists"));
  h.store.ready(kThree);
  EXPECT_EQ(0u, h.database->subscriptions.count("one"));
  EXPECT_EQ(1u, h.database->subscriptions.count("two"));
  EXPECT_EQ(1u, h.database->subscriptions.count("three"));
}

// A subscription the database no longer holds is saved again by the next
// changes(), before its fetch; one it rejected is not tried again, and a
// save that fails fails the changes() as it fails ready().
TEST(CKCloudStoreTest, ASubscriptionFoundMissingIsSavedAgainByTheNextChanges) {
  Harness h;
  // Stays set for the whole test, so a renewed try for this subscription would show in the logs.
  h.database->failSave.emplace("one",
                               CloudDatabaseError(CloudDatabaseCode::serverRejectedRequest, "the same query exists"));
  h.store.ready(kThree);
  h.database->calls.clear();
  (void)h.store.changes();
  // One look at the list, then the fetch. The rejected subscription is missing from the database
  // at this point, and still there is no save.
  EXPECT_EQ((std::vector<std::string>{"fetch-subscriptions", "changes vellacort"}), h.database->calls);

  h.database->subscriptions.erase("three");
  h.database->calls.clear();
  (void)h.store.changes();
  // The list is fetched twice: the first look finds the loss, the second belongs to the round that
  // mends it. The fetch of changes comes last, and no seed is written again.
  EXPECT_EQ((std::vector<std::string>{"fetch-subscriptions", "fetch-subscriptions", "save-subscription three",
                                      "changes vellacort"}),
            h.database->calls);
  EXPECT_EQ(1u, h.database->subscriptions.count("three"));

  h.database->subscriptions.erase("two");
  h.database->failSave.emplace("two", CloudDatabaseError(CloudDatabaseCode::internalError, "the disk is full"));
  // The same failure sentence as from ready(), and the script holds no fetch error, so it is the
  // save that ends the call.
  EXPECT_EQ("the cloud folder is unavailable: a subscription could not be saved: the disk is full",
            sentenceOf<CloudError>(CloudError::Case::unavailable, [&] { (void)h.store.changes(); }));
  // With the obstacle gone the next changes() saves it: a failed try does not make the store give
  // the subscription up, as a rejection does.
  h.database->failSave.erase("two");
  (void)h.store.changes();
  EXPECT_EQ(1u, h.database->subscriptions.count("two"));

  // A look that fails tells nothing gone: nothing is saved on it.
  h.database->subscriptions.erase("two");
  // The subscription is really gone, but the store cannot see it. The call neither saves nor
  // fails; it goes on to fetch changes.
  h.database->failFetchAll = CloudDatabaseError(CloudDatabaseCode::networkFailure, "the drive hangs");
  h.database->calls.clear();
  (void)h.store.changes();
  EXPECT_EQ((std::vector<std::string>{"fetch-subscriptions", "changes vellacort"}), h.database->calls);
}

// Over a directory: the subscriptions' file removed, replaced by a folder
// (set aside) or by junk, the next changes() of either side saves its own
// again.
TEST(CKCloudStoreTest, OverADirectoryTheSubscriptionsAreSavedAgainOnceLost) {
  const struct {
    const char* what;
    // Gets the path of the subscriptions' file and spoils it in one way.
    std::function<void(const std::filesystem::path&)> lose;
  } kCases[] = {
      {"removed", [](const std::filesystem::path& at) { std::filesystem::remove(at); }},
      {"a folder in its place",
       [](const std::filesystem::path& at) {
         std::filesystem::remove(at);
         std::filesystem::create_directory(at);
       }},
      {"junk", [](const std::filesystem::path& at) { std::ofstream(at, std::ios::trunc) << "junk"; }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    // Two stores on one directory, one for each side, each remembering just the subscriptions it
    // was readied with.
    CKCloudStore mac("iCloud.test", CKCloudStore::Platform::directory(dir.path()));
    CKCloudStore phone("iCloud.test", CKCloudStore::Platform::directory(dir.path()));
    mac.ready(CloudSubscription::mac());
    phone.ready(CloudSubscription::phone());
    c.lose(dir.path() / "subscriptions.json");
    // A third view of the same directory, used to look at what is stored without going through
    // either store.
    platform::DirCloudStore folder(dir.path());
    // Makes sure the loss took effect before the repair is tested. The function gives
    // internalError if the subscription is still found, which is any code but the expected one and
    // so fails the check.
    EXPECT_EQ(CloudDatabaseCode::unknownItem, [&] {
      try {
        (void)folder.fetchSubscription(CloudSubscription::mac().front().id);
      } catch (const CloudDatabaseError& error) {
        return error.code();
      }
      return CloudDatabaseCode::internalError;
    }());
    (void)mac.changes();
    EXPECT_EQ(CloudSubscription::mac().front().id, folder.fetchSubscription(CloudSubscription::mac().front().id).id);
    (void)phone.changes();
    // The phone may have several subscriptions, and its one changes() has to bring them back
    // together.
    for (const auto& subscription : CloudSubscription::phone()) {
      EXPECT_EQ(subscription.id, folder.fetchSubscription(subscription.id).id);
    }
    // Looked at again after the phone's turn: saving one side's subscriptions into the shared file
    // must not wipe the other side's.
    EXPECT_EQ(CloudSubscription::mac().front().id, folder.fetchSubscription(CloudSubscription::mac().front().id).id);
  }
}

// Over a directory, no number planted near the counter's end and no
// older counter restored together with an older deletion log loses a put
// of another store: the reader's changes() report every one (counting
// afresh once where its position expired), the counter stays far below
// 2^63, and nothing is set aside, also once the counter is removed.
TEST(CKCloudStoreTest, OverADirectoryNoPlantedNumberNorRestoredCounterLosesAPut) {
  namespace fs = std::filesystem;
  // Reads a whole file as it is; one that cannot be opened gives an empty text.
  const auto slurp = [](const fs::path& at) {
    std::ifstream in(at, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  // Writes a record file straight into the zone's folder, past the store and its counter, so the
  // number in it is whatever the case asks for.
  const auto planted = [](const fs::path& dir, const char* seq) {
    std::ofstream(dir / "zones/76656c6c61636f7274/records/706c616e746564")
        << R"({"created":1,"fields":{"at":0.0,"body":"{}","expires":4e12,"kind":"call","pair":"p","to":"mac"},)"
        << R"("origin":"x","seq":)" << seq << R"(,"type":"Envelope"})";
  };
  // restored puts back the counter `back` numbers and the log without the lines past it.
  const auto restored = [&](const fs::path& dir, std::uint64_t back) {
    const fs::path log = dir / "zones/76656c6c61636f7274/deleted.log";
    // The subtraction is unsigned, so back must not exceed the counter. The rows below take one
    // and five, after more numbers than that have been given out.
    const std::uint64_t counter = std::stoull(slurp(dir / "seq")) - back;
    std::istringstream lines(slurp(log));
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
      // A log line starts with its number, which ends at the first space. With the counter at 12
      // and five back, lines numbered up to 7 stay and one numbered 9 goes, so counter and log
      // look like one consistent older copy.
      kept += std::stoull(line.substr(0, line.find(' '))) <= counter ? line + "\n" : "";
    }
    std::ofstream(log, std::ios::trunc) << kept;
    std::ofstream(dir / "seq", std::ios::trunc) << counter << "\n";
  };
  const struct {
    const char* what;
    // Strikes between the early and the later records, while both stores are open and the reader
    // already has a position.
    std::function<void(const fs::path&)> damage;
  } kCases[] = {
      {"a record planted at 2^63 - 1", [&](const fs::path& dir) { planted(dir, "9223372036854775807"); }},
      {"a record planted at 2^62", [&](const fs::path& dir) { planted(dir, "4611686018427387904"); }},
      {"a record planted at 2^62 - 1", [&](const fs::path& dir) { planted(dir, "4611686018427387903"); }},
      {"the counter and the log restored one back", [&](const fs::path& dir) { restored(dir, 1); }},
      {"the counter and the log restored five back", [&](const fs::path& dir) { restored(dir, 5); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    CKCloudStore writer("iCloud.test", CKCloudStore::Platform::directory(dir.path()));
    CKCloudStore reader("iCloud.test", CKCloudStore::Platform::directory(dir.path()));
    writer.ready(CloudSubscription::mac());
    reader.ready(CloudSubscription::mac());
    const auto put = [&](const std::string& name) {
      writer.put(CloudRecord(name, "p", Cloud::Side::mac, Cloud::Kind::call, "{}", 1));
    };
    std::set<std::string> seen;
    // Calls changes() four times, because one call may leave a rest for the next or may have to
    // begin again; names go into a set, so being told twice is no harm here.
    const auto read = [&] {
      for (int i = 0; i < 4; ++i) {
        for (const auto& record : reader.changes().changed) {
          seen.insert(record.name);
        }
      }
    };
    // Six saves and five removals give the counter and the deletion log something to be set back
    // from.
    for (int i = 0; i < 6; ++i) {
      put("early-" + std::to_string(i));
    }
    writer.remove({"early-0", "early-1", "early-2", "early-3", "early-4"});
    // Moves the reader past these numbers before the damage. That makes the restored counter
    // dangerous: new puts could get numbers the reader believes it has seen.
    read();
    c.damage(dir.path());
    std::set<std::string> later;
    for (int i = 0; i < 25; ++i) {
      later.insert("later-" + std::to_string(i));
      put("later-" + std::to_string(i));
      // Reads after later-0, 5, 10, 15 and 20, so the reader's position moves on between puts; the
      // read after the loop takes in the last four.
      if (i % 5 == 0) {
        read();
      }
    }
    read();
    for (const auto& name : later) {
      EXPECT_EQ(1u, seen.count(name)) << name << " was missed";
    }
    const std::uint64_t counter = std::stoull(slurp(dir.path() / "seq"));
    // Half of 2^63, with room for a number planted at 2^62 - 1 to be counted on from during the 25
    // later puts.
    EXPECT_LT(counter, (std::uint64_t{1} << 62) + 100);
    // Removed as the counter's end advises, it is counted afresh and every put is still there.
    fs::remove(dir.path() / "seq");
    // A new store has no position and reads from the beginning, so the whole content must come
    // back under the new numbers.
    CKCloudStore fresh("iCloud.test", CKCloudStore::Platform::directory(dir.path()));
    std::set<std::string> whole;
    for (int i = 0; i < 4; ++i) {
      for (const auto& record : fresh.changes().changed) {
        whole.insert(record.name);
      }
    }
    for (const auto& name : later) {
      EXPECT_EQ(1u, whole.count(name)) << name << " was lost after the counter was counted afresh";
    }
    for (const auto& entry : fs::directory_iterator(dir.path() / "zones/76656c6c61636f7274/records")) {
      // A file name ending in a tilde is the mark of a file set aside; a planted record must be
      // dealt with in its place.
      EXPECT_FALSE(entry.path().filename().string().ends_with("~")) << entry.path().filename() << " was set aside";
    }
  }
}

// The record type and the four texts pair, to, kind and body are required, and lacking one the
// record is skipped. The times are not: absent or not a number, they become 0.0. The values of to
// and kind are not checked, so x and y pass.
TEST(CKCloudStoreTest, ConvertsOnlyWholeEnvelopes) {
  const struct {
    const char* why;
    CloudDatabaseRecord in;
    std::optional<CloudRecord> out;
  } kCases[] = {
      {"whole", fullEnvelope("a"), CloudRecord("a", "p", "mac", "call", "b", 1.0, 2.0)},
      {"another type", {"Other", "a", fullEnvelope("a").fields}, std::nullopt},
      {"no body", envelope("a", {{"pair", "p"}, {"to", "mac"}, {"kind", "call"}}), std::nullopt},
      {"pair not text", envelope("a", {{"pair", 1.0}, {"to", "mac"}, {"kind", "call"}, {"body", "b"}}), std::nullopt},
      {"no times", envelope("a", {{"pair", "p"}, {"to", "mac"}, {"kind", "call"}, {"body", "b"}}),
       CloudRecord("a", "p", "mac", "call", "b", 0.0, 0.0)},
      {"times as text", envelope("a", {{"pair", "p"}, {"to", "x"}, {"kind", "y"}, {"body", "b"}, {"at", "1"}}),
       CloudRecord("a", "p", "x", "y", "b", 0.0, 0.0)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.out, CKCloudStore::convert(c.in));
  }
}

// An ordinary failure such as a full disk reaches the caller as the database raised it, while two
// codes are turned into a CloudError so that the caller can act on the case: rejected and unmade.
TEST(CKCloudStoreTest, PutsAllSixFieldsAndRaisesTheDatabasesOwnErrorOrARejection) {
  Harness h;
  h.store.put(CloudRecord("call-1", "p", "mac", "call", "b", 1.5, 2.5));
  // Compares the number of fields; the round trip through record() on the next line compares their
  // values.
  EXPECT_EQ(fullEnvelope("call-1").fields.size(), h.database->records.at("call-1").fields.size());
  EXPECT_EQ(CloudRecord("call-1", "p", "mac", "call", "b", 1.5, 2.5), h.store.record("call-1"));

  h.database->failPut = CloudDatabaseError(CloudDatabaseCode::internalError, "disk full");
  EXPECT_EQ("disk full", sentenceOf<CloudDatabaseError>(CloudDatabaseCode::internalError, [&] {
              h.store.put(CloudRecord("x", "p", "mac", "call", "b", 1.0, 2.0));
            }));

  // A record the database can never hold is told apart from a passing failure.
  h.database->failPut = CloudDatabaseError(CloudDatabaseCode::invalidArguments, "bad name");
  EXPECT_EQ("bad name", sentenceOf<CloudError>(CloudError::Case::rejected, [&] {
              h.store.put(CloudRecord("x", "p", "mac", "call", "b", 1.0, 2.0));
            }));

  // A zone that is not there is mended by ready(), and said so.
  h.database->failPut = CloudDatabaseError(CloudDatabaseCode::zoneNotFound, "the record zone z has not been made");
  EXPECT_EQ("the cloud folder is unavailable: the record zone z has not been made",
            sentenceOf<CloudError>(CloudError::Case::unmade,
                                   [&] { h.store.put(CloudRecord("x", "p", "mac", "call", "b", 1.0, 2.0)); }));
}

// Looking for a record gives no value both when it is missing and when it is not an envelope. Any
// other failure is thrown, so that being offline is not taken for the record being gone.
TEST(CKCloudStoreTest, RecordAndRemoveTellMissingFromFailed) {
  Harness h;
  h.database->records.emplace("odd", CloudDatabaseRecord{"Other", "odd", {}});
  EXPECT_EQ(std::nullopt, h.store.record("missing"));
  EXPECT_EQ(std::nullopt, h.store.record("odd"));

  const auto before = h.database->calls.size();
  h.store.remove({});
  EXPECT_EQ(before, h.database->calls.size());  // no call at all
  // The name goes to the database unchecked, and its absence there is not an error.
  h.store.remove({"missing"});
  EXPECT_EQ("remove vellacort missing", h.database->calls.back());

  h.database->failFetchRecord = CloudDatabaseError(CloudDatabaseCode::networkUnavailable, "offline");
  EXPECT_THROW((void)h.store.record("odd"), CloudDatabaseError);
}

// An answer that says more is coming is followed within the same call from its token, and the
// results are joined. The foreign record is left out without a word, while the deletion is passed
// on.
TEST(CKCloudStoreTest, ChangesKeepTheirPositionAndFollowMoreComing) {
  Harness h;
  auto& fetches = h.database->fetches;
  fetches.push_back({{fullEnvelope("a"), {"Other", "skip", {}}}, {"gone-1"}, CloudChangeToken{"e", 5}, true, {}});
  fetches.push_back({{fullEnvelope("b")}, {}, CloudChangeToken{"e", 7}, false, {}});
  const CloudChanges first = h.store.changes();
  EXPECT_EQ((std::vector<std::string>{"a", "b"}),
            (std::vector<std::string>{first.changed.at(0).name, first.changed.at(1).name}));
  EXPECT_EQ(std::vector<std::string>{"gone-1"}, first.deleted);

  fetches.push_back({});  // nothing new, the same token
  fetches.back().token = CloudChangeToken{"e", 7};
  EXPECT_EQ(CloudChanges{}, h.store.changes());
  // Three fetches for two calls: from the beginning, from 5 because more was promised, and from 7,
  // the position kept between the calls.
  EXPECT_EQ(
      (std::vector<std::optional<CloudChangeToken>>{std::nullopt, CloudChangeToken{"e", 5}, CloudChangeToken{"e", 7}}),
      h.database->fetchedFrom);
}

// One changes() holds a bounded amount: once its records reach it, the
// rest of the page under way is kept by name only and read again first by
// the next call, which then fetches on from the page's token.
TEST(CKCloudStoreTest, ChangesHoldABoundedAmountAndLeaveTheRestForTheNextCall) {
  Harness h;
  // 2 << 20 is 2 MiB, so the page of twelve holds 24 MiB, and the eighth record brings the total
  // to 16 MiB, where the first call stops.
  const std::string body(2 << 20, 'b');
  std::vector<CloudDatabaseRecord> page;
  for (int i = 0; i < 12; ++i) {
    auto record = fullEnvelope("r" + std::to_string(i));
    record.fields["body"] = body;
    page.push_back(record);
    // The records must be in the database as well as in the scripted page, since the next call
    // reads the rest by name.
    h.database->records.insert_or_assign(record.name, record);
  }
  h.database->records.erase("r11");  // deleted before the next call reads it again
  auto& fetches = h.database->fetches;
  fetches.push_back({page, {}, CloudChangeToken{"e", 12}, true, {}});
  // Names r11 as deleted, which is how its absence from the re-reading is explained to the caller.
  fetches.push_back({{fullEnvelope("r12")}, {"r11"}, CloudChangeToken{"e", 14}, false, {}});
  const auto names = [](const CloudChanges& changes) {
    std::vector<std::string> out;
    for (const auto& record : changes.changed) {
      out.push_back(record.name);
    }
    return out;
  };
  const CloudChanges first = h.store.changes();
  EXPECT_TRUE(first.more);
  // r8 to r11 came with the same page but past the bound; they are left for later and more is set.
  EXPECT_EQ((std::vector<std::string>{"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7"}), names(first));
  const CloudChanges second = h.store.changes();
  EXPECT_FALSE(second.more);
  // The leftovers come ahead of the new page. r11 is no longer found and is passed over without
  // failing the call.
  EXPECT_EQ((std::vector<std::string>{"r8", "r9", "r10", "r12"}), names(second));
  EXPECT_EQ(std::vector<std::string>{"r11"}, second.deleted);
  // Two fetches in all: the second call started from token 12 and did not ask for the first page
  // again.
  EXPECT_EQ((std::vector<std::optional<CloudChangeToken>>{std::nullopt, CloudChangeToken{"e", 12}}),
            h.database->fetchedFrom);
}

// An expired position is answered within the same call by one fetch from the beginning, and the
// caller notices nothing but records it may have seen before.
TEST(CKCloudStoreTest, OneExpiredTokenLeadsToOneFullFetch) {
  Harness h;
  auto& fetches = h.database->fetches;
  fetches.push_back({{}, {}, CloudChangeToken{"e", 3}, false, {}});
  (void)h.store.changes();

  const CloudDatabaseError kExpired(CloudDatabaseCode::changeTokenExpired, "the change token has expired");
  fetches.push_back({{fullEnvelope("partial")}, {}, std::nullopt, false, kExpired});
  fetches.push_back({{fullEnvelope("all")}, {}, CloudChangeToken{"f", 9}, false, {}});
  const CloudChanges changes = h.store.changes();
  ASSERT_EQ(2u, changes.changed.size());  // what came before the expiry stays
  EXPECT_EQ("partial", changes.changed[0].name);
  EXPECT_EQ("all", changes.changed[1].name);
  // The third fetch overall, after the one that set the position and the one that found it
  // expired.
  EXPECT_EQ(std::nullopt, h.database->fetchedFrom.at(2));

  // Two expiries in one call end it; the position stays where it was.
  fetches.push_back({{}, {}, std::nullopt, false, kExpired});
  fetches.push_back({{}, {}, std::nullopt, false, kExpired});
  EXPECT_EQ("the cloud folder is unavailable: the change token has expired",
            sentenceOf<CloudError>(CloudError::Case::unavailable, [&] { (void)h.store.changes(); }));
  fetches.push_back({{}, {}, CloudChangeToken{"f", 10}, false, {}});
  (void)h.store.changes();
  // Had the failed call cleared the position, this fetch would have started with no token.
  EXPECT_EQ(CloudChangeToken({"f", 9}), h.database->fetchedFrom.back());
}

// The record that arrived before the failure is not given to the caller, so the position must not
// move past it. The next fetch starts from 4 again, where it can be reported once more.
TEST(CKCloudStoreTest, AFailedFetchIsUnavailableAndKeepsThePosition) {
  Harness h;
  h.database->fetches.push_back({{}, {}, CloudChangeToken{"e", 4}, false, {}});
  (void)h.store.changes();
  h.database->fetches.push_back({{fullEnvelope("lost")},
                                 {},
                                 std::nullopt,
                                 false,
                                 CloudDatabaseError(CloudDatabaseCode::serviceUnavailable, "down")});
  EXPECT_EQ("the cloud folder is unavailable: down",
            sentenceOf<CloudError>(CloudError::Case::unavailable, [&] { (void)h.store.changes(); }));
  (void)h.store.changes();
  EXPECT_EQ(CloudChangeToken({"e", 4}), h.database->fetchedFrom.back());
}

TEST(CKCloudStoreTest, AFetchFromAZoneThatIsNotThereIsUnmadeAndKeepsThePosition) {
  Harness h;
  h.database->fetches.push_back({{}, {}, CloudChangeToken{"e", 4}, false, {}});
  (void)h.store.changes();
  h.database->fetches.push_back(
      {{}, {}, std::nullopt, false, CloudDatabaseError(CloudDatabaseCode::zoneNotFound, "no zone z")});
  // The sentence has the same prefix as an unavailable folder; the case alone tells the caller
  // that the zone has to be made.
  EXPECT_EQ("the cloud folder is unavailable: no zone z",
            sentenceOf<CloudError>(CloudError::Case::unmade, [&] { (void)h.store.changes(); }));
  (void)h.store.changes();
  EXPECT_EQ(CloudChangeToken({"e", 4}), h.database->fetchedFrom.back());
}

// Another program holding the directory's lock past the store's patience
// fails every operation that needs it in the directory's own words (a
// zone that is there needs none to be readied); a
// change fetch is then refused rather than unavailable, so the store stays
// ready and the next fetch simply tries again.
TEST(CKCloudStoreTest, OverADirectoryAHeldLockFailsEveryOperationInTheStoresWords) {
  testing::TempDir dir;
  // Clock and sleeper are fakes, so that waiting for the lock until patience runs out does not
  // hold up the test.
  service::FakeClock clock;
  testing::FakeSleeper sleeper(clock);
  CKCloudStore store("iCloud.test",
                     CKCloudStore::Platform::directory(dir.path(), {.clock = &clock, .sleeper = &sleeper}));
  // Done before the lock is taken, because the later ready() gets by without the lock only if the
  // zone is already there.
  store.ready(CloudSubscription::mac());
  store.put(CloudRecord("call-1", "p", Cloud::Side::mac, Cloud::Kind::call, "{}", 1.0));
  (void)store.changes();
  // flock belongs to the open file and not to the process, so a second opening of the lock file
  // here blocks the store just as another program would.
  const int holder = ::open((dir.path() / "lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(0, ::flock(holder, LOCK_EX));

  const std::string held = platform::DirCloudStore::kLockHeld;
  // The zone is there: readying waits on nobody's lock and is not told it
  // could not be made.
  EXPECT_NO_THROW(store.ready({}));
  // The same sentence reaches the caller in two shapes: changes() wraps it as a refused
  // CloudError, while put and remove below let the database's zoneBusy error through.
  EXPECT_EQ(held, sentenceOf<CloudError>(CloudError::Case::refused, [&] { (void)store.changes(); }));
  const std::function<void()> kPlain[] = {
      [&] { store.put(CloudRecord("call-2", "p", Cloud::Side::mac, Cloud::Kind::call, "{}", 2.0)); },
      [&] { store.remove({"call-1"}); },
  };
  for (const auto& call : kPlain) {
    EXPECT_EQ(held, sentenceOf<CloudDatabaseError>(CloudDatabaseCode::zoneBusy, call));
  }

  ::close(holder);
  // Closing the descriptor gave up the lock. The fetch then reports call-3 alone: call-1 was read
  // before the lock was taken, and call-2 was not written.
  store.put(CloudRecord("call-3", "p", Cloud::Side::mac, Cloud::Kind::call, "{}", 3.0));
  const CloudChanges after = store.changes();
  ASSERT_EQ(1u, after.changed.size());
  EXPECT_EQ("call-3", after.changed[0].name);
}

// Damage of the database's own files that it could not mend is refused in
// the database's sentence alone, whichever call met it: the sentence names
// the file to clear, and the store stays ready.
TEST(CKCloudStoreTest, DamageTheDatabaseCouldNotMendIsRefusedInItsOwnWordsByEveryCall) {
  const CloudDatabaseError damaged(CloudDatabaseCode::damaged,
                                   "the cloud folder's seq.tmp is a folder in the way of writes, and it could not be "
                                   "set aside; remove it from the cloud folder");
  const std::string said = damaged.what();
  const struct {
    const char* step;
    std::function<void(FakeDatabase&)> fail;
  } kReady[] = {
      {"the zone", [&](FakeDatabase& db) { db.failZone = damaged; }},
      {"a subscription", [&](FakeDatabase& db) { db.failSave.insert_or_assign("one", damaged); }},
      {"the seed", [&](FakeDatabase& db) { db.failPut = damaged; }},
  };
  for (const auto& c : kReady) {
    SCOPED_TRACE(c.step);
    Harness h;
    c.fail(*h.database);
    EXPECT_EQ(said, sentenceOf<CloudError>(CloudError::Case::refused, [&] { h.store.ready(kThree); }));
  }
  Harness h;
  // changes() is tried without ready() before it, so the refusal comes from the fetch itself.
  h.database->fetches.push_back({{}, {}, std::nullopt, false, damaged});
  EXPECT_EQ(said, sentenceOf<CloudError>(CloudError::Case::refused, [&] { (void)h.store.changes(); }));
  h.database->failPut = damaged;
  // put does not wrap the error: the caller gets the database's own type and code, with the same
  // sentence.
  EXPECT_EQ(said, sentenceOf<CloudDatabaseError>(CloudDatabaseCode::damaged, [&] {
              h.store.put(CloudRecord("call-1", "p", Cloud::Side::mac, Cloud::Kind::call, "{}", 1.0));
            }));
}

TEST(CKCloudStoreTest, TheSystemPlatformFollowsTheCloudDirectoryVariable) {
  const char* kKey = platform::DirCloudStore::kEnvironmentKey;
  const char* before = std::getenv(kKey);
  // Copied at once, because the pointer from getenv may no longer hold after the variable is
  // changed or removed.
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  testing::TempDir dir;

  ::unsetenv(kKey);
  EXPECT_FALSE(CKCloudStore::entitled());
  // Built while the variable is unset, so this store has no folder to open.
  CKCloudStore without("iCloud.test");
  EXPECT_EQ(
      "the cloud folder is unavailable: no cloud folder is set; set VELLACORT_CLOUD_DIR to a folder your phone also "
      "reaches",
      sentenceOf<CloudError>(CloudError::Case::unavailable, [&] { without.ready(CloudSubscription::mac()); }));

  ::setenv(kKey, dir.path().c_str(), 1);
  EXPECT_TRUE(CKCloudStore::entitled());
  // A new store is made after the variable is set, and the put and the reading back show that it
  // really works in that folder.
  CKCloudStore with("iCloud.test");
  EXPECT_EQ("iCloud.test", with.identifier());
  with.ready(CloudSubscription::mac());
  with.put(CloudRecord("card-x", "x", Cloud::Side::phone, Cloud::Kind::card, "{}", 1.0));
  EXPECT_TRUE(with.record("card-x").has_value());

  // The environment belongs to the whole test program, so later tests must find it as it was. The
  // checks above are expectations that do not return early, and a failed one still leads here.
  if (saved) {
    ::setenv(kKey, saved->c_str(), 1);
  } else {
    ::unsetenv(kKey);
  }
}

// seenBy runs one side of the two-process test: it writes its records,
// fetching changes after each write, tells the other side it is done, waits
// until the other side is done too, and fetches once more. It gives every
// name its changes() reported, in order.
std::vector<std::string> seenBy(const std::filesystem::path& dir, const std::string& side, int tellFd, int waitFd) {
  // The test that compares the results counts to 20 as well, and the two must be changed together.
  constexpr int kEach = 20;
  CKCloudStore store("iCloud.test", CKCloudStore::Platform::directory(dir));
  std::vector<std::string> seen;
  const auto note = [&](const CloudChanges& changes) {
    for (const auto& record : changes.changed) {
      seen.push_back(record.name);
    }
  };
  for (int i = 0; i < kEach; ++i) {
    store.put(CloudRecord(side + "-" + std::to_string(i), "p", Cloud::Side::mac, Cloud::Kind::call, "{}", i));
    note(store.changes());
  }
  char byte = 'w';
  // Each side writes its byte before it waits for the other's, so neither waits for one that was
  // not sent. A closed pipe reads as zero bytes and ends in the exception, not in an endless wait.
  if (::write(tellFd, &byte, 1) != 1 || ::read(waitFd, &byte, 1) != 1) {
    throw std::runtime_error("the other side went away");
  }
  // Both sides have finished writing by now, so this call must bring whatever the earlier ones
  // were too soon for.
  note(store.changes());
  note(store.changes());  // nothing more may come
  return seen;
}

// Turns the order away and keeps the counts: the order in which two processes write is not fixed,
// but a name seen twice or not at all still shows.
std::map<std::string, int> tally(const std::vector<std::string>& names) {
  std::map<std::string, int> out;
  for (const auto& name : names) {
    ++out[name];
  }
  return out;
}

TEST(CKCloudStoreTest, TwoProcessesOnOneDirectorySeeEachOthersWritesOnce) {
  testing::TempDir dir;
  // The zone is made by a store that is gone again before the fork, since neither side calls
  // ready() and no open store should be shared by two processes.
  CKCloudStore("iCloud.test", CKCloudStore::Platform::directory(dir.path())).ready(CloudSubscription::mac());
  // Made before the fork so that both processes inherit them; index 0 is the reading end, index 1
  // the writing end.
  int toChild[2];
  int toParent[2];
  ASSERT_EQ(0, ::pipe(toChild));
  ASSERT_EQ(0, ::pipe(toParent));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must leave through _exit on every path. Returning would run the rest of the test
  // program twice and let the child's copy of the temporary directory remove the folder under the
  // parent.
  if (child == 0) {
    int status = 0;
    try {
      std::string report;
      // toParent carries the one ready byte and later the report. The parent's seenBy reads
      // exactly that byte, so what follows in the pipe is the report from its start.
      for (const auto& name : seenBy(dir.path(), "phone", toParent[1], toChild[0])) {
        report += name + "\n";
      }
      // With each name once the report is 300 bytes, far less than a pipe holds, so one write is
      // enough. Exit code 3 means it was cut short, 2 that something was thrown.
      status = ::write(toParent[1], report.data(), report.size()) == static_cast<ssize_t>(report.size()) ? 0 : 3;
    } catch (...) {
      status = 2;
    }
    ::_exit(status);
  }
  ::close(toChild[0]);
  ::close(toParent[1]);
  // The parent has just closed the ends it does not use. Its copy of toParent's writing end
  // matters most: left open, the reading below would not come to an end after the child exits.
  const auto seenHere = seenBy(dir.path(), "mac", toChild[1], toParent[0]);
  ::close(toChild[1]);
  std::string report;
  char buffer[4096];
  // Reads until the child's exit closes the last writing end, and only then waits for the child.
  for (ssize_t got; (got = ::read(toParent[0], buffer, sizeof buffer)) > 0;) {
    report.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(toParent[0]);
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(0, WEXITSTATUS(status));
  std::vector<std::string> seenThere;
  // Every name ends in a line break, so the loop stops when no further break is found, and an
  // empty report gives no names.
  for (std::size_t at = 0, end; (end = report.find('\n', at)) != std::string::npos; at = end + 1) {
    seenThere.push_back(report.substr(at, end - at));
  }

  // Forty names, each expected once. A store's changes() reports its own puts too, which is why
  // both sides are held to the same tally.
  std::map<std::string, int> everyOnce;
  for (const char* side : {"mac", "phone"}) {
    for (int i = 0; i < 20; ++i) {
      everyOnce[side + std::string("-") + std::to_string(i)] = 1;
    }
  }
  EXPECT_EQ(everyOnce, tally(seenHere));
  EXPECT_EQ(everyOnce, tally(seenThere));
}

}  // namespace
}  // namespace vellacort::kit
