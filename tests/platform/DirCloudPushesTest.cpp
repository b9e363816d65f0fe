#include "platform/DirCloudPushes.hpp"

#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/DirCloudCounter.hpp"
#include "platform/DirCloudFolder.hpp"
#include "platform/DirCloudLayout.hpp"
#include "platform/Files.hpp"
#include "support/MountSpace.hpp"
#include "support/TempDir.hpp"

namespace vellacort::platform {
namespace {

constexpr const char* kPushesZone = "vellacort";

CloudDatabaseRecord pushEnvelope(const std::string& name, const std::string& to, const std::string& kind) {
  return {"Envelope", name, {{"pair", "p"}, {"to", to}, {"kind", kind}, {"body", "{}"}, {"at", 1.0}}};
}

CloudQuerySubscription silent(const std::string& id, const std::string& to, const std::string& kind) {
  return {id,
          "Envelope",
          {{"to", {to}}, {"kind", {kind}}},
          true,
          false,
          kPushesZone,
          CloudNotificationInfo{true, std::nullopt, std::nullopt, std::nullopt}};
}

// Heard collects pushes from the watcher's thread; waitFor waits, with a
// generous bound so a stuck watcher fails the test instead of hanging it.
class Heard {
 public:
  DirCloudPushes::Listener listener() {
    return [this](const CloudPush& push) {
      {
        std::lock_guard lock(mutex_);
        pushes_.push_back(push);
      }
      changed_.notify_all();
    };
  }
  std::vector<CloudPush> waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return pushes_.size() >= count; });
    return pushes_;
  }
  // waitForRecord waits until a push names `record`.
  std::vector<CloudPush> waitForRecord(const std::string& record) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] {
      return std::any_of(pushes_.begin(), pushes_.end(),
                         [&](const CloudPush& push) { return push.recordName == record; });
    });
    return pushes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<CloudPush> pushes_;
};

TEST(DirCloudPushesTest, PushesOtherWritersNewRecordsThatASubscriptionFiresFor) {
  testing::TempDir dir;
  DirCloudStore mac(dir.path(), "mac");
  DirCloudStore phone(dir.path(), "phone");
  mac.saveZone(kPushesZone);
  mac.saveSubscription(silent("vellacort-mac-call", "mac", "call"));
  mac.saveSubscription(silent("vellacort-phone-reply", "phone", "reply"));
  phone.modifyRecords(kPushesZone, {pushEnvelope("call-0", "mac", "call")}, {});  // before the watch: no push

  Heard heard;
  bool threw = false;
  DirCloudPushes pushes(mac, [&, listener = heard.listener()](const CloudPush& push) {
    listener(push);
    if (!threw) {
      threw = true;
      throw std::runtime_error("a listener's failure");
    }
  });
  mac.modifyRecords(kPushesZone, {pushEnvelope("call-own", "mac", "call")}, {});        // its own write
  phone.modifyRecords(kPushesZone, {pushEnvelope("notify-1", "phone", "notify")}, {});  // no subscription for it
  phone.modifyRecords(kPushesZone, {pushEnvelope("call-1", "mac", "call")}, {});
  phone.modifyRecords(kPushesZone, {pushEnvelope("call-1", "mac", "call")}, {});  // replaced, not created
  phone.modifyRecords(kPushesZone, {pushEnvelope("call-0", "mac", "call")}, {});  // created before the watch
  phone.modifyRecords(kPushesZone, {pushEnvelope("reply-1", "phone", "reply")}, {"notify-1"});
  phone.modifyRecords(kPushesZone, {pushEnvelope("call-2", "mac", "call")}, {});

  // Pushes come in the order of the writes, so any push that should not
  // have come would stand before the last one.
  EXPECT_EQ(
      (std::vector<CloudPush>{
          {"vellacort-mac-call", "call-1"}, {"vellacort-phone-reply", "reply-1"}, {"vellacort-mac-call", "call-2"}}),
      heard.waitFor(3));
}

