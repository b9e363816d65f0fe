// One contract, run over both stores: the in-memory cloud and the cloud
// store over a directory database.
#include "kit/CloudStore.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "kit/CKCloudStore.hpp"
#include "kit/MemoryCloud.hpp"
#include "kit/MemoryCloudStore.hpp"
#include "platform/DirCloudStore.hpp"
#include "support/TempDir.hpp"

namespace vellacort::kit {
namespace {

// TestCloud is one fresh cloud of either sort: stores made on it share it.
class TestCloud {
 public:
  // The contract loop owns each cloud through a TestCloud pointer, so the destructor must be
  // virtual for InDirectory's temporary directory to be cleaned up.
  virtual ~TestCloud() = default;
  // Each call gives a separate store on the same cloud. The clauses use a second one to stand for
  // another device, with its own position in the changes.
  virtual std::unique_ptr<CloudStore> store() = 0;
  // subscriptions gives the registered subscriptions, by id.
  virtual std::vector<CloudSubscription> subscriptions() = 0;
};

class InMemory : public TestCloud {
 public:
  std::unique_ptr<CloudStore> store() override { return cloud_->store(); }
  std::vector<CloudSubscription> subscriptions() override { return cloud_->subscriptions(); }

 private:
  // Held here as well as handed to the stores, so subscriptions() can look at the cloud directly,
  // without going through a store.
  std::shared_ptr<MemoryCloud> cloud_ = MemoryCloud::make();
};

class InDirectory : public TestCloud {
 public:
  std::unique_ptr<CloudStore> store() override {
    // Two stores made here have only the directory in common, so whatever one learns of the
    // other's writes has passed through the files.
    return std::make_unique<CKCloudStore>("iCloud.test", CKCloudStore::Platform::directory(dir_.path()));
  }
  std::vector<CloudSubscription> subscriptions() override {
    std::vector<CloudSubscription> out;
    // The lookup is by id, and these two are the only ids asked for. A clause that registers a
    // subscription under another id would not see it here. The fixed order also sets the order the
    // clauses compare against.
    for (const char* id : {"one", "two"}) {
      try {
        // An id that was never saved makes fetchSubscription throw, and the catch below leaves it
        // out of the list.
        out.push_back(readBack(platform::DirCloudStore(dir_.path()).fetchSubscription(id)));
      } catch (const platform::CloudDatabaseError&) {
      }
    }
    return out;
  }

 private:
  // Turns a saved query back into the subscription it came from, so both clouds can be compared as
  // the same type. A condition on "to" with the word "mac" sets the side, and one on "kind" adds a
  // kind for each of its words, in order.
  static CloudSubscription readBack(const platform::CloudQuerySubscription& saved) {
    CloudSubscription out;
    out.id = saved.id;
    for (const auto& condition : saved.predicate) {
      for (const auto& word : condition.anyOf) {
        if (condition.field == "to") {
          out.to = *Cloud::parseSide(word);
        } else if (condition.field == "kind") {
          out.kinds.push_back(*Cloud::parseKind(word));
        }
      }
    }
    // A notification without an alert body reads back as no alert, so it equals a subscription
    // registered with std::nullopt.
    if (saved.notification && saved.notification->alertBody) {
      out.alert = CloudSubscription::Alert{*saved.notification->alertBody, saved.notification->category.value_or("")};
    }
    return out;
  }

