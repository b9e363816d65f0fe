#include "service/fronts/CloudRoad.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "crypto/XWing.hpp"
#include "kit/Base64.hpp"
#include "kit/CKCloudStore.hpp"
#include "kit/Cloud.hpp"
#include "kit/CloudCard.hpp"
#include "kit/CloudError.hpp"
#include "kit/CloudSeal.hpp"
#include "kit/MemoryCloudStore.hpp"
#include "platform/DirCloudBounded.hpp"
#include "platform/DirCloudDeadline.hpp"
#include "platform/DirCloudFolder.hpp"
#include "platform/DirCloudLayout.hpp"
#include "platform/DirCloudPushes.hpp"
#include "platform/DirCloudStore.hpp"
#include "service/base/Journal.hpp"
#include "service/fronts/Routes.hpp"
#include "service/program/StatusLines.hpp"
#include "service/road/LeftRecords.hpp"
#include "support/FakeClock.hpp"
#include "support/FakeSleeper.hpp"
#include "support/Poll.hpp"
#include "support/ServiceFixture.hpp"
#include "support/ServiceParts.hpp"
#include "support/TempDir.hpp"

namespace vellacort::service {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using namespace std::chrono_literals;

// ScriptedStore is the computer's store over the shared in-memory cloud, with a
// hook the test sets to make one operation fail, and a count of each.
class ScriptedStore final : public kit::CloudStore {
 public:
  // Before is called with the operation ("ready-mac", "ready-phone", "put",
  // "record", "changes", "remove", "may-write") and the record name of a put; whatever
  // it throws, the operation throws.
  using Before = std::function<void(const std::string& op, const std::string& name)>;

  explicit ScriptedStore(std::shared_ptr<kit::MemoryCloud> cloud) : inner_(std::move(cloud)) {}

  void ready(const std::vector<kit::CloudSubscription>& subscriptions) override {
    step(subscriptions.at(0).to == kit::Cloud::Side::mac ? "ready-mac" : "ready-phone", "");
    inner_.ready(subscriptions);
  }
  void put(const kit::CloudRecord& record) override {
    step("put", record.name);
    inner_.put(record);
  }
  std::optional<kit::CloudRecord> record(const std::string& name) override {
    step("record", name);
    return inner_.record(name);
  }
  kit::CloudChanges changes() override {
    step("changes", "");
    auto changes = inner_.changes();
    changes.more = leaveMore > 0;
    leaveMore -= changes.more ? 1 : 0;
    return changes;
  }
  void remove(const std::vector<std::string>& names) override {
    step("remove", "");
    {
      const std::lock_guard lock(mutex_);
      removed_.push_back(names);
    }
    inner_.remove(names);
  }

  void mayWrite() override {
    step("may-write", "");
    inner_.mayWrite();
  }

  void before(Before before) {
    const std::lock_guard lock(mutex_);
    before_ = std::move(before);
  }
  int count(const std::string& op) const {
    const std::lock_guard lock(mutex_);
    const auto found = counts_.find(op);
    return found == counts_.end() ? 0 : found->second;
  }
  // leaveMore is how many changes() to come say that more was left for later.
  std::atomic<int> leaveMore{0};

  // removed gives the names of each remove call, in order.
  std::vector<std::vector<std::string>> removed() const {
    const std::lock_guard lock(mutex_);
    return removed_;
  }

 private:
  void step(const std::string& op, const std::string& name) {
    Before hook;
    {
      const std::lock_guard lock(mutex_);
      ++counts_[op];
      hook = before_;
    }
    if (hook) {
      hook(op, name);
    }
  }

  kit::MemoryCloudStore inner_;
  mutable std::mutex mutex_;  // guards everything below
  Before before_;
  std::map<std::string, int> counts_;
  std::vector<std::vector<std::string>> removed_;
};

// FakeNaps lets a nap's time pass only when the test says: at once (moving
// the clock by the nap) when it does not block, or when rung when it does.
// It keeps the length of every nap the road began.
class FakeNaps final : public CloudRoad::Naps {
 public:
  FakeNaps(FakeClock& clock, bool blocking) : clock_(clock), blocking_(blocking) {}

  void nap(std::unique_lock<std::mutex>& lock, std::condition_variable& woken, milliseconds length,
           const std::function<bool()>& ended) override {
    {
      const std::lock_guard own(mutex_);
      lengths_.push_back(length);
      roadMutex_ = lock.mutex();
      woken_ = &woken;
    }
    began_.notify_all();
    if (!blocking_) {
      clock_.advanceMillis(length.count());
      return;
    }
    const std::uint64_t rung = rings_.load();
    woken.wait(lock, [&] { return ended() || rings_.load() != rung; });
  }

  // lengths gives every nap begun, in order.
  std::vector<milliseconds> lengths() const {
    const std::lock_guard own(mutex_);
    return lengths_;
  }

  // awaitNap waits until the road has begun its `count`-th nap and gives
  // that nap's length; nothing when it has not begun within a minute.
  std::optional<milliseconds> awaitNap(std::size_t count) {
    std::unique_lock own(mutex_);
    if (!began_.wait_for(own, 60s, [&] { return lengths_.size() >= count; })) {
      return std::nullopt;
    }
    return lengths_.at(count - 1);
  }

  // ring lets the nap under way run its full length.
  void ring() {
    std::mutex* road = nullptr;
    std::condition_variable* woken = nullptr;
    milliseconds length{};
    {
      const std::lock_guard own(mutex_);
      road = roadMutex_;
      woken = woken_;
      length = lengths_.back();
    }
    {
      const std::lock_guard lock(*road);
      clock_.advanceMillis(length.count());
      ++rings_;
    }
    woken->notify_all();
  }

 private:
  FakeClock& clock_;
  const bool blocking_;
  std::atomic<std::uint64_t> rings_{0};
  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable began_;
  std::vector<milliseconds> lengths_;
  std::mutex* roadMutex_ = nullptr;
  std::condition_variable* woken_ = nullptr;
};

// A road over a cloud the test shares as the phone "phone-away", which
// leaves sealed calls and reads the replies; the fixture's own phone has a
// cloud key too.
class CloudRoadTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    pairAway(phoneKey_);
    auto store = std::make_unique<ScriptedStore>(cloud_);
    store_ = store.get();
    road_ = std::make_unique<CloudRoad>(service(), opened_, std::move(store), naps_);
  }

  std::string pair() { return service().fingerprint(); }

  static json call(const std::string& method, const std::string& path, const json& body = json::object(),
                   const std::string& secret = kAwaySecret) {
    return awayCall(method, path, body, secret);
  }

  // leave seals `plaintext` for the computer as call `id` and puts the record
  // (named "call-" and the id unless `name` says otherwise).
  kit::CloudRecord leave(const std::string& id, const json& plaintext, const std::string& name = "") {
    return leaveSealed(SoftPhone::macCloudKey(service()), id, plaintext.dump(), name);
  }
  kit::CloudRecord leaveSealed(const crypto::Bytes& key, const std::string& id, const std::string& plaintext,
                               const std::string& name = "", const std::string& pair = "") {
    const auto envelope = kit::CloudSeal::seal(crypto::bytesOf(plaintext), key, "call", id);
    kit::CloudRecord record(name.empty() ? "call-" + id : name, pair.empty() ? this->pair() : pair,
                            kit::Cloud::Side::mac, kit::Cloud::Kind::call, envelope.json(),
                            static_cast<double>(clock_.nowMillis()));
    phoneStore_.put(record);
    return record;
  }
  // sealedCall is the record of call `id` sealed for the computer, not yet put.
  kit::CloudRecord sealedCall(const std::string& id, const json& plaintext) {
    const auto envelope =
        kit::CloudSeal::seal(crypto::bytesOf(plaintext.dump()), SoftPhone::macCloudKey(service()), "call", id);
    return {"call-" + id,           pair(),          kit::Cloud::Side::mac,
            kit::Cloud::Kind::call, envelope.json(), static_cast<double>(clock_.nowMillis())};
  }

  // reply is the phone's reading of the reply to call `id`, or null.
  json reply(const std::string& id) {
    const auto record = phoneStore_.record("reply-" + id);
    if (!record) {
      return nullptr;
    }
    return json::parse(text(kit::CloudSeal::open(kit::CloudEnvelope::fromJson(record->body), phoneKey_).view()));
  }

  // lines gives the "cloud" journal lines that carry `key`.
  std::vector<Line> lines(const std::string& key) {
    std::vector<Line> out;
    for (const auto& line : journaled("cloud")) {
      if (line.count(key) != 0) {
        out.push_back(line);
      }
    }
    return out;
  }

  crypto::XWingPrivateKey phoneKey_ = crypto::XWingPrivateKey::generate();
  std::shared_ptr<kit::MemoryCloud> cloud_ = kit::MemoryCloud::make();
  kit::MemoryCloudStore phoneStore_{cloud_};
  FakeNaps naps_{clock_, false};
  OpenedCalls opened_;
  ScriptedStore* store_ = nullptr;
  std::unique_ptr<CloudRoad> road_;
};

// --- Getting ready and napping ---

TEST_F(CloudRoadTest, GettingReadyBacksOffDoublingToAMinuteAndSaysDownOnce) {
  std::atomic<bool> out{true};
  store_->before([&](const std::string& op, const std::string&) {
    if (op == "ready-mac" && out) {
      throw kit::CloudError::unavailable("no account");
    }
  });
  std::vector<milliseconds> naps;
  for (int i = 0; i < 9; ++i) {
    naps.push_back(*road_->pass());
  }
  EXPECT_EQ((std::vector<milliseconds>{1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s}), naps);
  EXPECT_EQ((std::vector<Line>{{{"state", "down"}, {"why", "the cloud folder is unavailable: no account"}}}),
            lines("state"));
  EXPECT_EQ((json{{"enabled", true},
                  {"connected", false},
                  {"container", "memory"},
                  {"error", "the cloud folder is unavailable: no account"},
                  {"watch", ""}}),
            road_->state());

  out = false;
  EXPECT_EQ(CloudRoad::kLongNap, road_->pass());
  EXPECT_TRUE(road_->isConnected());
  EXPECT_EQ((std::vector<Line>{{{"state", "down"}, {"why", "the cloud folder is unavailable: no account"}},
                               {{"state", "up"}}}),
            lines("state"));
  EXPECT_EQ((std::vector<Line>{{{"card", "published"}, {"pair", pair()}}}), lines("card"));
  const auto card = phoneStore_.record("card-" + pair());
  ASSERT_TRUE(card);
  EXPECT_EQ("card", card->kind);
  EXPECT_EQ("phone", card->to);
  EXPECT_EQ(card->at + 2592000000.0, card->expires);
  EXPECT_EQ("", road_->state().at("error"));

  // Once ready, the back-off starts again from a second.
  out = true;
  store_->before([&](const std::string& op, const std::string&) {
    if (op == "changes" || op == "ready-mac") {
      throw kit::CloudError::unavailable("outage");
    }
  });
  EXPECT_EQ(CloudRoad::kLongNap, road_->pass());  // a failed drain keeps its nap
  EXPECT_EQ(1s, road_->pass());                   // getting ready again
}