TEST(DirCloudPushesTest, AnotherProcessWritePushesAndOurOwnDoesNot) {
  testing::TempDir dir;
  DirCloudStore here(dir.path());
  here.saveZone(kPushesZone);
  here.saveSubscription(silent("vellacort-mac-call", "mac", "call"));

  // The child is forked before the watcher's thread exists: a fork taken
  // while that thread holds the directory's lock would leave the child
  // holding it too.
  int go[2];
  ASSERT_EQ(0, ::pipe(go));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(go[1]);
    char byte = 0;
    int status = ::read(go[0], &byte, 1) == 1 ? 0 : 3;
    try {
      DirCloudStore(dir.path()).modifyRecords(kPushesZone, {pushEnvelope("call-from-child", "mac", "call")}, {});
    } catch (...) {
      status = 2;
    }
    ::_exit(status);
  }
  ::close(go[0]);
  {
    Heard heard;
    DirCloudPushes pushes(here, heard.listener());
    here.modifyRecords(kPushesZone, {pushEnvelope("call-from-here", "mac", "call")}, {});
    EXPECT_EQ(1, ::write(go[1], "g", 1));
    ::close(go[1]);
    EXPECT_EQ((std::vector<CloudPush>{{"vellacort-mac-call", "call-from-child"}}), heard.waitFor(1));
  }
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(DirCloudPushesTest, AReplacedRecordPushesOnlyForSubscriptionsThatAskForUpdates) {
  testing::TempDir dir;
  DirCloudStore mac(dir.path(), "mac");
  DirCloudStore phone(dir.path(), "phone");
  mac.saveZone(kPushesZone);
  auto onUpdate = silent("card-updates", "phone", "card");
  onUpdate.firesOnCreate = false;
  onUpdate.firesOnUpdate = true;
  mac.saveSubscription(onUpdate);
  Heard heard;
  DirCloudPushes pushes(phone, heard.listener());
  mac.modifyRecords(kPushesZone, {pushEnvelope("card-1", "phone", "card")}, {});
  mac.modifyRecords(kPushesZone, {pushEnvelope("card-1", "phone", "card")}, {});
  EXPECT_EQ((std::vector<CloudPush>{{"card-updates", "card-1"}}), heard.waitFor(1));
}

// Another program finds the counter gone and counts it afresh, below the
// watch's cursor (a writer died after taking numbers it never wrote), and
// puts a call in the same write: the numbers it hands out were looked at
// already, yet the call pushes at once. A later call numbered past where
// the watch last looked pushes either way; pushes come in the order of the
// writes, so by then the first must have come.
TEST(DirCloudPushesTest, ACallPutRightAfterAnotherProgramCountsTheFolderAfreshPushesAtOnce) {
  testing::TempDir dir;
  DirCloudStore mac(dir.path(), "mac");
  DirCloudStore other(dir.path(), "other");
  mac.saveZone(kPushesZone);
  mac.saveSubscription(silent("vellacort-mac-call", "mac", "call"));
  other.modifyRecords(kPushesZone, {pushEnvelope("call-0", "mac", "call"), pushEnvelope("card-p", "phone", "card")},
                      {});
  const std::uint64_t written = mac.currentSequence();
  DirCloudCounter::write(dir.path(), written + 20);

  Heard heard;
  DirCloudPushes pushes(mac, heard.listener());
  std::filesystem::remove(dir.path() / "seq");
  other.modifyRecords(kPushesZone, {pushEnvelope("call-1", "mac", "call")}, {});
  EXPECT_EQ(written + 1, mac.currentSequence());
  std::vector<CloudDatabaseRecord> later;
  for (int i = 0; i < 25; ++i) {
    later.push_back(pushEnvelope("notify-" + std::to_string(i), "phone", "notify"));
  }
  later.push_back(pushEnvelope("call-2", "mac", "call"));
  other.modifyRecords(kPushesZone, later, {});
  EXPECT_EQ((std::vector<CloudPush>{{"vellacort-mac-call", "call-1"}, {"vellacort-mac-call", "call-2"}}),
            heard.waitForRecord("call-2"));
}