  testing::TempDir dir_;
};

// The quarter in the time is exact in a double, so plain equality is a fair test and any rounding
// to whole milliseconds shows. No expiry is passed, so the default one has to survive the trip
// too.
CloudRecord preciseRecord(const std::string& name, const std::string& body = "{\"v\":2}") {
  // Fractional milliseconds must come back exactly.
  return CloudRecord(name, "1a2b-3c4d-5e6f-7a8b", Cloud::Side::mac, Cloud::Kind::call, body, 1700000000123.25);
}

// Keeps order and repeats, so comparing against a list of names also checks the order of the
// changes.
std::vector<std::string> namesOf(const CloudChanges& changes) {
  std::vector<std::string> out;
  for (const auto& record : changes.changed) {
    out.push_back(record.name);
  }
  return out;
}

// A typed empty list, since a bare {} gives EXPECT_EQ no type to compare with.
const std::vector<std::string> kNone;

// One clause of the contract. run gets the cloud, for opening further stores, and one store on
// which ready() has already been called.
struct Contract {
  const char* why;
  std::function<void(TestCloud& cloud, CloudStore& store)> run;
};

const Contract kContract[] = {
    {"a record reads back whole; a missing name reads as nothing",
     [](TestCloud&, CloudStore& store) {
       store.put(preciseRecord("call-1"));
       EXPECT_EQ(preciseRecord("call-1"), store.record("call-1"));
       EXPECT_EQ(std::nullopt, store.record("call-2"));
     }},
    {"a put under a taken name replaces the record whole",
     [](TestCloud& cloud, CloudStore& store) {
       store.put(preciseRecord("card-x", "old"));
       // Differs from the first record in every field but the name, so any field left over from
       // the old one breaks the equality.
       CloudRecord fresh("card-x", "p2", Cloud::Side::phone, Cloud::Kind::card, "new", 5.0, 6.0);
       store.put(fresh);
       EXPECT_EQ(fresh, store.record("card-x"));
       const CloudChanges seen = cloud.store()->changes();
       ASSERT_EQ(1u, seen.changed.size());
       EXPECT_EQ(fresh, seen.changed[0]);
     }},
    {"each store reports changes from its own position",
     [](TestCloud& cloud, CloudStore& mac) {
       auto phone = cloud.store();
       phone->put(preciseRecord("call-1"));
       EXPECT_EQ(std::vector<std::string>{"call-1"}, namesOf(mac.changes()));
       EXPECT_EQ(CloudChanges{}, mac.changes());
       mac.put(preciseRecord("reply-1"));
       EXPECT_EQ(std::vector<std::string>{"reply-1"}, namesOf(mac.changes()));  // its own writes come back
       // The phone has not asked before, so it gets its own write and the mac's together, while
       // the mac got them one at a time.
       EXPECT_EQ((std::vector<std::string>{"call-1", "reply-1"}), namesOf(phone->changes()));
       EXPECT_EQ(CloudChanges{}, phone->changes());
     }},
    {"a deletion is reported once; deleting a missing name is no error",
     [](TestCloud&, CloudStore& store) {
       store.put(preciseRecord("call-1"));
       (void)store.changes();
       // The changes() call above moves the store past the write, so the next fetch holds the
       // deletion alone. The missing name must not turn up in deleted.
       store.remove({"call-1", "never-there"});
       const CloudChanges seen = store.changes();
       EXPECT_EQ(kNone, namesOf(seen));
       EXPECT_EQ(std::vector<std::string>{"call-1"}, seen.deleted);
       EXPECT_EQ(std::nullopt, store.record("call-1"));
       EXPECT_EQ(CloudChanges{}, store.changes());
       store.remove({});
     }},
    {"deleted and written again: the name is in both lists",
     [](TestCloud&, CloudStore& store) {
       store.put(preciseRecord("a", "first"));
       store.remove({"a"});
       store.put(preciseRecord("a", "second"));
       // The changed list holds what the record is now, while deleted remembers that it once went.
       // A reader must therefore apply deletions before changes, or it would drop the live record.
       const CloudChanges seen = store.changes();
       ASSERT_EQ(1u, seen.changed.size());
       EXPECT_EQ("second", seen.changed[0].body);
       EXPECT_EQ(std::vector<std::string>{"a"}, seen.deleted);
     }},
    {"a new store's first fetch reports every live record and every deletion",
     [](TestCloud& cloud, CloudStore& store) {
       store.put(preciseRecord("a"));
       store.put(preciseRecord("b"));
       store.put(preciseRecord("c"));
       store.remove({"a"});
       store.put(preciseRecord("b", "again"));
       const CloudChanges seen = cloud.store()->changes();
       // The writes ran a, b, c, then b again, so b's last write comes after c's, and b is listed
       // once.
       EXPECT_EQ((std::vector<std::string>{"c", "b"}), namesOf(seen));  // in order of their last write
       EXPECT_EQ(std::vector<std::string>{"a"}, seen.deleted);
     }},
    {"subscriptions: kept while the alert matches, replaced when it differs",
     [](TestCloud& cloud, CloudStore& store) {
       const CloudSubscription one{"one", Cloud::Side::mac, {Cloud::Kind::call}, std::nullopt};
       const CloudSubscription two{"two", Cloud::Side::phone, {Cloud::Kind::notify}, std::nullopt};
       store.ready({one, two});
       EXPECT_EQ((std::vector<CloudSubscription>{one, two}), cloud.subscriptions());

       CloudSubscription otherKinds = one;
       otherKinds.kinds = {Cloud::Kind::reply};
       // Same id and same lack of an alert, so the differing kinds are ignored and call stays
       // registered. Leaving "two" out of the list does not remove it either.
       cloud.store()->ready({otherKinds});
       EXPECT_EQ((std::vector<CloudSubscription>{one, two}), cloud.subscriptions());

       CloudSubscription loud = two;
       loud.alert = CloudSubscription::Alert{"A request", "request"};
       store.ready({loud});
       EXPECT_EQ((std::vector<CloudSubscription>{one, loud}), cloud.subscriptions());
     }},
};

TEST(CloudStoreTest, BothStoresKeepTheContract) {
  // Factories rather than clouds, because every clause needs a new one: records or subscriptions
  // left by one clause would change the next one's counts.
  const std::vector<std::pair<const char*, std::function<std::unique_ptr<TestCloud>()>>> kClouds = {
      {"memory", [] { return std::make_unique<InMemory>(); }},
      {"directory", [] { return std::make_unique<InDirectory>(); }},
  };
  for (const auto& [label, make] : kClouds) {
    SCOPED_TRACE(label);
    for (const auto& c : kContract) {
      SCOPED_TRACE(c.why);
      auto cloud = make();
      // Declared after the cloud and so destroyed before it, while the directory still exists.
      auto store = cloud->store();
      // Run once per cloud, before any put. Stores that the clauses open later on the same cloud
      // read and write without a ready() of their own.
      store->ready({});
      c.run(*cloud, *store);
    }
  }
}

}  // namespace
}  // namespace vellacort::kit