// A failed drain keeps its nap, but for a zone found unmade: getting ready
// makes it again, so the road does that after its first back-off.
TEST_F(CloudRoadTest, ADrainFailureNapsByItsKindAndOnlyAnUnavailableCloudGetsReadyAgain) {
  ASSERT_EQ(CloudRoad::kLongNap, road_->pass());
  struct Case {
    const char* why;
    kit::CloudError error;
    milliseconds nap;   // the nap after the failed pass
    int readies;        // ready calls for the computer's subscription after the failure
    std::size_t cards;  // cards put after the failure
  };
  const Case cases[] = {
      {"refused", kit::CloudError::refused("quota exceeded"), CloudRoad::kLongNap, 1, 1},
      {"unavailable", kit::CloudError::unavailable("signed out"), CloudRoad::kLongNap, 2, 2},
      {"unmade", kit::CloudError::unmade("the record zone vellacort has not been made"), CloudRoad::kFirstBackOff, 3,
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    store_->before([&](const std::string& op, const std::string&) {
      if (op == "changes") {
        throw c.error;
      }
    });
    EXPECT_EQ(c.nap, road_->pass());
    EXPECT_FALSE(road_->isConnected());
    EXPECT_EQ(c.error.what(), road_->state().at("error"));
    store_->before(nullptr);
    EXPECT_EQ(CloudRoad::kLongNap, road_->pass());
    EXPECT_TRUE(road_->isConnected());
    EXPECT_EQ(c.readies, store_->count("ready-mac"));
    EXPECT_EQ(c.cards, lines("card").size());
    store_->before(nullptr);
  }
}

// A cloud folder that is not there (a drive not mounted, a folder moved
// away) takes the road down in its own words, said once, and is looked
// for again every short nap, never backing off: the road is up again, its
// card published anew, at the first pass after the folder is back.
TEST_F(CloudRoadTest, AFolderNotThereIsSaidOnceAndLookedForEveryShortNapUntilItIsBack) {
  ASSERT_EQ(CloudRoad::kLongNap, road_->pass());
  const std::string gone = std::string("the cloud folder /media/drive/cloud") + platform::DirCloudFolder::kNotThereTail;
  std::atomic<bool> away{true};
  store_->before([&](const std::string& op, const std::string&) {
    if (!away) {
      return;
    }
    if (op == "record") {
      throw platform::CloudDatabaseError(platform::CloudDatabaseCode::networkUnavailable, gone);
    }
    if (op.starts_with("ready") || op == "changes") {
      throw kit::CloudError::absent(gone);
    }
  });
  std::vector<milliseconds> naps;
  for (int i = 0; i < 8; ++i) {
    naps.push_back(*road_->pass());
  }
  EXPECT_EQ(std::vector<milliseconds>(8, CloudRoad::kShortNap), naps);
  EXPECT_FALSE(road_->isConnected());
  EXPECT_EQ(gone, road_->state().at("error"));
  EXPECT_EQ((std::vector<Line>{{{"state", "up"}}, {{"state", "down"}, {"why", gone}}}), lines("state"));
  EXPECT_EQ(1u, lines("card").size());

  away = false;
  EXPECT_EQ(CloudRoad::kLongNap, road_->pass());
  EXPECT_TRUE(road_->isConnected());
  EXPECT_EQ(2u, lines("card").size());
  EXPECT_EQ(3u, lines("state").size());
}

// Whether the folder's watch hears its writes shows in the status; its
// loss is said once in the journal, and its return, but not a loss that is
// the folder itself gone (the road's own state says that).
TEST_F(CloudRoadTest, AWatchThatCannotHearIsShownInTheStatusAndSaidOnce) {
  ASSERT_EQ(CloudRoad::kLongNap, road_->pass());
  EXPECT_EQ("", road_->state().at("watch"));
  const std::string usedUp = "the system's inotify watches are used up (Too many open files)";
  road_->hearing(false, true, usedUp);
  road_->hearing(false, true, usedUp);
  EXPECT_EQ(std::string(CloudRoad::kNotHeard) + usedUp, road_->state().at("watch"));
  EXPECT_TRUE(road_->isConnected());
  road_->hearing(true, true, "");
  EXPECT_EQ("", road_->state().at("watch"));
  road_->hearing(false, false, "the cloud folder /x is not there");
  EXPECT_EQ(std::string(CloudRoad::kNotHeard) + "the cloud folder /x is not there", road_->state().at("watch"));
  road_->hearing(true, true, "");
  EXPECT_EQ((std::vector<Line>{{{"watch", "off"}, {"why", usedUp}}, {{"watch", "on"}}}), lines("watch"));
}

// A zone that is gone again each time it is made is readied no more often
// than a failing ready() is; once a drain succeeds, the back-off starts again.
TEST_F(CloudRoadTest, AZoneThatKeepsGoingAwayIsReadiedAfterADoublingBackOff) {
  ASSERT_EQ(CloudRoad::kLongNap, road_->pass());
  std::atomic<bool> gone{true};
  store_->before([&](const std::string& op, const std::string&) {
    if (op == "changes" && gone) {
      throw kit::CloudError::unmade("the record zone vellacort has not been made");
    }
  });
  std::vector<milliseconds> naps;
  for (int i = 0; i < 4; ++i) {
    naps.push_back(*road_->pass());
  }
  EXPECT_EQ((std::vector<milliseconds>{1s, 2s, 4s, 8s}), naps);
  EXPECT_EQ(4, store_->count("ready-mac"));  // the first, then before each drain but the first that failed
  EXPECT_EQ(
      (std::vector<Line>{{{"state", "up"}},
                         {{"state", "down"},
                          {"why", "the cloud folder is unavailable: the record zone vellacort has not been made"}}}),
      lines("state"));
  gone = false;
  EXPECT_EQ(CloudRoad::kLongNap, road_->pass());
  EXPECT_TRUE(road_->isConnected());
  gone = true;
  EXPECT_EQ(1s, road_->pass());
}

// A records folder of the cloud directory replaced by a file is set aside
// by the store, which leaves the zone unmade: the road makes it again and
// publishes its card after its first back-off, not its long nap.
TEST_F(CloudRoadTest, AZoneSetAsideInTheCloudDirectoryIsMadeAgainAfterTheFirstBackOff) {
  testing::TempDir directory;
  const auto root = directory.path() / "cloud";
  CloudRoad road(service(), opened_,
                 std::make_unique<kit::CKCloudStore>("iCloud.test", kit::CKCloudStore::Platform::directory(root)),
                 naps_);
  ASSERT_EQ(CloudRoad::kLongNap, road.pass());
  const auto records = root / "zones/76656c6c61636f7274/records";
  std::filesystem::remove_all(records);
  std::ofstream(records) << "not a folder";
  EXPECT_EQ(CloudRoad::kFirstBackOff, road.pass());
  EXPECT_FALSE(road.isConnected());
  EXPECT_EQ(CloudRoad::kLongNap, road.pass());
  EXPECT_TRUE(road.isConnected());
  EXPECT_EQ(2u, lines("card").size());
  EXPECT_TRUE(std::filesystem::is_directory(records));
}

// Another program holding the cloud directory's lock takes the road down
// with the directory's own sentence, journaled once however long it lasts;
// the store stays ready, so nothing is made or published again.
TEST_F(CloudRoadTest, AHeldLockOfTheCloudDirectoryIsOneDownLineUntilItIsLetGo) {
  testing::TempDir directory;
  FakeClock clock;
  testing::FakeSleeper sleeper(clock);
  CloudRoad road(service(), opened_,
                 std::make_unique<kit::CKCloudStore>(
                     "iCloud.test", kit::CKCloudStore::Platform::directory(directory.path() / "cloud",
                                                                           {.clock = &clock, .sleeper = &sleeper})),
                 naps_);
  ASSERT_EQ(CloudRoad::kLongNap, road.pass());
  EXPECT_EQ("iCloud.test", road.state().at("container"));
  const int holder = ::open((directory.path() / "cloud" / "lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(0, ::flock(holder, LOCK_EX));
  EXPECT_EQ(CloudRoad::kLongNap, road.pass());
  EXPECT_EQ(CloudRoad::kLongNap, road.pass());
  EXPECT_EQ(platform::DirCloudStore::kLockHeld, road.state().at("error"));
  ::close(holder);
  EXPECT_EQ(CloudRoad::kLongNap, road.pass());
  EXPECT_EQ(
      (std::vector<Line>{
          {{"state", "up"}}, {{"state", "down"}, {"why", platform::DirCloudStore::kLockHeld}}, {{"state", "up"}}}),
      lines("state"));
  EXPECT_EQ(1u, lines("card").size());
}

// A folder whose counter has reached its end can take no write: the road
// says so in the status rather than serving as if connected, and nothing
// of the folder is set aside.
TEST_F(CloudRoadTest, ACounterAtItsEndShowsInTheStatus) {
  testing::TempDir directory;
  const auto root = directory.path() / "cloud";
  CloudRoad road(service(), opened_,
                 std::make_unique<kit::CKCloudStore>("iCloud.test", kit::CKCloudStore::Platform::directory(root)),
                 naps_);
  ASSERT_EQ(CloudRoad::kLongNap, road.pass());
  std::ofstream(root / "seq", std::ios::trunc) << "18446744073709551615\n";
  for (int i = 0; i < 3; ++i) {
    road.pass();
  }
  EXPECT_FALSE(road.isConnected());
  const std::string shown = road.state().at("error");
  EXPECT_NE(std::string::npos, shown.find("the cloud folder's counter has reached its end")) << shown;
  for (const auto& line : lines("state")) {
    if (line.at("state") == "down") {
      EXPECT_NE(std::string::npos, line.at("why").find("counter has reached its end"));
    }
  }
  EXPECT_TRUE(std::filesystem::exists(root / "zones/76656c6c61636f7274/records" / ("636172642d" + [&] {
                                        std::string hex;
                                        for (const unsigned char c : pair()) {
                                          hex += "0123456789abcdef"[c >> 4];
                                          hex += "0123456789abcdef"[c & 15];
                                        }
                                        return hex;
                                      }())));
  EXPECT_EQ(1u, lines("card").size());
}

// When the store leaves changes for later, the road takes them in the
// passes that follow without a nap between, and says so once.
TEST_F(CloudRoadTest, ChangesLeftForLaterAreTakenWithoutANapAndSaidOnce) {
  ASSERT_EQ(CloudRoad::kLongNap, road_->pass());
  leave("c1", call("GET", "/v1/health"));
  store_->leaveMore = 2;
  EXPECT_EQ(CloudRoad::kNoNap, road_->pass());
  EXPECT_EQ(200, reply("c1").at("status"));
  EXPECT_EQ(CloudRoad::kNoNap, road_->pass());
  EXPECT_EQ(CloudRoad::kShortNap, road_->pass());  // reply-c1 waits for its phone
  EXPECT_EQ((std::vector<Line>{{{"changes", "left-for-later"}}}), lines("changes"));
  store_->leaveMore = 1;
  EXPECT_EQ(CloudRoad::kNoNap, road_->pass());
  EXPECT_EQ(2u, lines("changes").size());
}

// What the status shows is the road's own sentence or its store's, never
// a library's text.
TEST_F(CloudRoadTest, NoLibraryTextReachesTheStatus) {
  ASSERT_EQ(CloudRoad::kLongNap, road_->pass());
  store_->before([](const std::string& op, const std::string&) {
    if (op == "changes") {
      throw std::bad_alloc();
    }
  });
  EXPECT_EQ(CloudRoad::kLongNap, road_->pass());
  const std::string shown = road_->state().at("error");
  EXPECT_EQ(std::string::npos, shown.find(std::bad_alloc().what()));
  EXPECT_EQ("the cloud road met a failure it cannot describe", shown);
}

// FolderBefore is a directory cloud whose every call first asks `before`
// (with the call's name), which may fail it or hold it, as a folder in
// trouble does.
class FolderBefore : public platform::CloudDatabase {
 public:
  explicit FolderBefore(const std::filesystem::path& root) : folder_(root) {}

  platform::CloudAccountStatus accountStatus() override {
    before("accountStatus");
    return folder_.accountStatus();
  }
  void saveZone(const std::string& zone) override {
    before("saveZone");
    folder_.saveZone(zone);
  }
  platform::CloudQuerySubscription fetchSubscription(const std::string& id) override {
    before("fetchSubscription");
    return folder_.fetchSubscription(id);
  }
  std::vector<platform::CloudQuerySubscription> fetchAllSubscriptions() override {
    before("fetchAllSubscriptions");
    return folder_.fetchAllSubscriptions();
  }
  void deleteSubscription(const std::string& id) override {
    before("deleteSubscription");
    folder_.deleteSubscription(id);
  }
  void saveSubscription(const platform::CloudQuerySubscription& subscription) override {
    before("saveSubscription");
    folder_.saveSubscription(subscription);
  }
  platform::CloudModifyResult modifyRecords(const std::string& zone,
                                            const std::vector<platform::CloudDatabaseRecord>& save,
                                            const std::vector<std::string>& remove) override {
    before("modifyRecords");
    return folder_.modifyRecords(zone, save, remove);
  }
  platform::CloudDatabaseRecord fetchRecord(const std::string& zone, const std::string& name) override {
    before("fetchRecord");
    return folder_.fetchRecord(zone, name);
  }
  void fetchZoneChanges(const std::string& zone, const std::optional<platform::CloudChangeToken>& since,
                        const platform::CloudZoneChangesCallbacks& callbacks) override {
    before("fetchZoneChanges");
    folder_.fetchZoneChanges(zone, since, callbacks);
  }
  void mayWrite(const std::string& zone) override {
    before("mayWrite");
    folder_.mayWrite(zone);
  }

 protected:
  virtual void before(std::string_view call) = 0;

  platform::DirCloudStore folder_;
};

// DamagedFolder is a directory cloud with damage its store could not set
// aside, while `damaged` holds: every call then fails as the store fails
// it, in the store's sentence naming the file.
class DamagedFolder final : public FolderBefore {
 public:
  static constexpr const char* kSentence =
      "the cloud folder's zones/76656c6c61636f7274/records/.incoming is a folder in the way of writes, and it could "
      "not be set aside; remove it from the cloud folder";

  explicit DamagedFolder(const std::filesystem::path& root) : FolderBefore(root) {}

  std::atomic<bool> damaged{true};

  void fetchZoneChanges(const std::string& zone, const std::optional<platform::CloudChangeToken>& since,
                        const platform::CloudZoneChangesCallbacks& callbacks) override {
    if (damaged) {
      callbacks.zoneFailed(failure());
      return;
    }
    folder_.fetchZoneChanges(zone, since, callbacks);
  }

 private:
  static platform::CloudDatabaseError failure() {
    return platform::CloudDatabaseError(platform::CloudDatabaseCode::damaged, kSentence);
  }
  void before(std::string_view call) override {
    if (damaged && call != "accountStatus" && call != "mayWrite") {
      throw failure();
    }
  }
};

// Damage in the cloud folder that the store could not set aside fails
// every call, getting ready and looking for changes alike, in one sentence
// that names the file: the road is down all along, the journal says so
// once each time it comes, and the status shows the whole sentence
// instead of "connected". Once the file is cleared by hand, the road comes
// back by itself.
TEST_F(CloudRoadTest, DamageTheStoreCouldNotClearIsSaidOnceByNameAndTheRoadIsNeverConnectedMeanwhile) {
  testing::TempDir directory;
  const auto folder = std::make_shared<DamagedFolder>(directory.path() / "cloud");
  auto road = std::make_shared<CloudRoad>(
      service(), opened_,
      std::make_unique<kit::CKCloudStore>(
          "iCloud.test", kit::CKCloudStore::Platform{
                             [] { return true; }, [folder](const std::string&) { return folder; }, [] { return 1.0; }}),
      naps_);
  service().setCloud(road);
  service().setCloudFolder("/srv/cloud");
  const std::string sentence = DamagedFolder::kSentence;
  const auto shown = [&](const std::string& line) {
    const auto lines = StatusLines::render(service().status());
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  const std::string down = "cloud     /srv/cloud — not connected (" + sentence + ")";
  const std::string up = "cloud     /srv/cloud — connected; the phone is rung through the cloud folder";

  // Met while getting ready, then while looking for changes once ready:
  // each time, down for every pass it lasts.
  for (const bool readyFirst : {true, false}) {
    SCOPED_TRACE(readyFirst ? "met getting ready" : "met once ready");
    if (!readyFirst) {
      folder->damaged = false;
      ASSERT_EQ(CloudRoad::kLongNap, road->pass());
      ASSERT_TRUE(road->isConnected());
      folder->damaged = true;
    }
    for (int i = 0; i < 5; ++i) {
      road->pass();
      EXPECT_FALSE(road->isConnected());
      EXPECT_EQ(sentence, road->state().at("error"));
      EXPECT_TRUE(shown(down));
      EXPECT_FALSE(shown(up));
    }
    folder->damaged = false;
    road->pass();
    EXPECT_TRUE(road->isConnected());
    EXPECT_TRUE(shown(up));
  }
  // The journal's own cut keeps the file and what is wrong with it.
  std::string said = sentence.substr(0, Journal::kMaxValueCharacters);
  said.erase(said.find_last_not_of(' ') + 1);  // a line ends in no space
  EXPECT_EQ((std::vector<Line>{{{"state", "down"}, {"why", said}},
                               {{"state", "up"}},
                               {{"state", "down"}, {"why", said}},
                               {{"state", "up"}}}),
            lines("state"));
}

// HangingFolder is a directory cloud on a drive whose server can be made
// to stop answering: while it hangs, every call waits until it answers
// again, as every look at such a folder waits in the kernel.
class HangingFolder final : public FolderBefore {
 public:
  explicit HangingFolder(const std::filesystem::path& root) : FolderBefore(root) {}

  void hang() {
    const std::lock_guard lock(mutex_);
    hanging_ = true;
  }
  void answer() {
    const std::lock_guard lock(mutex_);
    hanging_ = false;
    changed_.notify_all();
  }
  // awaitHeld waits until a call is held, within a generous bound.
  bool awaitHeld() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] { return held_ > 0; });
  }
  int held() {
    const std::lock_guard lock(mutex_);
    return held_;
  }

 private:
  void before(std::string_view) override {
    std::unique_lock lock(mutex_);
    if (!hanging_) {
      return;
    }
    ++held_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !hanging_; });
    --held_;
  }

  std::mutex mutex_;  // guards hanging_ and held_
  std::condition_variable changed_;
  bool hanging_ = false;
  int held_ = 0;
};