// A subscription gone from the folder pushes nothing, so the watch tells
// its owner of every touch of the subscriptions' file at once, whatever
// the touch, its owner's own save included; pushes go on once it is saved.
TEST(DirCloudPushesTest, EveryTouchOfTheSubscriptionsFileIsToldAtOnce) {
  testing::TempDir dir;
  DirCloudStore mac(dir.path(), "mac");
  DirCloudStore phone(dir.path(), "phone");
  mac.saveZone(kPushesZone);
  const CloudQuerySubscription calls = silent("vellacort-mac-call", "mac", "call");
  mac.saveSubscription(calls);
  std::mutex mutex;
  std::condition_variable told;
  int touches = 0;
  Heard heard;
  DirCloudPushes pushes(mac, heard.listener(), [&] {
    {
      const std::lock_guard lock(mutex);
      ++touches;
    }
    told.notify_all();
    throw std::runtime_error("a listener's failure");  // dropped; the watch goes on
  });
  const auto file = dir.path() / "subscriptions.json";
  struct Case {
    const char* what;
    std::function<void()> touch;
  };
  const Case cases[] = {
      {"removed", [&] { std::filesystem::remove(file); }},
      {"saved again by its owner", [&] { mac.saveSubscription(calls); }},
      {"moved away", [&] { std::filesystem::rename(file, dir.path() / "elsewhere"); }},
      {"moved in", [&] { std::filesystem::rename(dir.path() / "elsewhere", file); }},
      {"written in place", [&] { std::ofstream(file, std::ios::app) << " "; }},
  };
  int expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.touch();
    ++expected;
    std::unique_lock lock(mutex);
    EXPECT_TRUE(told.wait_for(lock, std::chrono::seconds(30), [&] { return touches >= expected; }));
    expected = touches;
  }
  mac.saveSubscription(calls);
  phone.modifyRecords(kPushesZone, {pushEnvelope("call-1", "mac", "call")}, {});
  EXPECT_EQ((std::vector<CloudPush>{{"vellacort-mac-call", "call-1"}}), heard.waitForRecord("call-1"));
}

// Hearings collects what the watch says of whether it hears the folder.
class Hearings {
 public:
  DirCloudPushes::Heard listener() {
    return [this](const DirCloudPushes::Hearing& hearing) {
      {
        std::lock_guard lock(mutex_);
        said_.push_back(hearing);
      }
      changed_.notify_all();
    };
  }
  // waitFor waits until the last thing said is `heard`, and gives all said.
  std::vector<DirCloudPushes::Hearing> waitFor(bool heard) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return !said_.empty() && said_.back().heard == heard; });
    return said_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<DirCloudPushes::Hearing> said_;
};

