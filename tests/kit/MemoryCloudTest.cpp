#include "kit/MemoryCloud.hpp"

#include <gtest/gtest.h>

#include "kit/CloudError.hpp"
#include "kit/MemoryCloudStore.hpp"
#include "support/SentenceOf.hpp"

namespace vellacort::kit {
namespace {

using testing::sentenceOf;

CloudRecord recordNamed(const std::string& name, double at = 1000.0, const std::string& body = "{}") {
  return CloudRecord(name, "pair", Cloud::Side::mac, Cloud::Kind::call, body, at);
}

std::vector<std::string> namesOf(const std::vector<CloudRecord>& records) {
  std::vector<std::string> out;
  for (const auto& record : records) {
    out.push_back(record.name);
  }
  return out;
}

TEST(MemoryCloudTest, EveryStoreReportsEachChangeOnce) {
  auto cloud = MemoryCloud::make();
  auto mac = cloud->store();
  auto phone = cloud->store();
  phone->put(recordNamed("call-1"));
  EXPECT_EQ(std::vector<std::string>{"call-1"}, namesOf(mac->changes().changed));
  EXPECT_EQ(std::vector<std::string>{"call-1"}, namesOf(phone->changes().changed));
  EXPECT_EQ(CloudChanges{}, mac->changes());
  EXPECT_EQ(CloudChanges{}, phone->changes());

  mac->put(recordNamed("reply-1"));
  mac->remove({"call-1"});
  const CloudChanges seen = phone->changes();
  EXPECT_EQ(std::vector<std::string>{"reply-1"}, namesOf(seen.changed));
  EXPECT_EQ(std::vector<std::string>{"call-1"}, seen.deleted);

  // A store made late still learns of every deletion ever made.
  auto late = cloud->store();
  const CloudChanges all = late->changes();
  EXPECT_EQ(std::vector<std::string>{"reply-1"}, namesOf(all.changed));
  EXPECT_EQ(std::vector<std::string>{"call-1"}, all.deleted);
}

TEST(MemoryCloudTest, WriteDeleteWriteShowsTheNameInBothLists) {
  auto cloud = MemoryCloud::make();
  auto store = cloud->store();
  store->put(recordNamed("a", 1.0, "first"));
  store->remove({"a"});
  store->put(recordNamed("a", 2.0, "second"));
  const CloudChanges changes = store->changes();
  ASSERT_EQ(1u, changes.changed.size());
  EXPECT_EQ("second", changes.changed[0].body);
  EXPECT_EQ(std::vector<std::string>{"a"}, changes.deleted);
}

TEST(MemoryCloudTest, NumbersOnlyRealChanges) {
  auto cloud = MemoryCloud::make();
  cloud->put(recordNamed("a"));
  cloud->put(recordNamed("b"));
  EXPECT_EQ(2, cloud->changes(0).second);

  cloud->remove({"nothing-here", "a", "a"});
  EXPECT_EQ(3, cloud->changes(0).second);  // one deletion, one number
  EXPECT_EQ(std::vector<std::string>{"a"}, cloud->changes(2).first.deleted);

  cloud->put(recordNamed("b", 5.0, "replaced"));
  EXPECT_EQ(1u, cloud->count());
  EXPECT_EQ("replaced", cloud->record("b")->body);
  EXPECT_EQ(std::nullopt, cloud->record("a"));

  const auto [empty, seq] = cloud->changes(4);
  EXPECT_EQ(CloudChanges{}, empty);
  EXPECT_EQ(4, seq);
}

TEST(MemoryCloudTest, ChangesComeInWriteOrderAndAllInTimeOrder) {
  auto cloud = MemoryCloud::make();
  cloud->put(recordNamed("late", 300.0));
  cloud->put(recordNamed("early", 100.0));
  cloud->put(recordNamed("middle", 200.0));
  cloud->put(recordNamed("late", 400.0));
  EXPECT_EQ((std::vector<std::string>{"early", "middle", "late"}), namesOf(cloud->changes(0).first.changed));
  EXPECT_EQ((std::vector<std::string>{"early", "middle", "late"}), namesOf(cloud->all()));
  EXPECT_EQ((std::vector<std::string>{"middle", "late"}), namesOf(cloud->changes(2).first.changed));
}

TEST(MemoryCloudTest, AnOutageStopsEveryOperationAndKeepsThePosition) {
  auto cloud = MemoryCloud::make();
  auto store = cloud->store();
  store->put(recordNamed("before"));
  cloud->setOutage("the test switched the cloud off");

  const std::function<void()> kOperations[] = {
      [&] { store->ready(CloudSubscription::mac()); },
      [&] { store->put(recordNamed("during")); },
      [&] { (void)store->record("before"); },
      [&] { (void)store->changes(); },
      [&] { store->remove({"before"}); },
  };
  for (std::size_t i = 0; i < std::size(kOperations); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ("the cloud folder is unavailable: the test switched the cloud off",
              sentenceOf<CloudError>(CloudError::Case::unavailable, kOperations[i]));
  }
  EXPECT_EQ(1u, cloud->count());
  EXPECT_EQ(std::nullopt, cloud->record("during"));
  EXPECT_TRUE(cloud->subscriptions().empty());

  cloud->setOutage(std::nullopt);
  EXPECT_EQ(std::vector<std::string>{"before"}, namesOf(store->changes().changed));
}

TEST(MemoryCloudTest, SubscribingKeepsMatchingAlertsAndReplacesOthersInPlace) {
  auto cloud = MemoryCloud::make();
  auto store = cloud->store();
  const CloudSubscription first{"one", Cloud::Side::mac, {Cloud::Kind::call}, std::nullopt};
  const CloudSubscription second{"two", Cloud::Side::phone, {Cloud::Kind::reply}, std::nullopt};
  store->ready({first, second});

  CloudSubscription otherKinds = first;
  otherKinds.kinds = {Cloud::Kind::reply, Cloud::Kind::nudge};
  store->ready({otherKinds});
  EXPECT_EQ((std::vector<CloudSubscription>{first, second}), cloud->subscriptions());

  CloudSubscription loud = first;
  loud.alert = CloudSubscription::Alert{"A call came", "call"};
  store->ready({loud});
  EXPECT_EQ((std::vector<CloudSubscription>{loud, second}), cloud->subscriptions());
}

TEST(MemoryCloudTest, ListenersSeeEveryPutAndMayPutAgain) {
  auto cloud = MemoryCloud::make();
  std::vector<std::string> heardByFirst;
  std::vector<std::string> heardBySecond;
  cloud->onWrite([&](const CloudRecord& record) {
    heardByFirst.push_back(record.name);
    if (record.name == "call-1") {
      cloud->put(recordNamed("reply-1"));  // would deadlock if called under the lock
    }
  });
  cloud->onWrite([&](const CloudRecord& record) { heardBySecond.push_back(record.name); });
  cloud->put(recordNamed("call-1"));
  cloud->remove({"call-1"});  // deletions are not heard
  EXPECT_EQ((std::vector<std::string>{"call-1", "reply-1"}), heardByFirst);
  EXPECT_EQ((std::vector<std::string>{"reply-1", "call-1"}), heardBySecond);
  EXPECT_EQ(1u, cloud->count());
}

}  // namespace
}  // namespace vellacort::kit