// folderStore is the road's store over the folder at `root`, wired as the
// service wires it: every call on the folder's look worker, under `deadline`.
std::unique_ptr<kit::CloudStore> folderStore(const std::filesystem::path& root,
                                             const platform::DirCloudStore::Options& options,
                                             const std::shared_ptr<platform::DirCloudDeadline>& deadline) {
  return std::make_unique<kit::CKCloudStore>("iCloud.test",
                                             kit::CKCloudStore::Platform::directory(root, options, deadline));
}

// boundedStore is the road's store over `folder`, every call under `deadline`.
std::unique_ptr<kit::CloudStore> boundedStore(const std::shared_ptr<HangingFolder>& folder,
                                              const std::shared_ptr<platform::DirCloudDeadline>& deadline) {
  return std::make_unique<kit::CKCloudStore>(
      "iCloud.test", kit::CKCloudStore::Platform{[] { return true; },
                                                 [folder, deadline](const std::string&) {
                                                   return std::make_shared<platform::DirCloudBounded>(folder, deadline);
                                                 },
                                                 [] { return 1.0; }});
}

constexpr const char* kHangs =
    "the cloud folder /srv/cloud answers too slowly — a slow network drive, or one that hangs?";

// A folder that stops answering takes the road down once its deadline
// passes, in a sentence that says so, shown in the status and journaled
// once however long it lasts; one look is held meanwhile, the others
// refused at once. Once the folder answers, the road is back.
TEST_F(CloudRoadTest, AFolderThatHangsIsNotConnectedPastTheDeadlineSaysSoOnceAndIsBackWhenItAnswers) {
  testing::TempDir directory;
  const auto folder = std::make_shared<HangingFolder>(directory.path() / "cloud");
  const auto deadline = std::make_shared<platform::DirCloudDeadline>("/srv/cloud", 200ms);
  auto road = std::make_shared<CloudRoad>(service(), opened_, boundedStore(folder, deadline), naps_);
  service().setCloud(road);
  service().setCloudFolder("/srv/cloud");
  const auto shown = [&](const std::string& line) {
    const auto lines = StatusLines::render(service().status());
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  ASSERT_EQ(CloudRoad::kLongNap, road->pass());
  ASSERT_TRUE(road->isConnected());

  folder->hang();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(CloudRoad::kShortNap, road->pass());
    EXPECT_FALSE(road->isConnected());
    EXPECT_EQ(kHangs, road->state().at("error"));
    EXPECT_TRUE(shown(std::string("cloud     /srv/cloud — not connected (") + kHangs + ")"));
  }
  EXPECT_EQ(1, folder->held());

  folder->answer();
  ASSERT_TRUE(testing::pollUntil([&] { return deadline->answering(); }, 60s));
  EXPECT_EQ(CloudRoad::kLongNap, road->pass());
  EXPECT_TRUE(road->isConnected());
  EXPECT_TRUE(shown("cloud     /srv/cloud — connected; the phone is rung through the cloud folder"));
  EXPECT_EQ((std::vector<Line>{{{"state", "up"}}, {{"state", "down"}, {"why", kHangs}}, {{"state", "up"}}}),
            lines("state"));
}