// The watch is of the folder at its path: one not there at the start is
// watched once it is made, and one replaced by a copy (as a restore or a
// sync program's re-sync does) is watched again, each said, and the
// owner told to look at once; the calls put in each push.
TEST(DirCloudPushesTest, AFolderMadeLateOrReplacedByACopyIsWatchedAgainAtItsPath) {
  testing::TempDir dir;
  const std::filesystem::path root = dir.path() / "cloud";
  Heard heard;
  Hearings hearings;
  std::atomic<int> touches{0};
  DirCloudPushes pushes(
      DirCloudStore(root, "mac"), heard.listener(), [&] { ++touches; }, hearings.listener());
  const auto gone = "the cloud folder " + root.string() + DirCloudFolder::kNotThereTail;
  EXPECT_EQ((std::vector<DirCloudPushes::Hearing>{{false, false, gone}}), hearings.waitFor(false));

  DirCloudStore mac(root, "mac");
  DirCloudStore phone(root, "phone");
  mac.saveZone(kPushesZone);
  mac.saveSubscription(silent("vellacort-mac-call", "mac", "call"));
  ASSERT_TRUE(hearings.waitFor(true).back().heard);
  phone.modifyRecords(kPushesZone, {pushEnvelope("call-1", "mac", "call")}, {});
  EXPECT_EQ((std::vector<CloudPush>{{"vellacort-mac-call", "call-1"}}), heard.waitForRecord("call-1"));

  const int touchedBefore = touches;
  std::filesystem::rename(root, dir.path() / "cloud.old");
  // Over what a look made meanwhile writes there (its lock file), as cp -a
  // copies.
  std::filesystem::copy(dir.path() / "cloud.old", root,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  phone.modifyRecords(kPushesZone, {pushEnvelope("call-2", "mac", "call")}, {});
  // A look while the copy was under way may have found the copied call
  // anew and pushed it again: a poke more, harmless.
  const auto named = [](const std::vector<CloudPush>& pushes) {
    std::vector<std::string> out;
    for (const auto& push : pushes) {
      if (out.empty() || out.back() != push.recordName) {
        out.push_back(push.recordName);
      }
    }
    return out;
  };
  EXPECT_EQ((std::vector<std::string>{"call-1", "call-2"}), named(heard.waitForRecord("call-2")));
  const auto said = hearings.waitFor(true);
  EXPECT_TRUE(said.back().heard);
  // The owner is told to look as the watch is made again, just after the
  // look that pushed what it missed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (touches <= touchedBefore && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GT(touches, touchedBefore);
  // A write to the folder moved away pushes nothing: it is no longer the one.
  DirCloudStore(dir.path() / "cloud.old", "phone")
      .modifyRecords(kPushesZone, {pushEnvelope("call-old", "mac", "call")}, {});
  phone.modifyRecords(kPushesZone, {pushEnvelope("call-3", "mac", "call")}, {});
  EXPECT_EQ((std::vector<std::string>{"call-1", "call-2", "call-3"}), named(heard.waitForRecord("call-3")));
}

// A sync program copies the phone's folder into the service's: the counter
// first, then the zone's files, the call's record last and in two pieces,
// each a while after the one before. The watch, woken by the counter, finds
// no record with its number and looks again shortly, and hears the records
// folder too: the call pushes once it is whole, however late it lands.
TEST(DirCloudPushesTest, ACallCopiedAfterItsCounterAndInPiecesPushesOnceItIsWhole) {
  testing::TempDir dir;
  const std::filesystem::path phoneSide = dir.path() / "phone";
  const std::filesystem::path macSide = dir.path() / "mac";
  DirCloudStore phone(phoneSide, "phone");
  phone.saveZone(kPushesZone);
  phone.saveSubscription(silent("vellacort-mac-call", "mac", "call"));
  std::filesystem::copy(phoneSide, macSide, std::filesystem::copy_options::recursive);
  Heard heard;
  DirCloudPushes pushes(DirCloudStore(macSide, "mac"), heard.listener());

  phone.modifyRecords(kPushesZone, {pushEnvelope("call-1", "mac", "call")}, {});
  const auto copy = [&](const std::filesystem::path& relative) {
    std::filesystem::copy_file(phoneSide / relative, macSide / relative,
                               std::filesystem::copy_options::overwrite_existing);
  };
  copy("seq");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a sync program's own pace
  const auto zone = std::filesystem::path("zones") / DirCloudLayout::hexOf(kPushesZone);
  copy(zone / "epoch");
  const auto record = zone / "records" / DirCloudLayout::hexOf("call-1");
  std::ifstream in(phoneSide / record, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  {
    std::ofstream out(macSide / record, std::ios::binary);
    out << bytes.substr(0, bytes.size() / 2) << std::flush;
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    out << bytes.substr(bytes.size() / 2);
  }
  EXPECT_EQ((std::vector<CloudPush>{{"vellacort-mac-call", "call-1"}}), heard.waitForRecord("call-1"));

  // A slower program: the record lands after the looks again are over. The
  // records folder's own watch hears it.
  phone.modifyRecords(kPushesZone, {pushEnvelope("call-2", "mac", "call")}, {});
  copy("seq");
  copy(zone / "epoch");
  std::this_thread::sleep_for(DirCloudPushes::kLookAgain[2] + std::chrono::milliseconds(500));
  copy(zone / "records" / DirCloudLayout::hexOf("call-2"));
  EXPECT_EQ((std::vector<CloudPush>{{"vellacort-mac-call", "call-1"}, {"vellacort-mac-call", "call-2"}}),
            heard.waitForRecord("call-2"));
}

// The watch wakes for writes to the folder; the store's reads (each pass
// of an idle service) must write nothing there, the lock they take
// included, so an idle watch sleeps.
// On a file system whose changes made elsewhere inotify never hears (a
// network or FUSE drive, told here by the kind the store is given) no
// silent watch is made: the watch says the changes are not heard, and
// why, and looks at the folder itself, so a call written while it idles
// pushes within its look. One that notifies is heard.
TEST(DirCloudPushesTest, OnAFileSystemThatDoesNotNotifyTheFolderIsLookedAtAndSaidSo) {
  struct Case {
    DirCloudFileSystem::Type type;
    const char* name;  // in the sentence; null when heard
  };
  const Case cases[] = {
      {DirCloudFileSystem::kNfs, "NFS"},
      {DirCloudFileSystem::kSmb2, "SMB"},
      {DirCloudFileSystem::kFuse, "FUSE"},
      {0xEF53, nullptr},  // ext4
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name == nullptr ? "ext4" : c.name);
    testing::TempDir dir;
    DirCloudStore::Options options{.origin = "mac"};
    options.fileSystem = [&](const std::filesystem::path&) { return std::optional(c.type); };
    const DirCloudStore mac(dir.path(), options);
    DirCloudStore phone(dir.path(), "phone");
    phone.saveZone(kPushesZone);
    phone.saveSubscription(silent("vellacort-mac-call", "mac", "call"));
    Heard heard;
    Hearings hearings;
    DirCloudPushes pushes(mac, heard.listener(), {}, hearings.listener());
    const auto said = hearings.waitFor(c.name == nullptr);
    ASSERT_FALSE(said.empty());
    EXPECT_TRUE(said.back().there);
    if (c.name != nullptr) {
      EXPECT_EQ("the cloud folder's file system (" + std::string(c.name) +
                    ") does not tell this computer of changes made on another machine or by its server",
                said.back().why);
    }
    phone.modifyRecords(kPushesZone, {pushEnvelope("call-1", "mac", "call")}, {});
    EXPECT_EQ((std::vector<CloudPush>{{"vellacort-mac-call", "call-1"}}), heard.waitFor(1));
  }
}

// Unheard, the folder is looked at once every kLookEvery, however the
// looks went: a look that missed a number the counter handed out (a write
// to a zone no subscription watches) once had the looks again come back to
// back, tens of thousands of operations a minute on a network drive. Each
// look asks the folder's kind once; while nothing is written it stats the
// counter, and the store is looked at whole only every kWholeLookEvery.
TEST(DirCloudPushesTest, AnUnheardFolderIsLookedAtOnceEveryTwoSecondsWhileIdle) {
  testing::TempDir dir;
  std::atomic<int> looks{0};
  std::atomic<int> calls{0};
  DirCloudStore::Options options{.origin = "mac"};
  options.fileSystem = [&](const std::filesystem::path&) {
    ++looks;
    return std::optional(DirCloudFileSystem::kFuse);
  };
  options.mountPoint = [&] {
    ++calls;
    return false;
  };
  const DirCloudStore mac(dir.path(), options);
  DirCloudStore phone(dir.path(), "phone");
  phone.saveZone(kPushesZone);
  phone.saveZone("elsewhere");
  phone.saveSubscription(silent("vellacort-mac-call", "mac", "call"));
  Heard heard;
  DirCloudPushes pushes(mac, heard.listener());
  phone.modifyRecords("elsewhere", {pushEnvelope("note-1", "phone", "note")}, {});
  phone.modifyRecords(kPushesZone, {pushEnvelope("call-1", "mac", "call")}, {});
  ASSERT_EQ(1U, heard.waitFor(1).size());
  const int looksBefore = looks.load();
  const int callsBefore = calls.load();
  const auto idle = std::chrono::seconds(10);
  const auto from = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - from < idle) {
    pushes.checkFolder();  // the road's passes ask too
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const int looked = looks.load() - looksBefore;
  EXPECT_LE(looked, 6);
  EXPECT_GE(looked, 3);
  // Nothing written: the store is looked at whole every kWholeLookEvery only.
  EXPECT_LE(calls.load() - callsBefore, 2 * 2);
}

// A bind mount taken away while its file system stays mounted elsewhere
// sends the watch no event: the watch finds it by the folder's identity
// within its look, with nobody asking, and says the folder is not there.
TEST(DirCloudPushesTest, ABindMountTakenAwayIsFoundWithoutBeingAsked) {
  testing::MountSpace space;
  if (space.unavailable()) {
    GTEST_SKIP() << *space.unavailable();
  }
  testing::TempDir dir;
  const std::filesystem::path held = dir.path() / "held";
  const std::filesystem::path drive = dir.path() / "drive";
  ASSERT_TRUE(space.tmpfs(held));
  ASSERT_TRUE(space.bind(held, drive));
  const std::filesystem::path root = drive / "cloud";
  DirCloudStore mac(root, "mac");
  mac.saveZone(kPushesZone);
  Heard heard;
  Hearings hearings;
  DirCloudPushes pushes(mac, heard.listener(), {}, hearings.listener());
  ASSERT_TRUE(hearings.waitFor(true).back().heard);
  ASSERT_TRUE(space.detach(drive));
  const auto said = hearings.waitFor(false);
  ASSERT_FALSE(said.back().heard);
  EXPECT_EQ(
      (DirCloudPushes::Hearing{false, false, "the cloud folder " + root.string() + DirCloudFolder::kNotThereTail}),
      said.back());
}

TEST(DirCloudPushesTest, ReadingTheFolderRaisesNoWriteTheWatchCouldHear) {
  testing::TempDir dir;
  DirCloudStore db(dir.path());
  db.saveZone(kPushesZone);
  db.saveSubscription(silent("mac", "mac", "call"));
  db.modifyRecords(kPushesZone, {pushEnvelope("call-1", "mac", "call")}, {"gone"});
  const Fd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_GE(watch.get(), 0);
  ASSERT_GE(::inotify_add_watch(watch.get(), dir.path().c_str(),
                                IN_CLOSE_WRITE | IN_MOVED_TO | IN_MODIFY | IN_CREATE | IN_DELETE | IN_ONLYDIR),
            0);
  CloudZoneChangesCallbacks ignored;
  for (int pass = 0; pass < 3; ++pass) {
    db.fetchZoneChanges(kPushesZone, std::nullopt, ignored);
    (void)db.currentSequence();
    (void)db.pushesAfter(0);
    (void)db.fetchRecord(kPushesZone, "call-1");
    (void)db.accountStatus();
  }
  alignas(inotify_event) char buffer[4096];
  const ssize_t got = ::read(watch.get(), buffer, sizeof buffer);
  EXPECT_EQ(-1, got) << "the first event names "
                     << (got > 0 ? reinterpret_cast<const inotify_event*>(buffer)->name : "nothing");
}

}  // namespace
}  // namespace vellacort::platform