// On a drive where every call takes 20 ms and changes are looked for, not
// heard, the road and the folder's watch share the folder's one look
// worker as the service wires them: a call is answered within seconds,
// though a write elsewhere in the folder left the watch a number it never
// finds (which once had it look back to back, the road's looks waiting
// behind).
TEST_F(CloudRoadTest, OnASlowUnheardDriveACallIsAnsweredWithinSeconds) {
  testing::TempDir directory;
  const auto root = directory.path() / "cloud";
  platform::DirCloudStore::Options options;
  options.fileSystem = [](const std::filesystem::path&) { return std::optional(platform::DirCloudFileSystem::kFuse); };
  options.mountPoint = [] {
    std::this_thread::sleep_for(20ms);
    return false;
  };
  const auto deadline = std::make_shared<platform::DirCloudDeadline>(root);
  auto road = std::make_shared<CloudRoad>(service(), opened_, folderStore(root, options, deadline));
  ASSERT_EQ(CloudRoad::kLongNap, road->pass());
  kit::CKCloudStore phone("iCloud.test", kit::CKCloudStore::Platform::directory(root));
  phone.ready(kit::CloudSubscription::phone());
  platform::DirCloudStore(root, "phone").saveZone("elsewhere");
  platform::DirCloudPushes watch(
      platform::DirCloudStore(root, options), [&](const platform::CloudPush&) { road->poke(); }, {}, {}, deadline);
  road->start();
  platform::DirCloudStore(root, "phone")
      .modifyRecords("elsewhere", {{"Envelope", "note", {{"to", "phone"}, {"body", "{}"}}}}, {});
  ASSERT_TRUE(testing::pollUntil([&] { return road->isConnected(); }, 30s));
  const auto put = std::chrono::steady_clock::now();
  phone.put(sealedCall("c1", call("GET", "/v1/health")));
  ASSERT_TRUE(testing::pollUntil([&] { return phone.record("reply-c1").has_value(); }, 60s));
  EXPECT_LT(std::chrono::steady_clock::now() - put, 5s);
  road->stop();
}

// On a drive where every step in the folder is slow (20 ms a look-up, as
// a network drive with no caching), a fresh road comes up, though getting
// ready takes many calls of many steps each (once a call took longer than
// the folder's patience, was given up and begun again, and the road never
// came up); once it is up, a call is answered within seconds.
TEST_F(CloudRoadTest, OnADriveWhoseEveryStepIsSlowAFreshRoadComesUpAndAnswersWithinSeconds) {
  testing::TempDir directory;
  const auto root = directory.path() / "cloud";
  platform::DirCloudStore::Options options;
  options.fileSystem = [](const std::filesystem::path&) { return std::optional(platform::DirCloudFileSystem::kFuse); };
  options.eachStep = [] { std::this_thread::sleep_for(20ms); };
  const auto deadline = std::make_shared<platform::DirCloudDeadline>(root);
  auto road = std::make_shared<CloudRoad>(service(), opened_, folderStore(root, options, deadline));
  platform::DirCloudPushes watch(
      platform::DirCloudStore(root, options), [&](const platform::CloudPush&) { road->poke(); }, {}, {}, deadline);
  road->start();
  ASSERT_TRUE(testing::pollUntil([&] { return road->isConnected(); }, 120s)) << road->state().dump();
  // The phone writes as another process does, so the watch hears its writes.
  platform::DirCloudStore::Options phoneSide;
  phoneSide.origin = "phone";
  kit::CKCloudStore phone("iCloud.test", kit::CKCloudStore::Platform::directory(root, phoneSide));
  phone.ready(kit::CloudSubscription::phone());
  const auto put = std::chrono::steady_clock::now();
  phone.put(sealedCall("c1", call("GET", "/v1/health")));
  ASSERT_TRUE(testing::pollUntil([&] { return phone.record("reply-c1").has_value(); }, 60s));
  // How soon is a figure, not a bound: on a loaded machine the same call
  // took 22 s, and the wait above is on the answer itself.
  const auto took = std::chrono::steady_clock::now() - put;
  std::cout << "[ figures  ] a call on a drive of 20-ms steps answered in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
  road->stop();
}

// A pass's store calls after its first spare the looks at the folder's
// own files that call made (platform::CloudPass), with the store wired as
// the service wires it (its calls on the folder's look worker): on a
// drive whose every step crosses the network, an idle pass and one that
// answers a call take that many fewer trips.
TEST_F(CloudRoadTest, APassSparesTheLooksAnEarlierCallOfItMade) {
  testing::TempDir directory;
  const auto root = directory.path() / "cloud";
  std::atomic<int> steps{0};
  platform::DirCloudStore::Options options;
  options.eachStep = [&] { ++steps; };
  const auto deadline = std::make_shared<platform::DirCloudDeadline>(root);
  auto road = std::make_shared<CloudRoad>(service(), opened_, folderStore(root, options, deadline));
  ASSERT_EQ(CloudRoad::kLongNap, road->pass());
  platform::DirCloudStore::Options phoneSide;
  phoneSide.origin = "phone";
  kit::CKCloudStore phone("iCloud.test", kit::CKCloudStore::Platform::directory(root, phoneSide));
  phone.ready(kit::CloudSubscription::phone());
  ASSERT_EQ(CloudRoad::kLongNap, road->pass());
  steps = 0;
  ASSERT_EQ(CloudRoad::kLongNap, road->pass());
  const int idle = steps.exchange(0);
  phone.put(sealedCall("c1", call("GET", "/v1/health")));
  (void)road->pass();
  const int answering = steps.exchange(0);
  ASSERT_TRUE(phone.record("reply-c1").has_value());
  // Each call looking afresh, they took 75 and 224 steps (the call claimed included).
  EXPECT_LE(idle, 65);
  EXPECT_LE(answering, 180);
}

// A pass that takes longer than a phone waits (every operation of the
// folder slow, none past the deadline's patience) may hold a call
// unanswered past its phone: while it is under way past that, and after
// it, the road is not connected, in words that say why, until a pass ends
// in time.
TEST_F(CloudRoadTest, APassLongerThanAPhoneWaitsIsNotConnected) {
  ASSERT_EQ(CloudRoad::kLongNap, road_->pass());
  ASSERT_TRUE(road_->isConnected());
  bool sampled = false;
  store_->before([&](const std::string& op, const std::string&) {
    if (op != "changes") {
      return;
    }
    if (!sampled) {
      sampled = true;
      clock_.advanceMillis(15000);
      EXPECT_TRUE(road_->isConnected());  // 15 s into the pass: still within the phone's wait
      return;
    }
    clock_.advanceMillis(25000);
    EXPECT_FALSE(road_->isConnected());
    EXPECT_EQ(CloudRoad::kTooSlow, road_->state().at("error"));
  });
  road_->pass();
  road_->pass();
  EXPECT_FALSE(road_->isConnected());
  EXPECT_EQ(CloudRoad::kTooSlow, road_->state().at("error"));
  store_->before({});
  road_->pass();
  EXPECT_TRUE(road_->isConnected());
  EXPECT_EQ(
      (std::vector<Line>{{{"state", "up"}}, {{"state", "down"}, {"why", CloudRoad::kTooSlow}}, {{"state", "up"}}}),
      lines("state"));
}

// A stop while the loop's look is held by the folder does not wait for
// the folder, however long the deadline's patience, and the look it gave
// up on is not journaled as the folder's failing.
TEST_F(CloudRoadTest, AStopWhileTheFolderHoldsALookReturnsAtOnce) {
  testing::TempDir directory;
  const auto folder = std::make_shared<HangingFolder>(directory.path() / "cloud");
  const auto deadline = std::make_shared<platform::DirCloudDeadline>("/srv/cloud", std::chrono::hours(1));
  FakeNaps blocking{clock_, true};
  CloudRoad road(service(), opened_, boundedStore(folder, deadline), blocking);
  road.start();
  ASSERT_EQ(CloudRoad::kLongNap, blocking.awaitNap(1));
  folder->hang();
  road.poke();
  ASSERT_TRUE(folder->awaitHeld());
  const auto journaled = lines("state");
  const auto stopping = std::chrono::steady_clock::now();
  road.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 2s);
  EXPECT_FALSE(road.isConnected());
  EXPECT_EQ(journaled, lines("state"));
  folder->answer();
}

TEST_F(CloudRoadTest, RefusedPhoneSubscriptionsAreJournaledAndTheRoadServesOn) {
  store_->before([](const std::string& op, const std::string&) {
    if (op == "ready-phone") {
      throw kit::CloudError::refused(std::string(250, 'x'));
    }
  });
  EXPECT_EQ(CloudRoad::kLongNap, road_->pass());
  EXPECT_TRUE(road_->isConnected());
  ASSERT_EQ(1u, lines("phone-subscriptions").size());
  EXPECT_EQ("refused", lines("phone-subscriptions")[0].at("phone-subscriptions"));
  EXPECT_EQ(1u, lines("card").size());
}

TEST_F(CloudRoadTest, NapsAreShortWhileARequestIsPendingOrAReplyIsUncollected) {
  EXPECT_EQ(CloudRoad::kLongNap, road_->pass());
  const StoredRequest raised = raiseBare();
  EXPECT_EQ(CloudRoad::kShortNap, road_->pass());
  service().cancel(raised.id, Asker::agent(kAgent));
  EXPECT_EQ(CloudRoad::kLongNap, road_->pass());

  leave("c1", call("GET", "/v1/health"));
  EXPECT_EQ(CloudRoad::kShortNap, road_->pass());  // the reply waits for its phone
  EXPECT_EQ(CloudRoad::kShortNap, road_->pass());
  phoneStore_.remove({"reply-c1"});  // collected
  EXPECT_EQ(CloudRoad::kLongNap, road_->pass());
}

TEST_F(CloudRoadTest, APokeEndsTheNextNapButAChangeOfPhonesWhileBusyDoesNot) {
  road_->poke();  // no nap is waiting: the next one does not wait at all
  road_->nap(CloudRoad::kLongNap);
  EXPECT_TRUE(naps_.lengths().empty());
  road_->nap(CloudRoad::kLongNap);  // the poke is spent
  EXPECT_EQ((std::vector<milliseconds>{20s}), naps_.lengths());

  road_->devicesChanged();  // lost: the loop is about to look anyway
  road_->nap(CloudRoad::kShortNap);
  EXPECT_EQ((std::vector<milliseconds>{20s, 2s}), naps_.lengths());
}

// --- The card, and a folder that takes no writes ---

// believable tells whether `store` holds the computer's card as a phone
// reads it: by name, signed under the computer's pinned key.
// A store that cannot be read (its zone not there) holds none.
bool believable(Service& service, kit::CloudStore& store) {
  try {
    const auto record = store.record("card-" + service.fingerprint());
    return record && kit::CloudCard::read(record->body, ServiceParts::identity(service).spki(), std::nullopt);
  } catch (const std::exception&) {
    return false;
  }
}

// A card gone from the zone, or another text in its place, is published
// again at the road's next pass, with one line saying why; the passes
// after it put nothing more.
TEST_F(CloudRoadTest, ACardGoneOrReplacedIsPublishedAgainAtTheNextPassWithOneLineSayingWhy) {
  ASSERT_EQ(CloudRoad::kLongNap, road_->pass());
  const std::string name = "card-" + pair();
  struct Case {
    const char* what;
    std::function<void()> lose;
    const char* why;
  };
  const Case cases[] = {
      {"removed", [&] { phoneStore_.remove({name}); }, CloudRoad::kCardGone},
      {"replaced",
       [&] {
         phoneStore_.put({name, pair(), "phone", "card", "{}", 1.0, 2.0});
       },
       CloudRoad::kCardReplaced},
      {"another card of this computer, as a sync program restores an older copy",
       [&] {
         clock_.advance(1.0);
         phoneStore_.put(LeftRecords::card(pair(), service().cloudCard(), 1.0));
       },
       CloudRoad::kCardReplaced},
  };
  std::vector<Line> said = {{{"card", "published"}, {"pair", pair()}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.lose();
    const int puts = store_->count("put");
    EXPECT_EQ(CloudRoad::kLongNap, road_->pass());
    EXPECT_TRUE(road_->isConnected());
    EXPECT_TRUE(believable(service(), phoneStore_));
    EXPECT_EQ(puts + 1, store_->count("put"));
    said.push_back({{"card", "published"}, {"pair", pair()}, {"why", c.why}});
    EXPECT_EQ(said, lines("card"));
    road_->pass();
    EXPECT_EQ(puts + 1, store_->count("put"));
    EXPECT_EQ(said.size(), lines("card").size());
  }
  EXPECT_EQ((std::vector<Line>{{{"state", "up"}}}), lines("state"));
}

// Whatever took the card from a directory cloud (a sync program removing
// its file, another writer making the zone afresh, a link at its name or
// at a folder above it, set aside), a phone that looks for the card finds
// it again within two passes, the road connected, and nothing outside the
// folder is written.
TEST_F(CloudRoadTest, ACardTakenFromTheCloudDirectoryIsFoundByAPhoneAgainWithinTwoPasses) {
  testing::TempDir directory;
  const auto root = directory.path() / "cloud";
  const auto outside = directory.path() / "outside";
  std::filesystem::create_directories(outside / "records");
  const auto platform = [&] { return kit::CKCloudStore::Platform::directory(root); };
  CloudRoad road(service(), opened_, std::make_unique<kit::CKCloudStore>("iCloud.test", platform()), naps_);
  ASSERT_EQ(CloudRoad::kLongNap, road.pass());
  const auto zone = root / "zones/76656c6c61636f7274";
  const auto card = zone / "records" / platform::DirCloudLayout::hexOf("card-" + pair());
  struct Case {
    const char* what;
    std::function<void()> lose;
  };
  const Case cases[] = {
      {"its file removed", [&] { std::filesystem::remove(card); }},
      {"the zone made afresh by another writer",
       [&] {
         std::filesystem::remove_all(zone);
         kit::CKCloudStore("iCloud.test", platform()).ready(kit::CloudSubscription::phone());
       }},
      {"a link at its name",
       [&] {
         std::filesystem::copy_file(card, outside / "card", std::filesystem::copy_options::overwrite_existing);
         std::filesystem::remove(card);
         std::filesystem::create_symlink(outside / "card", card);
       }},
      {"a link at the records folder",
       [&] {
         std::filesystem::rename(zone / "records", directory.path() / "records-moved");
         std::filesystem::create_directory_symlink(outside / "records", zone / "records");
       }},
      {"a link at the zone",
       [&] {
         std::filesystem::rename(zone, directory.path() / "zone-moved");
         std::filesystem::create_directory_symlink(outside, zone);
       }},
      {"a link at the zones folder",
       [&] {
         std::filesystem::rename(root / "zones", directory.path() / "zones-moved");
         std::filesystem::create_directory_symlink(outside, root / "zones");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.lose();
    kit::CKCloudStore phone("iCloud.test", platform());
    ASSERT_FALSE(believable(service(), phone));
    const std::size_t published = lines("card").size();
    for (int i = 0; i < 2 && !believable(service(), phone); ++i) {
      road.pass();
    }
    EXPECT_TRUE(believable(service(), phone));
    EXPECT_TRUE(road.isConnected());
    EXPECT_EQ(published + 1, lines("card").size());
    EXPECT_EQ(std::filesystem::file_type::regular, std::filesystem::symlink_status(card).type());
  }
  std::vector<std::filesystem::path> left;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(outside)) {
    left.push_back(entry.path());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ((std::vector<std::filesystem::path>{outside / "card", outside / "records"}), left);
}

// The card is read back at every pass, and the store asked whether a write
// could work, but the card is written again only to renew it once it is
// kRenewEveryMs old: the same text, a later expiry, no journal line. Other
// writes (a reply) do not put it off, as its own age is what counts.
TEST_F(CloudRoadTest, TheCardIsReadAndWritesLookedAtEveryPassAndTheCardWrittenAgainOnlyOnceADay) {
  ASSERT_EQ(CloudRoad::kLongNap, road_->pass());
  const auto first = phoneStore_.record("card-" + pair());
  ASSERT_TRUE(first);
  const int reads = store_->count("record");
  const int looks = store_->count("may-write");
  const int puts = store_->count("put");
  const auto day = static_cast<std::int64_t>(CloudRoad::kRenewEveryMs);
  clock_.advanceMillis(day - 1);
  road_->pass();
  road_->pass();
  EXPECT_EQ(reads + 2, store_->count("record"));
  EXPECT_EQ(looks + 2, store_->count("may-write"));
  EXPECT_EQ(puts, store_->count("put"));
  clock_.advanceMillis(1);
  road_->pass();
  EXPECT_EQ(puts + 1, store_->count("put"));
  const auto again = phoneStore_.record("card-" + pair());
  ASSERT_TRUE(again);
  EXPECT_EQ(first->body, again->body);
  EXPECT_EQ(first->expires + CloudRoad::kRenewEveryMs, again->expires);
  EXPECT_EQ(1u, lines("card").size());

  // A reply put is a write, but not of the card: the day counts from the card's own.
  clock_.advanceMillis(day - 1);
  leave("c1", call("GET", "/v1/health"));
  road_->pass();
  ASSERT_TRUE(reply("c1").is_object());
  EXPECT_EQ(puts + 3, store_->count("put"));  // the call's claim and its reply alone
  clock_.advanceMillis(1);
  road_->pass();
  EXPECT_EQ(puts + 4, store_->count("put"));
  EXPECT_EQ(again->expires + CloudRoad::kRenewEveryMs, phoneStore_.record("card-" + pair())->expires);
  EXPECT_EQ(1u, lines("card").size());
}

// A folder that takes no writes: once the store's look says so (a counter
// that may not be replaced), or a write of the road fails while the look
// sees nothing wrong (a full disk: a notice its putter could not leave),
// the road is not connected at the next pass and the status and one
// journal line give the store's sentence. The look is asked at every pass
// and, while it says no, nothing is written; after a failed write each
// pass tries the card again. The road is up once the look or the write
// succeeds.
TEST_F(CloudRoadTest, AFolderThatTakesNoWritesIsNotConnectedSaysWhyOnceAndComesBack) {
  std::shared_ptr<CloudRoad> road(std::move(road_));
  service().setCloud(road);
  service().setCloudFolder("/srv/cloud");
  ASSERT_EQ(CloudRoad::kLongNap, road->pass());
  std::atomic<bool> lookRefuses{false};
  std::atomic<bool> writesFail{false};
  std::string sentence;  // set while neither flag is
  store_->before([&](const std::string& op, const std::string&) {
    if ((lookRefuses && op == "may-write") || (writesFail && (op == "put" || op == "remove"))) {
      throw platform::CloudDatabaseError(platform::CloudDatabaseCode::internalError, sentence);
    }
  });
  const auto shown = [&](const std::string& line) {
    const auto lines = StatusLines::render(service().status());
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  struct Case {
    const char* what;
    const char* sentence;
    bool looked;                 // the look says no
    std::function<void()> meet;  // what has the road write, when the look says nothing
    int putsEachPass;
  };
  const Case cases[] = {
      {"a look that says no", "could not write /srv/cloud/seq: Operation not permitted", true, [] {}, 0},
      {"a notice its putter could not leave", "could not write /srv/cloud/seq.tmp: No space left on device", false,
       [&] {
         raiseBare();  // the service hands its notice to the road
         road->settle();
       },
       1},
  };
  std::vector<Line> said = {{{"state", "up"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sentence = c.sentence;
    lookRefuses = c.looked;
    writesFail = true;
    if (!c.looked) {
      road->pass();
      ASSERT_TRUE(road->isConnected());  // nothing written, nothing known
      c.meet();
    }
    for (int i = 0; i < 4; ++i) {
      const int puts = store_->count("put");
      const int looks = store_->count("may-write");
      road->pass();
      EXPECT_EQ(looks + 1, store_->count("may-write"));
      EXPECT_EQ(puts + c.putsEachPass, store_->count("put"));
      EXPECT_FALSE(road->isConnected());
      EXPECT_EQ(sentence, road->state().at("error"));
      EXPECT_TRUE(shown("cloud     /srv/cloud — not connected (" + sentence + ")"));
    }
    lookRefuses = false;
    writesFail = false;
    road->pass();
    EXPECT_TRUE(road->isConnected());
    said.push_back({{"state", "down"}, {"why", sentence}});
    said.push_back({{"state", "up"}});
    EXPECT_EQ(said, lines("state"));
  }
  EXPECT_EQ(1u, lines("card").size());
}

// --- The loop on its thread ---

class CloudRoadLoopTest : public CloudRoadTest {
 protected:
  void SetUp() override {
    CloudRoadTest::SetUp();
    road_ = std::make_unique<CloudRoad>(service(), opened_, std::make_unique<ScriptedStore>(cloud_), blocking_);
  }
  FakeNaps blocking_{clock_, true};
};

TEST_F(CloudRoadLoopTest, APokeOrAChangeOfPhonesEndsTheNapAndStopEndsTheLoop) {
  road_->start();
  ASSERT_EQ(CloudRoad::kLongNap, blocking_.awaitNap(1));
  EXPECT_TRUE(road_->isConnected());

  leave("c1", call("GET", "/v1/health"));
  road_->poke();  // as the push of that call would
  ASSERT_EQ(CloudRoad::kShortNap, blocking_.awaitNap(2));
  EXPECT_EQ(200, reply("c1").at("status"));

  phoneStore_.remove({"reply-c1"});
  road_->devicesChanged();
  ASSERT_EQ(CloudRoad::kLongNap, blocking_.awaitNap(3));

  blocking_.ring();  // twenty seconds pass
  ASSERT_EQ(CloudRoad::kLongNap, blocking_.awaitNap(4));

  road_->stop();  // ends the nap under way at once
  EXPECT_FALSE(road_->isConnected());
  EXPECT_EQ(false, road_->state().at("connected"));
  road_->start();  // a stopped road stays stopped
  road_->stop();
  EXPECT_EQ(4u, blocking_.lengths().size());
}

// A request raised while the road naps long ends that nap: the next pass
// comes at once, and the naps while it is pending are short, so the
// phone's answer to it is found within one.
TEST_F(CloudRoadLoopTest, ARequestRaisedDuringALongNapEndsIt) {
  std::shared_ptr<CloudRoad> road(std::move(road_));
  service().setCloud(road);
  road->start();
  ASSERT_EQ(CloudRoad::kLongNap, blocking_.awaitNap(1));
  (void)raiseBare();
  EXPECT_EQ(CloudRoad::kShortNap, blocking_.awaitNap(2));  // the long nap ended, without its twenty seconds
  road->stop();
}

TEST_F(CloudRoadLoopTest, APhoneGivingANewCloudKeyWakesTheLoopThroughTheService) {
  std::shared_ptr<CloudRoad> road(std::move(road_));
  service().setCloud(road);
  road->start();
  ASSERT_TRUE(blocking_.awaitNap(1));
  Routes routes(service(), opened_);
  const auto next = crypto::XWingPrivateKey::generate();
  const RouteResult result =
      routes.dispatch("POST", "/v1/cloud-key", {{"cloud_public_key", kit::Base64::encode(next.publicKey().raw())}},
                      service().devices().device("phone-away"), "lan");
  ASSERT_EQ(200, result.status);
  EXPECT_TRUE(blocking_.awaitNap(2));  // the nap under way ended
  road->stop();
}

TEST_F(CloudRoadLoopTest, RecordsAreLeftFromTheBackgroundWhileTheLoopRuns) {
  road_->start();
  ASSERT_TRUE(blocking_.awaitNap(1));
  const StoredRequest raised = raiseBare();
  road_->notify(raised);
  road_->settle();
  EXPECT_EQ(2u, lines("record").size());
  road_->stop();
}

// --- Answering calls ---

TEST_F(CloudRoadTest, CallsInOneBatchAreAnsweredInOrderAndDeletedInOneCall) {
  ASSERT_EQ(CloudRoad::kLongNap, road_->pass());
  const StoredRequest raised = raiseBare();
  leave("c1", call("GET", "/v1/pending"));
  leave("c2", call("POST", "/v1/deny", {{"request_id", raised.id}}));
  road_->pass();

  EXPECT_EQ(raised.id, reply("c1").at("payload").at("pending").at(0).at("request_id"));
  EXPECT_EQ("denied", reply("c2").at("payload").at("state"));
  EXPECT_EQ((std::vector<std::vector<std::string>>{{"call-c1", "claim-c1", "call-c2", "claim-c2"}}), store_->removed());
  EXPECT_FALSE(phoneStore_.record("call-c1"));
  const auto answered = lines("call");
  ASSERT_EQ(2u, answered.size());
  EXPECT_EQ((Line{{"call", "GET /v1/pending"}, {"device", "phone-away"}, {"status", "200"}}), answered[0]);
  EXPECT_EQ("POST /v1/deny", answered[1].at("call"));
}

TEST_F(CloudRoadTest, ARepeatedCallGetsItsReplyAgainWithoutASecondDispatchAndIsNeverCarriedOutTwice) {
  ASSERT_EQ(CloudRoad::kLongNap, road_->pass());
  const StoredRequest raised = raiseBare();
  const auto denial = leave("c0", call("POST", "/v1/deny", {{"request_id", raised.id}}));
  road_->pass();
  const json first = reply("c0");
  phoneStore_.remove({"reply-c0"});

  phoneStore_.put(denial);  // delivered again
  road_->pass();
  EXPECT_EQ(first, reply("c0"));  // a second denial would have been refused
  EXPECT_EQ(1u, lines("call").size());
  EXPECT_TRUE(journaled("cloud-refused").empty());

  for (int i = 1; i <= 256; ++i) {
    leave("c" + std::to_string(i), call("GET", "/v1/health"));
  }
  road_->pass();
  phoneStore_.remove({"reply-c0"});
  phoneStore_.put(denial);
  road_->pass();
  EXPECT_EQ(257u, lines("call").size());  // its reply is no longer kept, and it is still not carried out again
  EXPECT_FALSE(phoneStore_.record("reply-c0"));
  EXPECT_FALSE(phoneStore_.record("call-c0"));
  EXPECT_EQ((std::vector<Line>{{{"envelope", "c0"}, {"why", "repeated"}}}), journaled("cloud-refused"));
}

// A call found past the end of its phone's wait was withdrawn by the
// phone: it is refused as late, deleted and never carried out, so a denial
// left on a folder that let it through a minute and a half late changes
// nothing. The phone's clock here is an hour behind the computer's: its
// times count only against each other and against how promptly its calls
// are found. A call within its wait and the leeway, or naming no wait, is
// carried out.
TEST_F(CloudRoadTest, ACallFoundAfterItsPhoneGaveUpIsNotCarriedOut) {
  ASSERT_EQ(CloudRoad::kLongNap, road_->pass());
  const StoredRequest raised = raiseBare();
  const double behind = -3600000.0;
  const auto timed = [&](json plaintext, double putAgoMs) {
    const double putAt = static_cast<double>(clock_.nowMillis()) + behind - putAgoMs;
    plaintext["put_at"] = putAt;
    plaintext["answer_by"] = putAt + 20000;
    return plaintext;
  };
  leave("c0", timed(call("GET", "/v1/health"), 300));
  road_->pass();
  EXPECT_EQ(200, reply("c0").at("status"));

  leave("c1", timed(call("POST", "/v1/deny", {{"request_id", raised.id}}), 90000));
  road_->pass();
  EXPECT_TRUE(reply("c1").is_null());
  EXPECT_FALSE(phoneStore_.record("call-c1"));
  EXPECT_EQ(1u, lines("call").size());
  EXPECT_EQ((std::vector<Line>{{{"envelope", "c1"}, {"why", "late"}}}), journaled("cloud-refused"));

  leave("c2", timed(call("GET", "/v1/health"), 25000));
  leave("c3", call("GET", "/v1/pending"));
  road_->pass();
  EXPECT_EQ(200, reply("c2").at("status"));
  EXPECT_EQ(raised.id, reply("c3").at("payload").at("pending").at(0).at("request_id"));  // never denied
}

// A phone an hour behind puts a call whose expiry has passed by this
// computer's clock. Its reply lives as long as the call was to, from its
// making: the sweep that falls in the same pass (the first call after the
// road idled five minutes) leaves it for the phone, and takes it once that
// time is over. It used to expire as it was made and be swept at once.
TEST_F(CloudRoadTest, TheReplyToAPhoneWhoseClockIsBehindWaitsForItsPhone) {
  ASSERT_EQ(CloudRoad::kLongNap, road_->pass());
  clock_.advanceMillis(CloudRoad::kSweepEveryMs + 1);
  const double phoneNow = static_cast<double>(clock_.nowMillis()) - 3600000.0;
  json plaintext = call("GET", "/v1/health");
  plaintext["put_at"] = phoneNow;
  plaintext["answer_by"] = phoneNow + 20000;
  const auto envelope =
      kit::CloudSeal::seal(crypto::bytesOf(plaintext.dump()), SoftPhone::macCloudKey(service()), "call", "c1");
  phoneStore_.put(
      {"call-c1", pair(), kit::Cloud::Side::mac, kit::Cloud::Kind::call, envelope.json(), phoneNow, phoneNow + 120000});
  store_->before([&](const std::string& op, const std::string&) {
    if (op == "put") {
      clock_.advanceMillis(1);  // time passes as the folder is written
    }
  });
  road_->pass();
  ASSERT_TRUE(reply("c1").is_object());
  EXPECT_EQ(200, reply("c1").at("status"));
  clock_.advanceMillis(CloudRoad::kSweepEveryMs + 1);
  road_->pass();
  EXPECT_TRUE(reply("c1").is_null());
}

TEST_F(CloudRoadTest, RefusedCallsGetNoReplyAreDeletedAndJournaledWithWhy) {
  ASSERT_EQ(CloudRoad::kLongNap, road_->pass());
  const auto stranger = crypto::XWingPrivateKey::generate();
  json unknown = call("GET", "/v1/health");
  unknown["device_id"] = "phone-gone";
  leave("c1", call("GET", "/v1/health"), "call-c9");
  leaveSealed(stranger.publicKey().raw(), "c2", call("GET", "/v1/health").dump());
  leave("c3", unknown);
  leave("c4", call("GET", "/v1/health", json::object(), std::string(48, 'a')));
  road_->pass();

  // The second of a reason in the minute is counted, not a line of its own.
  EXPECT_EQ((std::vector<Line>{{{"record", "call-c9"}, {"why", "binding"}},
                               {{"envelope", "c2"}, {"why", "seal"}},
                               {{"envelope", "c3"}, {"why", "device"}}}),
            journaled("cloud-refused"));
  service().closeRefusals();
  EXPECT_EQ((Line{{"count", "1"}, {"envelope", "c4"}, {"why", "device"}}), journaled("cloud-refused").back());
  EXPECT_EQ(1u, cloud_->count());  // only the card is left
  EXPECT_TRUE(lines("call").empty());
  EXPECT_EQ(CloudRoad::kLongNap, road_->pass());
}

// Each call is claimed before it is carried out, and its record read again
// after the claim: a call its phone withdrew by then is refused and never
// carried out, and a phone that withdraws later finds the claim. The claim
// goes with its call once the reply is put, or once the call is found
// withdrawn.
TEST_F(CloudRoadTest, ACallIsClaimedBeforeItIsCarriedOutAndOneWithdrawnMeanwhileIsNot) {
  ASSERT_EQ(CloudRoad::kLongNap, road_->pass());
  const StoredRequest raised = raiseBare();
  leave("c1", call("POST", "/v1/deny", {{"request_id", raised.id}}));
  leave("c2", call("GET", "/v1/pending"));
  std::vector<std::string> seen;  // each store operation on c1 and c2, with what stood in the zone then
  store_->before([&](const std::string& op, const std::string& name) {
    if (op == "put" && name == "claim-c1") {
      phoneStore_.remove({"call-c1"});  // the phone gives up just before the computer reads its call again
    }
    if (name.ends_with("-c2")) {
      seen.push_back(op + " " + name + (phoneStore_.record("claim-c2") ? " (claimed)" : "") + " after " +
                     std::to_string(lines("call").size()) + " carried out");
    }
  });
  road_->pass();

  EXPECT_TRUE(reply("c1").is_null());
  EXPECT_EQ(RequestState::pending, service().request(raised.id)->state);
  EXPECT_EQ((std::vector<Line>{{{"envelope", "c1"}, {"why", "withdrawn"}}}), journaled("cloud-refused"));
  EXPECT_EQ(
      (std::vector<std::string>{"put claim-c2 after 0 carried out", "record call-c2 (claimed) after 0 carried out",
                                "put reply-c2 (claimed) after 1 carried out"}),
      seen);
  EXPECT_EQ(raised.id, reply("c2").at("payload").at("pending").at(0).at("request_id"));
  EXPECT_EQ((std::vector<std::vector<std::string>>{{"call-c1", "claim-c1", "call-c2", "claim-c2"}}), store_->removed());
  for (const char* name : {"call-c1", "claim-c1", "call-c2", "claim-c2"}) {
    EXPECT_FALSE(phoneStore_.record(name)) << name;
  }
}

// A claim that cannot be put now fails the pass with the call carried, not
// carried out; the next pass claims and answers it once. A call carried
// out whose reply is dropped keeps its claim until it expires, so its
// phone never says it was not carried out. A claim the store can never
// hold drops the call unanswered and not carried out, as a reply is.
TEST_F(CloudRoadTest, AClaimThatFailsOrAReplyDroppedAfterItLeavesNoCallSaidUndone) {
  ASSERT_EQ(CloudRoad::kLongNap, road_->pass());
  leave("c1", call("GET", "/v1/health"));
  std::string refused = "claim-c1";
  store_->before([&](const std::string& op, const std::string& name) {
    if (op == "put" && name == refused) {
      refused.clear();
      throw kit::CloudError::refused("a put failed");
    }
    if (op == "put" && name == "reply-c2") {
      throw kit::CloudError::rejected("the folder cannot hold it");
    }
  });
  EXPECT_EQ(CloudRoad::kShortNap, road_->pass());
  EXPECT_TRUE(lines("call").empty());
  EXPECT_TRUE(phoneStore_.record("call-c1"));
  road_->pass();
  EXPECT_EQ(200, reply("c1").at("status"));
  EXPECT_EQ(1u, lines("call").size());
  EXPECT_FALSE(phoneStore_.record("claim-c1"));

  leave("c2", call("GET", "/v1/health"));
  road_->pass();
  EXPECT_EQ(2u, lines("call").size());
  EXPECT_EQ((std::vector<Line>{{{"dropped", "the folder cannot hold it"}, {"reply", "reply-c2"}}}), lines("dropped"));
  EXPECT_FALSE(phoneStore_.record("call-c2"));
  const auto kept = phoneStore_.record("claim-c2");
  ASSERT_TRUE(kept);
  EXPECT_EQ("phone", kept->to);
  EXPECT_EQ("claim", kept->kind);
  EXPECT_EQ(pair(), kept->pair);
  clock_.advance(7 * 3600.0);  // past its expiry
  road_->pass();
  road_->pass();
  EXPECT_FALSE(phoneStore_.record("claim-c2"));
}

TEST_F(CloudRoadTest, ACallForAnotherMacIsNeitherAnsweredNorDeletedNorSwept) {
  ASSERT_EQ(CloudRoad::kLongNap, road_->pass());
  leaveSealed(SoftPhone::macCloudKey(service()), "c1", call("GET", "/v1/health").dump(), "", "another-mac");
  road_->pass();
  clock_.advance(7 * 3600.0);  // past its retention
  road_->pass();
  EXPECT_TRUE(phoneStore_.record("call-c1"));
  EXPECT_FALSE(phoneStore_.record("reply-c1"));
  EXPECT_TRUE(store_->removed().empty());
}

// --- The two mends: a lost batch, and replies counted by name ---

TEST_F(CloudRoadTest, AFailedReplyPutCarriesTheRestOfTheBatchIntoTheNextPass) {
  ASSERT_EQ(CloudRoad::kLongNap, road_->pass());
  const StoredRequest raised = raiseBare();
  leave("c1", call("POST", "/v1/deny", {{"request_id", raised.id}}));
  leave("c2", call("GET", "/v1/health"));
  leave("c3", call("GET", "/v1/health"));
  std::atomic<bool> refuse{false};
  store_->before([&](const std::string& op, const std::string& name) {
    if (op == "put" && name == "reply-c2" && refuse.exchange(false)) {
      throw kit::CloudError::refused("a put failed");
    }
  });
  refuse = true;
  EXPECT_EQ(CloudRoad::kShortNap, road_->pass());  // c2 and c3 still wait
  EXPECT_EQ((std::vector<Line>{{{"state", "up"}}, {{"state", "down"}, {"why", "a put failed"}}}), lines("state"));
  EXPECT_TRUE(store_->removed().empty());
  EXPECT_TRUE(reply("c1").is_object());
  EXPECT_TRUE(reply("c2").is_null());

  road_->pass();
  EXPECT_EQ(200, reply("c2").at("status"));
  EXPECT_EQ(200, reply("c3").at("status"));
  EXPECT_EQ(
      (std::vector<std::vector<std::string>>{{"call-c1", "claim-c1", "call-c2", "claim-c2", "call-c3", "claim-c3"}}),
      store_->removed());
  EXPECT_EQ(3u, lines("call").size());  // c2 was carried out once, its reply cached
  EXPECT_EQ("denied", reply("c1").at("payload").at("state"));
}

TEST_F(CloudRoadTest, AFailedDeletionOfAnsweredCallsIsRetriedNextPass) {
  ASSERT_EQ(CloudRoad::kLongNap, road_->pass());
  leave("c1", call("GET", "/v1/health"));
  std::atomic<bool> refuse{true};
  store_->before([&](const std::string& op, const std::string&) {
    if (op == "remove" && refuse.exchange(false)) {
      throw kit::CloudError::refused("a delete failed");
    }
  });
  road_->pass();
  EXPECT_TRUE(phoneStore_.record("call-c1"));
  road_->pass();
  EXPECT_FALSE(phoneStore_.record("call-c1"));
  EXPECT_EQ(1u, lines("call").size());
}

TEST_F(CloudRoadTest, ACallMetTwiceLeavesOneReplyToWaitFor) {
  ASSERT_EQ(CloudRoad::kLongNap, road_->pass());
  const auto record = leave("c1", call("GET", "/v1/health"));
  road_->pass();
  phoneStore_.put(record);  // delivered again before the phone collected the reply
  EXPECT_EQ(CloudRoad::kShortNap, road_->pass());
  phoneStore_.remove({"reply-c1"});
  EXPECT_EQ(CloudRoad::kLongNap, road_->pass());  // a count of puts would stay at one for ever
}

// --- Replies the store will not take ---

// The directory store holds names of at most 127 bytes: a call whose id is
// 122 characters long fits, its reply ("reply-" and the id) does not.
TEST_F(CloudRoadTest, AReplyTheStoreCanNeverHoldIsDroppedWithOneLineAndTheRoadMovesOn) {
  testing::TempDir directory;
  const auto platform = [&] { return kit::CKCloudStore::Platform::directory(directory.path() / "cloud"); };
  CloudRoad road(service(), opened_, std::make_unique<kit::CKCloudStore>("iCloud.test", platform()), naps_);
  ASSERT_EQ(CloudRoad::kLongNap, road.pass());
  kit::CKCloudStore phone("iCloud.test", platform());
  const std::string longID(122, 'x');
  phone.put(sealedCall(longID, call("GET", "/v1/health")));
  road.pass();
  phone.put(sealedCall("c2", call("GET", "/v1/health")));
  road.pass();

  EXPECT_FALSE(phone.record("call-" + longID));
  ASSERT_TRUE(phone.record("reply-c2"));
  EXPECT_EQ(1u, lines("call").size());  // its claim is as long: the call was never carried out
  const auto dropped = lines("dropped");
  ASSERT_EQ(1u, dropped.size());
  EXPECT_EQ("reply-" + longID.substr(0, 74), dropped[0].at("reply"));
  EXPECT_EQ(CloudRoad::kShortNap, road.pass());  // reply-c2 waits for its phone
  EXPECT_EQ(1u, lines("dropped").size());
  EXPECT_TRUE(road.isConnected());
}

TEST_F(CloudRoadTest, AReplyPutThatKeepsFailingIsDroppedAfterAFewPassesAndTheRestAnswered) {
  ASSERT_EQ(CloudRoad::kLongNap, road_->pass());
  leave("c1", call("GET", "/v1/health"));
  leave("c2", call("GET", "/v1/health"));
  store_->before([](const std::string& op, const std::string& name) {
    if (op == "put" && name == "reply-c1") {
      throw kit::CloudError::refused("the disk is full");
    }
  });
  for (int i = 0; i < 3; ++i) {
    road_->pass();
  }
  EXPECT_EQ(200, reply("c2").at("status"));
  EXPECT_FALSE(phoneStore_.record("call-c1"));
  EXPECT_FALSE(phoneStore_.record("call-c2"));
  EXPECT_EQ((std::vector<Line>{{{"reply", "reply-c1"}, {"dropped", "the disk is full"}}}), lines("dropped"));
  EXPECT_EQ(2u, lines("call").size());  // each carried out once, c1 though its reply was met three times
}

// --- After a restart ---

// A kill between putting the replies and deleting the calls leaves both in
// the zone; the next run's key cannot open the calls, and their replies say
// they were answered.
TEST_F(CloudRoadTest, CallsAnsweredBeforeAKillAreDeletedQuietlyOnRestart) {
  ASSERT_EQ(CloudRoad::kLongNap, road_->pass());
  leave("c1", call("GET", "/v1/health"));
  leave("c2", call("GET", "/v1/health"));
  store_->before([](const std::string& op, const std::string&) {
    if (op == "remove") {
      throw kit::CloudError::refused("killed");
    }
  });
  road_->pass();
  ASSERT_TRUE(phoneStore_.record("reply-c1"));
  leave("c3", call("GET", "/v1/health"));  // left for the old key, never answered
  road_.reset();
  restart();
  OpenedCalls nextRun;
  road_ = std::make_unique<CloudRoad>(service(), nextRun, std::make_unique<ScriptedStore>(cloud_), naps_);
  road_->pass();
  road_.reset();

  EXPECT_EQ((std::vector<Line>{{{"envelope", "c3"}, {"why", "seal"}}}), journaled("cloud-refused"));
  for (const char* name : {"call-c1", "call-c2", "call-c3"}) {
    EXPECT_FALSE(phoneStore_.record(name)) << name;
  }
  EXPECT_TRUE(phoneStore_.record("reply-c1"));  // still there for the phone
}

// --- Naps ---

TEST_F(CloudRoadTest, AReplyPastItsOwnExpiryIsNoLongerWaitedFor) {
  ASSERT_EQ(CloudRoad::kLongNap, road_->pass());
  kit::CloudRecord record = sealedCall("c1", call("GET", "/v1/health"));
  record.expires = record.at + 120000.0;  // as a phone waiting 20 s writes it
  phoneStore_.put(record);
  EXPECT_EQ(CloudRoad::kShortNap, road_->pass());
  clock_.advance(119.0);
  EXPECT_EQ(CloudRoad::kShortNap, road_->pass());
  clock_.advance(2.0);
  EXPECT_EQ(CloudRoad::kLongNap, road_->pass());  // the phone gave up long ago
  ASSERT_TRUE(phoneStore_.record("reply-c1"));
  EXPECT_EQ(record.expires, phoneStore_.record("reply-c1")->expires);
}

// --- The sweep ---

TEST_F(CloudRoadTest, ExpiredRecordsItHasSeenAreSweptAtMostEveryFiveMinutes) {
  ASSERT_EQ(CloudRoad::kLongNap, road_->pass());
  const double now = static_cast<double>(clock_.nowMillis());
  phoneStore_.put({"notify-soon", pair(), "phone", "notify", "{}", now, now + 1000.0});
  phoneStore_.put({"notify-later", pair(), "phone", "notify", "{}", now, now + 3600000.0});
  road_->pass();
  // One not seen by the road is never swept.
  cloud_->put({"notify-unseen", "another-mac", "phone", "notify", "{}", now, now + 1000.0});

  clock_.advance(299.0);
  road_->pass();
  EXPECT_TRUE(phoneStore_.record("notify-soon"));
  clock_.advance(2.0);
  road_->pass();
  EXPECT_FALSE(phoneStore_.record("notify-soon"));
  EXPECT_TRUE(phoneStore_.record("notify-later"));
  EXPECT_TRUE(phoneStore_.record("notify-unseen"));
  EXPECT_EQ((std::vector<std::vector<std::string>>{{"notify-soon"}}), store_->removed());
}

TEST_F(CloudRoadTest, ASweptReplyIsNoLongerWaitedFor) {
  ASSERT_EQ(CloudRoad::kLongNap, road_->pass());
  leave("c1", call("GET", "/v1/health"));
  EXPECT_EQ(CloudRoad::kShortNap, road_->pass());
  store_->before([](const std::string& op, const std::string&) {
    if (op == "remove") {
      throw kit::CloudError::refused("no deletes today");
    }
  });
  clock_.advance(7 * 3600.0);  // past the reply's retention; its deletion fails
  road_->pass();
  EXPECT_EQ(CloudRoad::kLongNap, road_->pass());
}

// --- Records left for phones ---

TEST_F(CloudRoadTest, ANoticeIsSealedToEachPhoneWithACloudKey) {
  SoftPhone keyless("phone-keyless");
  Device record = keyless.device();
  record.cloudKey.reset();
  record.pairedAt = 1'700'000'002;
  ServiceParts::devices(service()).put(record);
  StoredRequest raised = raiseBare();
  road_->notify(raised);
  road_->settle();

  const auto left = lines("record");
  ASSERT_EQ(2u, left.size());
  const std::string away =
      "notify-" + raised.id + "-" + service().devices().device("phone-away")->fingerprint().substr(0, 9);
  EXPECT_EQ(raised.id, left[1].at("notify"));
  EXPECT_EQ(away, left[1].at("record"));
  const auto notice = phoneStore_.record(away);
  ASSERT_TRUE(notice);
  EXPECT_EQ(static_cast<double>(raised.expiresAt) * 1000.0, notice->expires);
  EXPECT_EQ(pair(), notice->pair);
  const json opened =
      json::parse(text(kit::CloudSeal::open(kit::CloudEnvelope::fromJson(notice->body), phoneKey_).view()));
  EXPECT_EQ(raised.id, opened.at("request_id"));
  EXPECT_EQ(raised.canonical, opened.at("payload").at("canonical"));
  EXPECT_EQ(raised.digest, opened.at("payload").at("digest"));
}

TEST_F(CloudRoadTest, WithNoPhoneToSealForNothingIsPutAndTheJournalSaysSo) {
  for (const auto& device : service().devices().all()) {
    ServiceParts::devices(service()).edit(device.deviceID, [](Device& d) { d.cloudKey.reset(); });
  }
  const Nudge nudge = ServiceParts::nudges(service()).raise("secret");
  road_->nudge(nudge);
  road_->settle();
  EXPECT_EQ((std::vector<Line>{{{"nudge", nudge.id}, {"phones", "none-with-a-cloud-key"}}}), lines("nudge"));
  EXPECT_EQ(0u, cloud_->count());
}

TEST_F(CloudRoadTest, AFailedPutOfOneCopyIsJournaledAndTheNextCopyStillPut) {
  std::atomic<int> puts{0};
  store_->before([&](const std::string& op, const std::string& name) {
    if (op == "put" && name.starts_with("nudge-")) {
      if (puts++ == 0) {
        throw kit::CloudError::refused(std::string(200, 'q'));
      }
    }
  });
  const Nudge nudge = ServiceParts::nudges(service()).raise("secret");
  road_->nudge(nudge);
  road_->settle();
  const auto failed = lines("failed");
  ASSERT_EQ(1u, failed.size());
  EXPECT_EQ(std::string(120, 'q'), failed[0].at("failed"));  // the journal's own cut comes first
  EXPECT_EQ(1u, lines("record").size());
  const auto left = cloud_->all();
  ASSERT_EQ(1u, left.size());
  EXPECT_EQ(nudge.expiresAt * 1000.0, left[0].expires);
  EXPECT_EQ("nudge", left[0].kind);
}

// Gate holds the background putter in its first put of a notice until
// opened, so the test can queue behind it.
class Gate {
 public:
  void hold(ScriptedStore& store) {
    store.before([this](const std::string& op, const std::string& name) {
      if (op != "put" || !name.starts_with("notify-")) {
        return;
      }
      std::unique_lock lock(mutex_);
      reached_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return open_; });
    });
  }
  bool awaitReached() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] { return reached_; });
  }
  void open() {
    const std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool open_ = false;
};

TEST_F(CloudRoadTest, NoticesOfRequestsNoLongerPendingAreNotPut) {
  Gate gate;
  gate.hold(*store_);
  const StoredRequest first = raiseBare();
  road_->notify(first);
  ASSERT_TRUE(gate.awaitReached());
  const StoredRequest cancelled = raiseBare();
  const StoredRequest kept = raiseBare();
  road_->notify(cancelled);
  road_->notify(kept);
  service().cancel(cancelled.id, Asker::agent(kAgent));
  gate.open();
  road_->settle();

  std::vector<std::string> noticed;
  for (const auto& line : lines("record")) {
    noticed.push_back(line.at("notify"));
  }
  EXPECT_EQ((std::vector<std::string>{first.id, first.id, kept.id, kept.id}), noticed);  // two phones each
}

TEST_F(CloudRoadTest, TheQueueOfNoticesIsBoundedKeepsTheNewestAndSaysSoOnce) {
  Gate gate;
  gate.hold(*store_);
  std::vector<StoredRequest> raised;
  raised.push_back(raiseBare());
  road_->notify(raised.front());
  ASSERT_TRUE(gate.awaitReached());
  const std::size_t bound = CloudRoad::kMostLeft;
  for (std::size_t i = 0; i < bound + 8; ++i) {
    // The store holds at most 64 pending requests of one agent.
    raised.push_back(raiseBare(AgentProcess{static_cast<std::int32_t>(5000 + i / 60), 1}));
    road_->notify(raised.back());
  }
  gate.open();
  road_->settle();

  const auto full = lines("left");
  ASSERT_EQ(1u, full.size());
  EXPECT_EQ("full", full[0].at("left"));
  std::set<std::string> noticed;
  for (const auto& line : lines("record")) {
    noticed.insert(line.at("notify"));
  }
  EXPECT_EQ(bound + 1, noticed.size());  // the one being put, and the queue's worth
  EXPECT_TRUE(noticed.count(raised.back().id));
  EXPECT_FALSE(noticed.count(raised[1].id));  // the oldest waiting made room
}

// --- Refused, and the service's hook ---

TEST_F(CloudRoadTest, ARefusedRoadSaysWhyOnceAndNeverRuns) {
  road_->refuse("the cloud folder is unavailable: no entitlement");
  road_->refuse("the cloud folder is unavailable: no entitlement");
  road_->start();
  EXPECT_EQ(std::nullopt, road_->pass());
  road_->notify(raiseBare());
  road_->settle();
  EXPECT_EQ((std::vector<Line>{{{"state", "down"}, {"why", "the cloud folder is unavailable: no entitlement"}}}),
            lines("state"));
  EXPECT_EQ("the cloud folder is unavailable: no entitlement", road_->state().at("error"));
  EXPECT_EQ(0u, cloud_->count());
}

TEST_F(CloudRoadTest, TheServiceLeavesItsRequestsAndNudgesOnItsRoadAndReportsItsState) {
  std::shared_ptr<CloudRoad> road(std::move(road_));
  service().setCloud(road);
  service().setCloudFolder("/srv/cloud");
  EXPECT_FALSE(service().pushes());  // not connected yet
  // The road's state, with the folder the service was told it uses.
  nlohmann::json state = road->state();
  state["folder"] = "/srv/cloud";
  EXPECT_EQ(state, service().status().at("cloud"));
  ASSERT_EQ(CloudRoad::kLongNap, road->pass());
  EXPECT_TRUE(service().pushes());
  EXPECT_EQ(true, service().status().at("cloud").at("connected"));

  const StoredRequest raised = raiseBare();
  const Nudge nudge = service().nudge("secret");
  road->settle();
  EXPECT_EQ(2u, lines("notify").size());
  EXPECT_EQ(raised.id, lines("notify")[0].at("notify"));
  EXPECT_EQ(2u, lines("nudge").size());
  EXPECT_EQ(nudge.id, lines("nudge")[0].at("nudge"));

  for (const auto& device : service().devices().all()) {
    ServiceParts::devices(service()).edit(device.deviceID, [](Device& d) { d.cloudKey.reset(); });
  }
  EXPECT_FALSE(service().pushes());  // connected, but no phone to ring
  road.reset();
  EXPECT_FALSE(service().pushes());
  EXPECT_EQ("not started", service().status().at("cloud").at("error"));
}

}  // namespace
}  // namespace vellacort::service
