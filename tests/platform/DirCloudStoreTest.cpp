#include "platform/DirCloudStore.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <utility>

#include "platform/DirCloudCounter.hpp"
#include "platform/DirCloudFolder.hpp"
#include "platform/DirCloudLayout.hpp"
#include "platform/DirCloudRecordFile.hpp"
#include "platform/Files.hpp"
#include "platform/FolderSteps.hpp"
#include "support/FakeClock.hpp"
#include "support/FakeSleeper.hpp"
#include "support/OutsideWatch.hpp"
#include "support/SentenceOf.hpp"
#include "support/TempDir.hpp"

namespace vellacort::platform {
namespace {

namespace fs = std::filesystem;
using testing::sentenceOf;

constexpr const char* kZone = "vellacort";

CloudDatabaseRecord envelope(const std::string& name, const std::string& body = "{}") {
  return {"Envelope", name, {{"pair", "p"}, {"to", "mac"}, {"kind", "call"}, {"body", body}, {"at", 1.5}}};
}

// Fetched is everything one fetchZoneChanges reported.
struct Fetched {
  std::vector<std::string> changed;
  std::vector<std::string> deleted;
  std::optional<CloudChangeToken> token;
  bool more = false;
  std::optional<CloudDatabaseError> error;
};

Fetched fetch(DirCloudStore& db, const std::optional<CloudChangeToken>& since = std::nullopt) {
  Fetched out;
  CloudZoneChangesCallbacks callbacks;
  callbacks.recordChanged = [&](const CloudDatabaseRecord& record) { out.changed.push_back(record.name); };
  callbacks.recordDeleted = [&](const std::string& name) { out.deleted.push_back(name); };
  callbacks.zoneFetched = [&](const CloudChangeToken& token, bool more) {
    out.token = token;
    out.more = more;
  };
  callbacks.zoneFailed = [&](const CloudDatabaseError& error) { out.error = error; };
  db.fetchZoneChanges(kZone, since, callbacks);
  return out;
}

// fetchAll fetches until nothing more is coming, as the cloud store does.
Fetched fetchAll(DirCloudStore& db, std::optional<CloudChangeToken> since = std::nullopt) {
  Fetched out;
  for (;;) {
    Fetched one = fetch(db, since);
    out.changed.insert(out.changed.end(), one.changed.begin(), one.changed.end());
    out.deleted.insert(out.deleted.end(), one.deleted.begin(), one.deleted.end());
    out.token = one.token;
    out.error = one.error;
    if (one.error || !one.more) {
      return out;
    }
    since = one.token;
  }
}

std::string writeFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  return text;
}

std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// everyFile lists every file below `dir`, as paths relative to it.
std::set<std::string> everyFile(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    out.insert(fs::relative(entry.path(), dir).string());
  }
  return out;
}

class DirCloudStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { db_.saveZone(kZone); }

  testing::TempDir temp_;
  fs::path root_ = temp_.path() / "cloud";
  DirCloudStore db_{root_};
};

// A call holds the folders it walks to for its length; a folder a sync
// program moves away or replaces with a copy meanwhile held what the call
// wrote, so the call fails as one the folder did not answer, in words, and
// never says done what is not in the folder. Tried again, it is done; a
// call during which nothing moved is done as ever.
TEST_F(DirCloudStoreTest, AWriteDuringWhichItsFolderIsReplacedOrMovedFailsAndIsDoneWhenTriedAgain) {
  const fs::path zone = root_ / "zones" / DirCloudLayout::hexOf(kZone);
  const struct {
    const char* why;
    std::function<void()> meanwhile;
    std::string sentence;
  } kCases[] = {
      {"the zone replaced by a copy",
       [&] {
         fs::rename(zone, temp_.path() / "zone.old");
         fs::copy(temp_.path() / "zone.old", zone, fs::copy_options::recursive);
       },
       "the cloud folder " + root_.string() + DirCloudFolder::kMovedTail},
      {"the folder replaced by a copy",
       [&] {
         fs::rename(root_, temp_.path() / "cloud.old");
         fs::copy(temp_.path() / "cloud.old", root_, fs::copy_options::recursive);
       },
       "the cloud folder " + root_.string() + DirCloudFolder::kMovedTail},
      {"the folder moved away", [&] { fs::rename(root_, temp_.path() / "cloud.old"); },
       "the cloud folder " + root_.string() + DirCloudFolder::kNotThereTail},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    fs::remove_all(root_);
    fs::remove_all(temp_.path() / "cloud.old");
    fs::remove_all(temp_.path() / "zone.old");
    DirCloudStore(root_).saveZone(kZone);
    int steps = 0;
    DirCloudStore::Options options;
    options.eachStep = [&] {
      if (++steps == 12) {
        c.meanwhile();
      }
    };
    DirCloudStore db(root_, options);
    EXPECT_EQ(c.sentence, sentenceOf<CloudDatabaseError>([&] { db.modifyRecords(kZone, {envelope("a")}, {}); }));
    EXPECT_GE(steps, 12);
    if (!fs::exists(root_)) {
      fs::rename(temp_.path() / "cloud.old", root_);
    }
    db.modifyRecords(kZone, {envelope("a")}, {});
    EXPECT_EQ("a", DirCloudStore(root_).fetchRecord(kZone, "a").name);
  }
}

TEST_F(DirCloudStoreTest, MakesThePrivateLayoutOnFirstUse) {
  struct stat info {};
  ASSERT_EQ(0, ::stat(root_.c_str(), &info));
  EXPECT_EQ(0700u, info.st_mode & 0777);
  db_.modifyRecords(kZone, {envelope("a")}, {"a"});
  for (const char* file : {"seq", "lock", "zones/76656c6c61636f7274/epoch", "zones/76656c6c61636f7274/deleted.log"}) {
    SCOPED_TRACE(file);
    ASSERT_EQ(0, ::stat((root_ / file).c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777);
  }
}

TEST_F(DirCloudStoreTest, NoNameReachesOutsideTheDirectory) {
  const std::string kNames[] = {"../escape",   "../../../../../tmp/escape", "a/b", "..",  ".",
                                "/etc/passwd", std::string("nul\0byte", 8), "~",   "seq", "lock"};
  std::vector<CloudDatabaseRecord> records;
  for (const auto& name : kNames) {
    records.push_back(envelope(name, "body of " + name));
  }
  const auto result = db_.modifyRecords(kZone, records, {});
  for (const auto& failure : result.saved) {
    EXPECT_FALSE(failure.has_value()) << failure->what();
  }
  for (const auto& file : everyFile(temp_.path())) {
    EXPECT_TRUE(file == "cloud" || file.starts_with("cloud/")) << file << " lies outside the cloud directory";
  }
  for (const auto& name : kNames) {
    SCOPED_TRACE(name);
    EXPECT_EQ("body of " + name, std::get<std::string>(db_.fetchRecord(kZone, name).fields.at("body")));
  }
  EXPECT_EQ(std::size(kNames), fetch(db_).changed.size());
  // A zone name cannot climb out either.
  db_.saveZone("../../zone");
  for (const auto& file : everyFile(temp_.path())) {
    EXPECT_TRUE(file == "cloud" || file.starts_with("cloud/")) << file << " lies outside the cloud directory";
  }
}

TEST_F(DirCloudStoreTest, RefusesWhatItCannotHoldOneRecordAtATime) {
  const struct {
    const char* why;
    CloudDatabaseRecord record;
    const char* sentence;  // nullptr: stored
  } kCases[] = {
      {"an empty name", envelope(""), "a record name must be 1 to 127 bytes long"},
      {"128 bytes of name", envelope(std::string(128, 'n')), "a record name must be 1 to 127 bytes long"},
      {"127 bytes of name", envelope(std::string(127, 'n')), nullptr},
      {"a number that is not finite",
       {"Envelope", "nan", {{"at", std::nan("")}}},
       "the record field at holds a number that is not finite"},
      {"an infinite number",
       {"Envelope", "inf", {{"expires", INFINITY}}},
       "the record field expires holds a number that is not finite"},
      {"a body that is not UTF-8", envelope("bad", "\xff\xfe"), "a record holds text that is not UTF-8"},
  };
  std::vector<CloudDatabaseRecord> records;
  for (const auto& c : kCases) {
    records.push_back(c.record);
  }
  const auto result = db_.modifyRecords(kZone, records, {});
  ASSERT_EQ(std::size(kCases), result.saved.size());
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].why);
    if (kCases[i].sentence == nullptr) {
      EXPECT_FALSE(result.saved[i].has_value());
    } else {
      ASSERT_TRUE(result.saved[i].has_value());
      EXPECT_EQ(CloudDatabaseCode::invalidArguments, result.saved[i]->code());
      EXPECT_STREQ(kCases[i].sentence, result.saved[i]->what());
    }
  }
  EXPECT_EQ(std::vector<std::string>{std::string(127, 'n')}, fetch(db_).changed);
  EXPECT_EQ(1u, db_.currentSequence());  // refused records take no number
}

TEST_F(DirCloudStoreTest, KeepsFieldsExactly) {
  const CloudDatabaseRecord kRecord{
      "Envelope",
      "card-\xc3\xa9",
      {{"body", "{\"a\":\"\\/\\n\xe2\x9c\x93\"}"}, {"at", 1700000000123.456}, {"expires", 0.1 + 0.2}, {"empty", ""}}};
  db_.modifyRecords(kZone, {kRecord}, {});
  EXPECT_EQ(kRecord, db_.fetchRecord(kZone, kRecord.name));
}

TEST_F(DirCloudStoreTest, EachCallNeedsTheZone) {
  fs::create_directory(temp_.path() / "other");
  DirCloudStore fresh(temp_.path() / "other");
  EXPECT_EQ("the record zone vellacort has not been made",
            sentenceOf<CloudDatabaseError>(CloudDatabaseCode::zoneNotFound,
                                           [&] { fresh.modifyRecords(kZone, {envelope("a")}, {}); }));
  EXPECT_EQ(CloudDatabaseCode::zoneNotFound, fetch(fresh).error->code());
  sentenceOf<CloudDatabaseError>(CloudDatabaseCode::zoneNotFound, [&] { (void)fresh.fetchRecord(kZone, "a"); });
  fresh.saveZone(kZone);
  fresh.saveZone(kZone);  // saving it again is no error
  sentenceOf<CloudDatabaseError>(CloudDatabaseCode::unknownItem, [&] { (void)fresh.fetchRecord(kZone, "a"); });
}

// A folder that is not there (a drive not mounted, a folder moved away)
// fails every call in words that name it, and nothing is made or written
// in its place: not by a call, nor by accountStatus when its owner set it
// up before. One never set up is made, but only in a folder that is there,
// never with its parents; the owner hears each time it is found.
TEST_F(DirCloudStoreTest, AFolderNotThereIsNeverMadeAgainNorItsParents) {
  const fs::path moved = temp_.path() / "moved";
  fs::rename(root_, moved);
  const std::string gone = "the cloud folder " + root_.string() + platform::DirCloudFolder::kNotThereTail;
  int found = 0;
  bool setUp = true;
  DirCloudStore again(root_,
                      DirCloudStore::Options{.mayMake = [&] { return !setUp; }, .found = [&](bool) { ++found; }});
  const std::function<void()> kCalls[] = {
      [&] { (void)again.accountStatus(); },
      [&] { again.saveZone(kZone); },
      [&] { again.modifyRecords(kZone, {envelope("a")}, {"b"}); },
      [&] { (void)again.fetchRecord(kZone, "a"); },
      [&] { (void)again.fetchSubscription("s"); },
      [&] { again.deleteSubscription("s"); },
      [&] {
        again.saveSubscription({"s", "Envelope", {}, true, false, kZone, std::nullopt});
      },
      [&] { again.mayWrite(kZone); },
      [&] {
        if (const auto error = fetch(again).error) {
          throw *error;
        }
      },
  };
  for (std::size_t i = 0; i < std::size(kCalls); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(gone, sentenceOf<CloudDatabaseError>(CloudDatabaseCode::networkUnavailable, kCalls[i]));
    EXPECT_FALSE(fs::exists(root_));
  }
  EXPECT_TRUE(again.pushesAfter(7).pushes.empty());
  EXPECT_EQ(0u, again.currentSequence());
  EXPECT_FALSE(fs::exists(root_));
  EXPECT_EQ(0, found);

  // Back where it was, it is used as it is.
  fs::rename(moved, root_);
  EXPECT_EQ(CloudAccountStatus::available, again.accountStatus());
  EXPECT_EQ(1, found);
  EXPECT_EQ(std::vector<std::string>{}, fetch(again).changed);

  // Never set up: made in a folder that is there, never with its parents.
  setUp = false;
  const fs::path deeper = temp_.path() / "drive" / "cloud";
  DirCloudStore first(deeper, DirCloudStore::Options{.mayMake = [&] { return !setUp; }});
  EXPECT_EQ(
      "the cloud folder " + deeper.string() + " cannot be made: its parent folder is not there — a drive not mounted?",
      sentenceOf<CloudDatabaseError>(CloudDatabaseCode::networkUnavailable, [&] { first.saveZone(kZone); }));
  EXPECT_FALSE(fs::exists(deeper.parent_path()));
  fs::create_directory(deeper.parent_path());
  DirCloudStore slashed(deeper.string() + "/", DirCloudStore::Options{.mayMake = [&] { return !setUp; }});
  EXPECT_EQ(CloudAccountStatus::available, slashed.accountStatus());  // a name ending in "/" names the same folder
  first.saveZone(kZone);
  struct stat info {};
  ASSERT_EQ(0, ::stat(deeper.c_str(), &info));
  EXPECT_EQ(0700u, info.st_mode & 0777);
}

// A folder that stands there holding none of the cloud's files, which its
// owner may not fill (a drive's bare mount point, the drive not mounted
// yet), fails every call saying it is empty, and nothing is written in
// it, not even the lock; once the cloud's files are seen there it is the
// folder, and its owner hears so.
TEST_F(DirCloudStoreTest, AFolderItsOwnerMayNotFillIsUsedOnlyOnceTheCloudsFilesAreSeenInIt) {
  const fs::path bare = temp_.path() / "mount";
  fs::create_directory(bare);
  int found = 0;
  DirCloudStore waiting(
      bare, DirCloudStore::Options{
                .mayMake = [] { return false; }, .found = [&](bool) { ++found; }, .mayFill = [] { return false; }});
  const std::string empty = "the cloud folder " + bare.string() + platform::DirCloudFolder::kEmptyTail;
  const std::function<void()> kCalls[] = {
      [&] { (void)waiting.accountStatus(); },
      [&] { waiting.saveZone(kZone); },
      [&] { waiting.modifyRecords(kZone, {envelope("a")}, {}); },
      [&] {
        waiting.saveSubscription({"s", "Envelope", {}, true, false, kZone, std::nullopt});
      },
  };
  for (std::size_t i = 0; i < std::size(kCalls); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(empty, sentenceOf<CloudDatabaseError>(CloudDatabaseCode::networkUnavailable, kCalls[i]));
    EXPECT_TRUE(fs::is_empty(bare));
  }
  EXPECT_TRUE(waiting.pushesAfter(7).pushes.empty());
  EXPECT_EQ(0u, waiting.currentSequence());
  EXPECT_TRUE(fs::is_empty(bare));
  EXPECT_EQ(0, found);

  DirCloudStore(bare).saveZone(kZone);  // the drive, holding the cloud, mounted there
  EXPECT_EQ(CloudAccountStatus::available, waiting.accountStatus());
  EXPECT_EQ(1, found);
  waiting.modifyRecords(kZone, {envelope("a")}, {});
  EXPECT_EQ(std::vector<std::string>{"a"}, fetch(waiting).changed);
}

// Nothing a writer of the folder plants turns the store off: a file named
// as the old test switch was is just another file.
TEST_F(DirCloudStoreTest, NoFileInTheFolderSwitchesTheStoreOff) {
  db_.modifyRecords(kZone, {envelope("kept")}, {});
  writeFile(root_ / "outage", "the folder says the cloud is off\n");
  EXPECT_EQ(CloudAccountStatus::available, db_.accountStatus());
  EXPECT_NO_THROW(db_.saveZone(kZone));
  EXPECT_NO_THROW(db_.modifyRecords(kZone, {envelope("during")}, {}));
  EXPECT_NO_THROW((void)db_.fetchRecord(kZone, "kept"));
  const Fetched fetched = fetch(db_);
  ASSERT_FALSE(fetched.error) << fetched.error->what();
  EXPECT_EQ((std::vector<std::string>{"kept", "during"}), fetched.changed);
}

// The records folder is written by others too: whatever is planted at a
// record's name is neither followed, waited on nor read past the cap. It is
// left out of every answer, set aside under its name and "~", and told to
// the owner once; the records beside it are served as before.
class PlantedEntriesTest : public DirCloudStoreTest {
 protected:
  fs::path records() const { return root_ / "zones/76656c6c61636f7274/records"; }
  static std::string hex(const std::string& name) {
    std::string out;
    for (const unsigned char c : name) {
      constexpr const char* kDigits = "0123456789abcdef";
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
    return out;
  }
  // fetchAside fetches through a store that tells what it skipped.
  Fetched fetchAside() { return fetch(aside_); }

  std::vector<DirCloudStore::Skipped> told_;
  DirCloudStore aside_{root_,
                       DirCloudStore::Options{.skipped = [this](const std::vector<DirCloudStore::Skipped>& skipped) {
                         told_.insert(told_.end(), skipped.begin(), skipped.end());
                         ++tellings_;
                       }}};
  int tellings_ = 0;  // calls of the listener
};

// A fifo (or a link to one) with no writer holds a plain open() for ever.
// The fetch runs on a thread of its own; should it hang, the test opens the
// fifo's other end to let it go, so the test fails instead of hanging.
TEST_F(PlantedEntriesTest, AFifoAtARecordsNameNeverHoldsTheFetch) {
  db_.modifyRecords(kZone, {envelope("good")}, {});
  const fs::path fifo = temp_.path() / "fifo";
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  ASSERT_EQ(0, ::mkfifo((records() / hex("fifo")).c_str(), 0600));
  fs::create_symlink(fifo, records() / hex("link"));
  auto done = std::async(std::launch::async, [&] { return fetchAside(); });
  if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the fetch waits on a fifo";
    for (const auto& path : {fifo, records() / hex("fifo")}) {
      ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));
    }
  }
  const Fetched fetched = done.get();
  ASSERT_FALSE(fetched.error) << fetched.error->what();
  EXPECT_EQ(std::vector<std::string>{"good"}, fetched.changed);
  ASSERT_EQ(2u, told_.size());
  for (const auto& told : told_) {
    EXPECT_EQ(DirCloudStore::Skipped::Kind::notAFile, told.kind);
    EXPECT_TRUE(told.setAside);
    EXPECT_TRUE(fs::symlink_status(records() / (told.file + "~")).type() != fs::file_type::not_found);
  }
}

TEST_F(PlantedEntriesTest, WhatIsNoRecordIsSetAsideAndToldOnce) {
  db_.modifyRecords(kZone, {envelope("good"), envelope("real")}, {});
  const std::string realText = readWhole(records() / hex("real"));
  const fs::path target = temp_.path() / "elsewhere";
  fs::create_directory(target);
  const struct {
    const char* name;
    std::function<void(const fs::path&)> plant;
    DirCloudStore::Skipped::Kind kind;
  } kPlanted[] = {
      {"folder", [](const fs::path& at) { fs::create_directory(at); }, DirCloudStore::Skipped::Kind::notAFile},
      {"folder-link", [&](const fs::path& at) { fs::create_directory_symlink(target, at); },
       DirCloudStore::Skipped::Kind::notAFile},
      {"endless", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); },
       DirCloudStore::Skipped::Kind::notAFile},
      // Sparse: a reader that did not look at the size first would take a
      // gigabyte.
      {"huge",
       [](const fs::path& at) {
         writeFile(at, "{");
         fs::resize_file(at, std::uintmax_t{1} << 30);
       },
       DirCloudStore::Skipped::Kind::tooLarge},
      // Written an hour ago: one still being written is left to its writer.
      {"cut",
       [&](const fs::path& at) {
         writeFile(at, realText.substr(0, realText.size() / 2));
         fs::last_write_time(at, fs::file_time_type::clock::now() - std::chrono::hours(1));
       },
       DirCloudStore::Skipped::Kind::damaged},
      {"junk",
       [](const fs::path& at) {
         writeFile(at, std::string("\x00\xff\x13junk", 7));
         fs::last_write_time(at, fs::file_time_type::clock::now() - std::chrono::hours(1));
       },
       DirCloudStore::Skipped::Kind::damaged},
      // 2^63, the first number no writer reaches.
      {"ahead",
       [](const fs::path& at) {
         writeFile(at, R"({"created":1,"fields":{},"origin":"x","seq":9223372036854775808,"type":"Envelope"})");
       },
       DirCloudStore::Skipped::Kind::ahead},
  };
  for (const auto& planted : kPlanted) {
    planted.plant(records() / hex(planted.name));
  }
  const Fetched first = fetchAside();
  ASSERT_FALSE(first.error) << first.error->what();
  EXPECT_EQ((std::vector<std::string>{"good", "real"}), first.changed);
  ASSERT_EQ(std::size(kPlanted), told_.size());
  EXPECT_EQ(1, tellings_);  // all of one fetch in one telling
  for (const auto& planted : kPlanted) {
    SCOPED_TRACE(planted.name);
    const auto told =
        std::find_if(told_.begin(), told_.end(), [&](const auto& t) { return t.file == hex(planted.name); });
    ASSERT_NE(told_.end(), told);
    EXPECT_EQ(planted.kind, told->kind);
    EXPECT_EQ(kZone, told->zone);
    EXPECT_TRUE(told->setAside);
    EXPECT_FALSE(told->sentence.empty());
    EXPECT_EQ(fs::file_type::not_found, fs::symlink_status(records() / hex(planted.name)).type());
    EXPECT_NE(fs::file_type::not_found, fs::symlink_status(records() / (hex(planted.name) + "~")).type());
  }
  EXPECT_TRUE(fs::is_directory(target));  // a link's target is never touched

  // Told once: the next fetches, by this store or a new one, tell nothing more.
  told_.clear();
  EXPECT_EQ((std::vector<std::string>{"good", "real"}), fetchAside().changed);
  EXPECT_EQ((std::vector<std::string>{"good", "real"}), fetch(db_).changed);
  EXPECT_TRUE(told_.empty());
  EXPECT_EQ(1, tellings_);
  // A name set aside is free for a real record again.
  db_.modifyRecords(kZone, {envelope("folder")}, {});
  EXPECT_EQ((std::vector<std::string>{"good", "real", "folder"}), fetchAside().changed);
}

// readBytes is how many bytes this process has read so far.
std::uint64_t readBytes() {
  std::ifstream io("/proc/self/io");
  for (std::string key; io >> key;) {
    std::uint64_t value = 0;
    io >> value;
    if (key == "rchar:") {
      return value;
    }
  }
  return 0;
}

// A pass reads only what changed since the last one: the records it knows
// are not read again, nor the deletion log's old lines.
TEST_F(DirCloudStoreTest, APassReadsOnlyWhatChanged) {
  std::vector<CloudDatabaseRecord> big;
  for (int i = 0; i < 8; ++i) {
    big.push_back(envelope("big-" + std::to_string(i), std::string(100000, 'b')));
  }
  db_.modifyRecords(kZone, big, {});
  std::vector<std::string> gone;
  std::vector<CloudDatabaseRecord> doomed;
  for (int i = 0; i < 150; ++i) {
    gone.push_back(std::string(120, 'g') + std::to_string(i));
    doomed.push_back(envelope(gone.back()));
  }
  db_.modifyRecords(kZone, doomed, {});
  db_.modifyRecords(kZone, {}, gone);
  const std::uint64_t before = readBytes();
  const Fetched first = fetchAll(db_);
  EXPECT_EQ(8u, first.changed.size());
  EXPECT_GT(readBytes() - before, 800000u);

  db_.modifyRecords(kZone, {envelope("small")}, {"big-0"});
  const std::uint64_t again = readBytes();
  const Fetched second = fetchAll(db_, first.token);
  EXPECT_EQ(std::vector<std::string>{"small"}, second.changed);
  EXPECT_EQ(std::vector<std::string>{"big-0"}, second.deleted);
  EXPECT_LT(readBytes() - again, 10000u);
  // From no token, every live record and every kept deletion, as before.
  const Fetched whole = fetchAll(db_);
  EXPECT_EQ(8u, whole.changed.size());
  EXPECT_EQ(gone.size() + 1, whole.deleted.size());
}

// The deletion log keeps its newest deletions: written past its bound it
// is rewritten with those alone, and a token older than what was dropped
// has expired (its holder starts over); one planted long is compacted
// before it is read.
TEST_F(DirCloudStoreTest, TheDeletionLogIsCompactedPastItsBound) {
  const fs::path log = root_ / "zones/76656c6c61636f7274/deleted.log";
  db_.modifyRecords(kZone, {envelope("a")}, {});
  const auto early = fetchAll(db_).token;
  // logOf makes the log one of deletions of longest names, numbered on
  // from the counter, of at least `bytes` bytes, and moves the counter on.
  const auto logOf = [&](std::size_t bytes) {
    std::uint64_t seq = db_.currentSequence();
    std::string lines;
    while (lines.size() < bytes) {
      lines += std::to_string(++seq) + " " + std::string(254, 'a') + "\n";
    }
    writeFile(log, lines);
    writeFile(root_ / "seq", std::to_string(seq) + "\n");
    return seq;
  };
  const std::uint64_t last = logOf(3 * DirCloudStore::kDeletionLogBytes);
  const Fetched fetched = fetchAll(db_);
  ASSERT_FALSE(fetched.error) << fetched.error->what();
  EXPECT_LE(fs::file_size(log), DirCloudStore::kDeletionLogBytes);
  EXPECT_EQ(DirCloudStore::kKeptDeletions, fetched.deleted.size());
  EXPECT_EQ(last, fetched.token->seq);
  const Fetched expired = fetch(db_, early);
  ASSERT_TRUE(expired.error);
  EXPECT_EQ(CloudDatabaseCode::changeTokenExpired, expired.error->code());
  // A token past what was dropped still gets what followed it.
  db_.modifyRecords(kZone, {envelope("b")}, {"b"});
  EXPECT_EQ(std::vector<std::string>{"b"}, fetchAll(db_, fetched.token).deleted);

  // A writer whose deletion takes the log past its bound compacts it.
  const auto recent = fetchAll(db_).token;
  logOf(DirCloudStore::kDeletionLogBytes - 5);
  db_.modifyRecords(kZone, {envelope("c"), envelope("d")}, {});
  db_.modifyRecords(kZone, {}, {"c", "d"});
  EXPECT_LE(fs::file_size(log), DirCloudStore::kDeletionLogBytes / 2);
  const Fetched after = fetch(db_, recent);
  ASSERT_TRUE(after.error);
  EXPECT_EQ(CloudDatabaseCode::changeTokenExpired, after.error->code());
  const Fetched whole = fetchAll(db_);
  ASSERT_FALSE(whole.error);
  EXPECT_EQ(DirCloudStore::kKeptDeletions, whole.deleted.size());
  EXPECT_EQ((std::vector<std::string>{"c", "d"}),
            std::vector<std::string>(whole.deleted.end() - 2, whole.deleted.end()));
}

// A planted deletion log whose numbers are out of order, compacted or not,
// never makes a token the store hands out expire: a fetch from nothing
// pages through to its end, and a deletion written afterwards still
// reaches the holder of its last token.
TEST_F(DirCloudStoreTest, AnOutOfOrderDeletionLogNeverExpiresTheStoresOwnTokens) {
  const fs::path log = root_ / "zones/76656c6c61636f7274/deleted.log";
  // lines numbers each line "<seq> gone", from `first` on.
  const auto lines = [](std::uint64_t first, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
      out += std::to_string(first + i) + " 676f6e65\n";
    }
    return out;
  };
  std::string filler;  // past the log's bound, before its newest lines
  for (std::uint64_t seq = 1; filler.size() <= DirCloudStore::kDeletionLogBytes; ++seq) {
    filler += std::to_string(seq) + " " + std::string(254, 'a') + "\n";
  }
  const struct {
    const char* what;
    std::string log;
    std::size_t deleted;  // how many of the planted deletions are reported
  } kCases[] = {
      {"compacted, its newest lines led by a high number",
       filler + "100000 676f6e65\n" + lines(50001, DirCloudStore::kKeptDeletions - 1), DirCloudStore::kKeptDeletions},
      {"a horizon above the lines after it", "100000 horizon\n" + lines(1, 300), 0},
      {"a horizon line among the lines", lines(1, 300) + "100000 horizon\n" + lines(301, 300), 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    writeFile(log, c.log);
    writeFile(root_ / "seq", "100000\n");
    DirCloudStore db(root_);  // remembers nothing of the case before
    const Fetched whole = fetchAll(db);
    if (whole.error) {
      ADD_FAILURE() << whole.error->what();
      continue;
    }
    EXPECT_EQ(c.deleted, whole.deleted.size());
    db.modifyRecords(kZone, {envelope("later")}, {});
    db.modifyRecords(kZone, {}, {"later"});
    const Fetched after = fetchAll(db, whole.token);
    EXPECT_FALSE(after.error);
    EXPECT_EQ(std::vector<std::string>{"later"}, after.deleted);
  }
}

// Another holder of the folder's lock is waited for up to the store's
// patience, on its clock, and then the call fails as busy in the store's
// own words. The call runs on a thread of its own so that, should it wait
// for ever, letting the lock go ends the test instead of hanging it.
TEST_F(DirCloudStoreTest, AHeldLockIsWaitedForNoLongerThanThePatience) {
  service::FakeClock clock;
  testing::FakeSleeper sleeper(clock);
  DirCloudStore patient(
      root_,
      DirCloudStore::Options{.clock = &clock, .sleeper = &sleeper, .lockPatience = std::chrono::milliseconds(2000)});
  db_.modifyRecords(kZone, {envelope("a")}, {});
  const int holder = ::open((root_ / "lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(0, ::flock(holder, LOCK_EX));
  const std::function<void()> kCalls[] = {
      [&] { (void)patient.modifyRecords(kZone, {envelope("b")}, {}); },
      [&] { patient.saveZone("other"); },
      [&] { (void)patient.currentSequence(); },
      [&] {
        if (auto error = fetch(patient).error) {
          throw *error;
        }
      },
  };
  for (std::size_t i = 0; i < std::size(kCalls); ++i) {
    SCOPED_TRACE(i);
    auto done = std::async(std::launch::async, [&] {
      try {
        kCalls[i]();
      } catch (const CloudDatabaseError& error) {
        return std::optional<CloudDatabaseError>(error);
      }
      return std::optional<CloudDatabaseError>();
    });
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the call waits on the lock for ever";
      ::flock(holder, LOCK_UN);
    }
    const auto error = done.get();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(CloudDatabaseCode::zoneBusy, error->code());
    EXPECT_STREQ(DirCloudStore::kLockHeld, error->what());
  }
  std::chrono::milliseconds waited{0};
  for (const auto wait : sleeper.waits()) {
    waited += wait;
  }
  EXPECT_GE(waited, 4 * std::chrono::milliseconds(2000));
  EXPECT_LT(waited, 4 * std::chrono::milliseconds(2100));
  // A zone that is there waits on nobody's lock to be saved again.
  const std::size_t waits = sleeper.waits().size();
  EXPECT_NO_THROW(patient.saveZone(kZone));
  EXPECT_EQ(waits, sleeper.waits().size());
  ::close(holder);
  EXPECT_NO_THROW((void)patient.modifyRecords(kZone, {envelope("b")}, {}));
}

// A file system that lacks a step every write takes (a FAT drive through
// FUSE: no permissions, no rename over a file) is named by what it lacks,
// in a sentence short enough for the status to show whole; other failures
// keep naming the step and the file.
TEST(DirCloudLayoutTest, AFileSystemThatLacksAStepOfEveryWriteSaysWhatItLacks) {
  struct Case {
    const char* verb;
    int error;
    std::string sentence;
  };
  const Case cases[] = {
      {FileError::kSetPermissions, ENOSYS,
       "the cloud folder's file system cannot set a file's permissions, which every write needs (a FAT drive?): "
       "choose a folder on another drive"},
      {FileError::kRenameOver, EOPNOTSUPP,
       "the cloud folder's file system cannot rename a file over another, which every write needs (a FAT drive?): "
       "choose a folder on another drive"},
      {"write", EIO, "the cloud directory could not write /srv/cloud/seq: Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verb);
    try {
      DirCloudLayout::failIo(c.verb, "/srv/cloud/seq", c.error);
      ADD_FAILURE() << "no failure";
    } catch (const CloudDatabaseError& error) {
      EXPECT_EQ(c.sentence, error.what());
      EXPECT_LE(std::string(error.what()).size(), 160U);
    }
  }
}

// A sync program copies another folder's writes into this one in its own
// order: the counter and the zone's mark before the record, and the record
// in pieces. A fetch meanwhile hands out a token past the record's number;
// the record is reported all the same by the first fetch that finds it
// whole, and a half-written one is never set aside while it is written.
TEST_F(DirCloudStoreTest, ARecordCopiedAfterItsCounterIsReportedThoughATokenPassedItsNumber) {
  const fs::path other = temp_.path() / "other";
  const auto same = [&](const fs::path& relative) {
    fs::copy_file(other / relative, root_ / relative, fs::copy_options::overwrite_existing);
  };
  fs::copy(root_, other, fs::copy_options::recursive);
  DirCloudStore writer(other, "writer");
  std::optional<CloudChangeToken> token = fetch(db_).token;
  ASSERT_TRUE(token);
  const fs::path zone = fs::path("zones") / DirCloudLayout::hexOf(kZone);
  for (const std::string name : {"call-1", "call-2"}) {
    SCOPED_TRACE(name);
    writer.modifyRecords(kZone, {envelope(name)}, {});
    same("seq");
    same(zone / "epoch");
    const Fetched before = fetch(db_, token);
    EXPECT_TRUE(before.changed.empty());
    ASSERT_TRUE(before.token);
    const fs::path record = zone / "records" / DirCloudLayout::hexOf(name);
    const std::string bytes = readWhole(other / record);
    writeFile(root_ / record, bytes.substr(0, bytes.size() / 2));
    const Fetched half = fetch(db_, before.token);
    EXPECT_TRUE(half.changed.empty());
    EXPECT_FALSE(fs::exists(root_ / (record.string() + "~"))) << "set aside while it was written";
    writeFile(root_ / record, bytes);
    const Fetched after = fetch(db_, half.token);
    EXPECT_EQ(std::vector<std::string>{name}, after.changed);
    const Fetched again = fetch(db_, after.token);
    EXPECT_TRUE(again.changed.empty());
    token = again.token;
  }
}

// A sync program copies a record (and the zone's mark) before the counter
// that counts it: just past the counter and newer than it, that is a
// counter on its way, not one gone back. Nothing is counted afresh and no
// token expires: a fetch leaves the record out until the counter comes and
// then reports it, the watch's look counts nothing, and a write here
// numbers past it.
TEST_F(DirCloudStoreTest, ARecordCopiedBeforeItsCounterIsACounterOnItsWay) {
  const fs::path other = temp_.path() / "other";
  fs::copy(root_, other, fs::copy_options::recursive);
  std::vector<std::string> repaired;
  DirCloudStore reader(root_, DirCloudStore::Options{.repaired = [&](const DirCloudStore::Repaired& mended) {
                         repaired.push_back(mended.file + ": " + mended.sentence);
                       }});
  std::optional<CloudChangeToken> token = fetch(reader).token;
  ASSERT_TRUE(token);
  DirCloudStore writer(other, "writer");
  const fs::path zone = fs::path("zones") / DirCloudLayout::hexOf(kZone);
  // The counter here was written a while before anything is copied after
  // it, as a counter is that a sync program has yet to bring.
  const auto settled = [&] {
    fs::last_write_time(root_ / "seq", fs::file_time_type::clock::now() - std::chrono::seconds(1));
  };
  const auto same = [&](const fs::path& relative) {
    fs::copy_file(other / relative, root_ / relative, fs::copy_options::overwrite_existing);
    if (relative == "seq") {
      settled();
    }
  };
  settled();
  const std::uint64_t before = reader.currentSequence();

  writer.modifyRecords(kZone, {envelope("call-1")}, {});
  same(zone / "records" / DirCloudLayout::hexOf("call-1"));
  same(zone / "epoch");
  const Fetched waiting = fetch(reader, token);
  ASSERT_FALSE(waiting.error) << waiting.error->what();
  EXPECT_TRUE(waiting.changed.empty());
  EXPECT_EQ(token->epoch, waiting.token->epoch);
  EXPECT_LE(waiting.token->seq, before);
  EXPECT_TRUE(reader.pushesAfter(before).pushes.empty());
  EXPECT_EQ(before, reader.currentSequence());
  same("seq");
  const Fetched arrived = fetch(reader, waiting.token);
  EXPECT_EQ(std::vector<std::string>{"call-1"}, arrived.changed);
  EXPECT_EQ(token->epoch, arrived.token->epoch);

  // A write here meanwhile numbers past what is on its way.
  writer.modifyRecords(kZone, {envelope("call-2")}, {});
  same(zone / "records" / DirCloudLayout::hexOf("call-2"));
  reader.modifyRecords(kZone, {envelope("here")}, {});
  EXPECT_EQ(before + 3, reader.currentSequence());
  settled();
  const Fetched both = fetch(reader, arrived.token);
  EXPECT_EQ((std::vector<std::string>{"call-2", "here"}), both.changed);
  EXPECT_EQ(token->epoch, both.token->epoch);

  EXPECT_EQ(std::vector<std::string>{}, repaired);
}

// A sync program copies the other side's deletion log before the counter
// that counts its last line, and before the record written just ahead of
// that deletion (the reply to a call, and the call's deletion). A deletion
// past the counter means it went back: the zone is counted afresh, a new
// incarnation, and the reader's token expires. Its fetch from the
// beginning, made before the reply is there, hands out a token past the
// reply's number; the reply is reported all the same by the fetch that
// finds it.
TEST_F(DirCloudStoreTest, ARecordOnItsWayWhenTheZoneIsCountedAfreshIsReportedWhenItLands) {
  std::vector<std::string> repaired;
  DirCloudStore reader(root_, DirCloudStore::Options{.repaired = [&](const DirCloudStore::Repaired& mended) {
                         repaired.push_back(mended.file);
                       }});
  const fs::path other = temp_.path() / "other";
  const fs::path zone = fs::path("zones") / DirCloudLayout::hexOf(kZone);
  reader.saveSubscription({"s", "Envelope", {}, true, false, kZone, std::nullopt});
  reader.modifyRecords(kZone, {envelope("call")}, {});
  fs::copy(root_, other, fs::copy_options::recursive);
  DirCloudStore writer(other, "writer");
  const Fetched called = fetchAll(reader);
  ASSERT_EQ(std::vector<std::string>{"call"}, called.changed);
  const std::uint64_t before = reader.currentSequence();
  const auto same = [&](const fs::path& relative) {
    fs::copy_file(other / relative, root_ / relative, fs::copy_options::overwrite_existing);
  };

  writer.modifyRecords(kZone, {envelope("reply")}, {});
  writer.modifyRecords(kZone, {}, {"call"});
  same(zone / "deleted.log");
  fs::remove(root_ / zone / "records" / DirCloudLayout::hexOf("call"));
  (void)reader.pushesAfter(before);  // the watch's look counts the folder afresh
  EXPECT_EQ(std::vector<std::string>{"seq"}, repaired);
  const Fetched expired = fetch(reader, called.token);
  ASSERT_TRUE(expired.error);
  EXPECT_EQ(CloudDatabaseCode::changeTokenExpired, expired.error->code());
  const Fetched afresh = fetchAll(reader);
  ASSERT_FALSE(afresh.error) << afresh.error->what();
  EXPECT_EQ(std::vector<std::string>{}, afresh.changed);

  same(zone / "records" / DirCloudLayout::hexOf("reply"));
  const Fetched arrived = fetch(reader, afresh.token);
  ASSERT_FALSE(arrived.error) << arrived.error->what();
  EXPECT_EQ(std::vector<std::string>{"reply"}, arrived.changed);
  EXPECT_TRUE(fetch(reader, arrived.token).changed.empty());
  EXPECT_EQ(std::vector<std::string>{"seq"}, repaired);
}

// A sync program puts back an older copy of the deletion log, three
// deletions back: a reader that had not read them would keep those records
// live. The store that read them notices the log went back, as it notices
// a counter gone back: the zone starts a new incarnation, said once, so
// every older token expires once and each reader fetches the zone afresh,
// where the deleted records are not.
TEST_F(DirCloudStoreTest, ADeletionLogPutBackOlderExpiresEveryTokenOnce) {
  std::vector<std::string> repaired;
  DirCloudStore reader(root_, DirCloudStore::Options{.repaired = [&](const DirCloudStore::Repaired& mended) {
                         repaired.push_back(mended.file);
                       }});
  DirCloudStore lagging(root_);
  db_.modifyRecords(kZone, {envelope("a"), envelope("b"), envelope("c"), envelope("d"), envelope("e")}, {});
  const Fetched seen = fetchAll(reader);
  const Fetched lagged = fetchAll(lagging);
  ASSERT_EQ(5u, seen.changed.size());
  const fs::path log = root_ / "zones" / DirCloudLayout::hexOf(kZone) / "deleted.log";
  db_.modifyRecords(kZone, {}, {"a"});
  const std::string older = readWhole(log);
  db_.modifyRecords(kZone, {}, {"b", "c", "d"});
  const Fetched deleted = fetch(reader, seen.token);
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "d"}), deleted.deleted);

  writeFile(root_ / "older.log", older);
  fs::rename(root_ / "older.log", log);
  const Fetched expired = fetch(reader, deleted.token);
  ASSERT_TRUE(expired.error);
  EXPECT_EQ(CloudDatabaseCode::changeTokenExpired, expired.error->code());
  const std::string file = "zones/" + DirCloudLayout::hexOf(kZone) + "/deleted.log";
  EXPECT_EQ(std::vector<std::string>{file}, repaired);
  // The reader that had not read the deletions learns them too: its token
  // expires, and the zone fetched afresh holds only what is live.
  const Fetched behind = fetch(lagging, lagged.token);
  ASSERT_TRUE(behind.error);
  EXPECT_EQ(CloudDatabaseCode::changeTokenExpired, behind.error->code());
  EXPECT_EQ(std::vector<std::string>{"e"}, fetchAll(lagging).changed);
  EXPECT_EQ(std::vector<std::string>{"e"}, fetchAll(reader).changed);
  EXPECT_FALSE(fetch(reader, fetchAll(reader).token).error);
  EXPECT_EQ(std::vector<std::string>{file}, repaired);  // once
}

TEST_F(DirCloudStoreTest, FetchesInBatchesAndAnswersFromAToken) {
  std::vector<CloudDatabaseRecord> records;
  for (int i = 0; i < 150; ++i) {
    records.push_back(envelope("r" + std::to_string(i)));
  }
  db_.modifyRecords(kZone, records, {"r0"});

  const Fetched first = fetch(db_);
  EXPECT_EQ(DirCloudStore::kChangesPerFetch, first.changed.size());
  EXPECT_TRUE(first.more);
  EXPECT_EQ("r1", first.changed.front());  // r0's write was deleted and is reported as gone, later
  const Fetched second = fetch(db_, first.token);
  EXPECT_FALSE(second.more);
  EXPECT_EQ(49u, second.changed.size());
  EXPECT_EQ(std::vector<std::string>{"r0"}, second.deleted);
  EXPECT_EQ("r149", second.changed.back());
  EXPECT_EQ(151u, second.token->seq);

  const Fetched none = fetch(db_, second.token);
  EXPECT_TRUE(none.changed.empty() && none.deleted.empty() && !none.more);
  EXPECT_EQ(second.token, none.token);
  EXPECT_EQ(second.token, CloudChangeToken::parse(second.token->text()));
}

TEST_F(DirCloudStoreTest, ATokenOfAnotherIncarnationHasExpired) {
  db_.modifyRecords(kZone, {envelope("a")}, {});
  const auto token = fetch(db_).token;
  const CloudChangeToken kStale[] = {
      {"another-epoch", token->seq}, {token->epoch, token->seq + 1},  // a position the zone never reached
  };
  for (const auto& stale : kStale) {
    SCOPED_TRACE(stale.text());
    const auto error = fetch(db_, stale).error;
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(CloudDatabaseCode::changeTokenExpired, error->code());
    EXPECT_STREQ("the change token has expired", error->what());
  }
  // The directory wiped and the zone made anew: old tokens expire.
  fs::remove_all(root_);
  db_.saveZone(kZone);
  EXPECT_EQ(CloudDatabaseCode::changeTokenExpired, fetch(db_, token).error->code());
}

TEST_F(DirCloudStoreTest, ALostCounterIsRebuiltWithoutReusingANumber) {
  db_.modifyRecords(kZone, {envelope("a"), envelope("b")}, {"a"});
  const auto token = fetch(db_).token;
  EXPECT_EQ(3u, token->seq);
  const std::string kDamage[] = {"", "not a number\n"};
  for (const auto& damage : kDamage) {
    SCOPED_TRACE(damage);
    writeFile(root_ / "seq", damage);
    EXPECT_EQ(3u, db_.currentSequence());
  }
  fs::remove(root_ / "seq");
  db_.modifyRecords(kZone, {envelope("c")}, {});
  // Counted afresh, the zone is a new incarnation: the token from before
  // expires, and a fetch from nothing has every write.
  const auto expired = fetch(db_, token).error;
  ASSERT_TRUE(expired);
  EXPECT_EQ(CloudDatabaseCode::changeTokenExpired, expired->code());
  const Fetched after = fetch(db_);
  EXPECT_EQ((std::vector<std::string>{"b", "c"}), after.changed);
  EXPECT_EQ(4u, after.token->seq);
}

TEST_F(DirCloudStoreTest, ATornDeletionLineIsSkippedAndClosedOff) {
  db_.modifyRecords(kZone, {envelope("a"), envelope("b"), envelope("c")}, {"a", "b", "c"});
  const fs::path log = root_ / "zones/76656c6c61636f7274/deleted.log";
  const std::string whole = readWhole(log);
  ASSERT_EQ("4 61\n5 62\n6 63\n", whole);
  for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    writeFile(log, whole.substr(0, cut));
    std::vector<std::string> complete;
    for (std::size_t line = 0; line < 3; ++line) {
      if (cut >= (line + 1) * 5) {
        complete.push_back(std::string(1, static_cast<char>('a' + line)));
      }
    }
    EXPECT_EQ(complete, fetch(db_).deleted);
  }
  writeFile(log, whole.substr(0, 7));  // "4 61\n5 "
  db_.modifyRecords(kZone, {envelope("d")}, {"d"});
  EXPECT_EQ("4 61\n5 \n8 64\n", readWhole(log));
  EXPECT_EQ((std::vector<std::string>{"a", "d"}), fetch(db_).deleted);
}

// A drive taken away as a call begins or in its middle, at either of the
// call's looks at the folder, fails the call as one that found the folder not
// there, not with the error of what it was doing when the folder went, and
// nothing is made in its place.
TEST_F(DirCloudStoreTest, AFolderTakenAwayInTheMiddleOfACallFailsItAsNotThere) {
  const fs::path moved = temp_.path() / "moved";
  for (int goesAt = 1; goesAt <= 2; ++goesAt) {
    SCOPED_TRACE(goesAt);
    int asked = 0;
    DirCloudStore taken(root_, DirCloudStore::Options{.mountPoint = [&] {
                          if (++asked == goesAt) {
                            fs::rename(root_, moved);
                          }
                          return false;
                        }});
    EXPECT_EQ("the cloud folder " + root_.string() + platform::DirCloudFolder::kNotThereTail,
              sentenceOf<CloudDatabaseError>(CloudDatabaseCode::networkUnavailable,
                                             [&] { taken.modifyRecords(kZone, {envelope("a")}, {}); }));
    EXPECT_GE(asked, goesAt);
    EXPECT_FALSE(fs::exists(root_));
    fs::rename(moved, root_);
  }
}

TEST_F(DirCloudStoreTest, DeletesOnlyWhatIsThereAndNumbersEachDeletionOnce) {
  db_.modifyRecords(kZone, {envelope("a")}, {});
  const auto result = db_.modifyRecords(kZone, {envelope("b")}, {"a", "a", "missing", "b", ""});
  for (const auto& failure : result.deleted) {
    EXPECT_FALSE(failure.has_value());
  }
  EXPECT_EQ(4u, db_.currentSequence());  // a, b, a deleted, b deleted
  const Fetched seen = fetch(db_);
  EXPECT_TRUE(seen.changed.empty());
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), seen.deleted);
}

TEST_F(DirCloudStoreTest, SubscriptionsAreSavedReplacedAndRefusedLikeTheCloudDoes) {
  const CloudQuerySubscription one{"one",
                                   "Envelope",
                                   {{"to", {"mac"}}, {"kind", {"call"}}},
                                   true,
                                   false,
                                   kZone,
                                   CloudNotificationInfo{true, std::nullopt, std::nullopt, std::nullopt}};
  CloudQuerySubscription two = one;
  two.id = "two";
  two.predicate = {{"to", {"phone"}}, {"kind", {"notify", "nudge"}}};
  two.notification = CloudNotificationInfo{true, "Hi", "cat", "default"};
  db_.saveSubscription(one);
  db_.saveSubscription(two);
  EXPECT_EQ(one, db_.fetchSubscription("one"));
  EXPECT_EQ(two, db_.fetchSubscription("two"));

  CloudQuerySubscription copy = one;
  copy.id = "copy";
  EXPECT_EQ(
      "the subscription one already holds that query",
      sentenceOf<CloudDatabaseError>(CloudDatabaseCode::serverRejectedRequest, [&] { db_.saveSubscription(copy); }));

  db_.deleteSubscription("one");
  const std::function<void()> kMissing[] = {[&] { (void)db_.fetchSubscription("one"); },
                                            [&] { db_.deleteSubscription("one"); }};
  for (const auto& call : kMissing) {
    EXPECT_EQ("there is no subscription one",
              sentenceOf<CloudDatabaseError>(CloudDatabaseCode::unknownItem, [&] { call(); }));
  }
  db_.saveSubscription(copy);  // the query is free again
}

// The folder's own files are written by others too. What stands at them
// is mended once, by the first call that meets it, and told once; no call
// fails for it, and no number is handed out twice.
class FolderFilesTest : public DirCloudStoreTest {
 protected:
  fs::path zone() const { return root_ / "zones/76656c6c61636f7274"; }
  fs::path log() const { return zone() / "deleted.log"; }
  // store is a store that tells what it mended.
  DirCloudStore& store() { return told_; }
  std::vector<DirCloudStore::Repaired> mended_;
  DirCloudStore told_{
      root_, DirCloudStore::Options{.repaired = [this](const DirCloudStore::Repaired& r) { mended_.push_back(r); }}};
};

// A counter at its end is never wrapped: a write that would pass it fails
// in the store's own words, as does a change fetch (nothing it finds
// could be answered), and nothing in the folder is set aside.
TEST_F(FolderFilesTest, ACounterAtItsEndRefusesWritesInsteadOfWrapping) {
  const auto kAtEnd = static_cast<CloudDatabaseCode>(25);  // quotaExceeded
  const std::string kSentence =
      "the cloud folder's counter has reached its end, so nothing more can be written there; remove the file seq "
      "from the cloud folder to have it counted afresh";
  const std::string kEnd = "18446744073709551615\n";
  db_.modifyRecords(kZone, {envelope("card")}, {});
  writeFile(root_ / "seq", kEnd);
  const std::function<void()> kWrites[] = {
      [&] { (void)db_.modifyRecords(kZone, {envelope("more")}, {}); },
      [&] { (void)db_.modifyRecords(kZone, {}, {"card"}); },
  };
  for (const auto& write : kWrites) {
    EXPECT_EQ(kSentence, sentenceOf<CloudDatabaseError>(kAtEnd, write));
    EXPECT_EQ(kEnd, readWhole(root_ / "seq"));
  }
  const Fetched fetched = fetch(db_);
  ASSERT_TRUE(fetched.error);
  EXPECT_EQ(kAtEnd, fetched.error->code());
  EXPECT_EQ(kSentence, fetched.error->what());
  EXPECT_TRUE(fs::exists(zone() / "records/63617264"));  // nothing set aside
  // Counted afresh once the person removes it, from what the folder holds.
  fs::remove(root_ / "seq");
  EXPECT_NO_THROW(db_.modifyRecords(kZone, {envelope("again")}, {}));
  EXPECT_EQ((std::vector<std::string>{"card", "again"}), fetchAll(db_).changed);

  // The last number, 2^63 - 1, is taken, and then no more: the counter
  // never reaches 2^63.
  const std::string kLast = "9223372036854775807\n";
  writeFile(root_ / "seq", "9223372036854775806\n");
  EXPECT_FALSE(db_.modifyRecords(kZone, {envelope("last")}, {}).saved.front().has_value());
  EXPECT_EQ(kLast, readWhole(root_ / "seq"));
  EXPECT_EQ(kSentence, sentenceOf<CloudDatabaseError>(kAtEnd, kWrites[0]));
  EXPECT_EQ(kLast, readWhole(root_ / "seq"));
  const Fetched atLast = fetch(db_);
  ASSERT_TRUE(atLast.error);
  EXPECT_EQ(kSentence, atLast.error->what());
}

// A counter that holds no number is counted afresh once, under the lock,
// and written back: later calls neither count again nor read the records.
TEST_F(FolderFilesTest, ADamagedCounterIsCountedAfreshOnceAndToldOnce) {
  std::vector<CloudDatabaseRecord> big;
  for (int i = 0; i < 6; ++i) {
    big.push_back(envelope("big-" + std::to_string(i), std::string(100000, 'b')));
  }
  db_.modifyRecords(kZone, big, {"big-5"});
  const auto token = fetchAll(store()).token;
  writeFile(root_ / "seq", "junk\n");
  DirCloudStore fresh(root_, DirCloudStore::Options{.repaired = [this](const auto& r) { mended_.push_back(r); }});
  const Fetched first = fetchAll(fresh);
  ASSERT_FALSE(first.error) << first.error->what();
  EXPECT_EQ(5u, first.changed.size());
  EXPECT_EQ("7\n", readWhole(root_ / "seq"));
  ASSERT_EQ(1u, mended_.size());
  EXPECT_EQ("seq", mended_.front().file);
  EXPECT_FALSE(mended_.front().setAside);
  EXPECT_EQ(
      "it holds no number; the folder's counter was counted afresh from the records and deletions, at 7; every zone "
      "starts a new incarnation, so older change tokens expire once",
      mended_.front().sentence);
  EXPECT_EQ(CloudDatabaseCode::changeTokenExpired, fetchAll(fresh, token).error->code());
  const std::uint64_t before = readBytes();
  for (int pass = 0; pass < 3; ++pass) {
    EXPECT_FALSE(fetchAll(fresh, first.token).error);
    EXPECT_EQ(7u, fresh.currentSequence());
  }
  EXPECT_LT(readBytes() - before, 10000u);  // no record read again
  EXPECT_EQ(1u, mended_.size());
}

TEST_F(FolderFilesTest, WhatIsNoPlainFileAtTheCounterOrTheLogIsSetAsideAndStartedAfresh) {
  const struct {
    const char* what;
    const char* file;
    std::function<void(const fs::path&)> plant;
  } kCases[] = {
      {"a fifo at the counter", "seq", [](const fs::path& at) { ::mkfifo(at.c_str(), 0600); }},
      {"a folder at the counter", "seq", [](const fs::path& at) { fs::create_directory(at); }},
      {"a link at the counter", "seq", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }},
      {"a fifo at the log", "zones/76656c6c61636f7274/deleted.log",
       [](const fs::path& at) { ::mkfifo(at.c_str(), 0600); }},
      {"a folder at the log", "zones/76656c6c61636f7274/deleted.log",
       [](const fs::path& at) { fs::create_directory(at); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_);
    db_.saveZone(kZone);
    db_.modifyRecords(kZone, {envelope("a")}, {});
    const auto early = fetchAll(db_).token;  // at 1
    db_.modifyRecords(kZone, {envelope("b"), envelope("c")}, {"a"});
    const auto token = fetchAll(db_).token;  // at 4
    const fs::path at = root_ / c.file;
    fs::remove(at);
    c.plant(at);
    mended_.clear();
    // Each call mends it, whichever meets it first; the fetch runs on a
    // thread of its own so that one waiting on a fifo fails the test.
    auto done = std::async(std::launch::async, [&] { return fetchAll(store()); });
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the fetch waits on a fifo";
      ::close(::open(at.c_str(), O_WRONLY | O_NONBLOCK));
    }
    const Fetched whole = done.get();
    ASSERT_FALSE(whole.error) << whole.error->what();
    EXPECT_EQ((std::vector<std::string>{"b", "c"}), whole.changed);
    ASSERT_EQ(1u, mended_.size());
    EXPECT_EQ(c.file, mended_.front().file);
    EXPECT_TRUE(mended_.front().setAside);
    EXPECT_EQ(std::string::npos, mended_.front().sentence.find(root_.string()));
    EXPECT_NE(fs::file_type::not_found, fs::symlink_status(root_ / (std::string(c.file) + "~")).type());
    EXPECT_EQ(fs::file_type::regular, fs::symlink_status(at).type());
    // The counter goes on from where it was. A log started afresh lets
    // older tokens expire, once, and the token at the counter still works;
    // a counter counted afresh is a new incarnation, so every token from
    // before expires.
    db_.modifyRecords(kZone, {}, {"b"});
    EXPECT_EQ(5u, db_.currentSequence());
    const bool counter = std::string(c.file) == "seq";
    const Fetched after = fetchAll(store(), token);
    if (counter) {
      ASSERT_TRUE(after.error);
      EXPECT_EQ(CloudDatabaseCode::changeTokenExpired, after.error->code());
    } else {
      ASSERT_FALSE(after.error) << after.error->what();
      EXPECT_EQ(std::vector<std::string>{"b"}, after.deleted);
    }
    const Fetched older = fetchAll(store(), early);
    ASSERT_TRUE(older.error);
    EXPECT_EQ(CloudDatabaseCode::changeTokenExpired, older.error->code());
    EXPECT_FALSE(fetchAll(store(), fetchAll(store()).token).error);
    EXPECT_EQ(1u, mended_.size());
  }
}

// With the counter and the deletion log both gone, the numbers of the last
// deletions are lost and may be handed out again: no token from before
// may then miss a write that takes one of them.
TEST_F(FolderFilesTest, ATokenFromBeforeTheCounterAndTheLogWereLostMissesNoWrite) {
  db_.modifyRecords(kZone, {envelope("a"), envelope("b")}, {});
  db_.modifyRecords(kZone, {}, {"b"});
  const auto token = fetchAll(db_).token;  // at 3
  for (const fs::path& at : {root_ / "seq", log()}) {
    fs::remove(at);
    ASSERT_EQ(0, ::mkfifo(at.c_str(), 0600));
  }
  ASSERT_FALSE(fetchAll(store()).error);
  db_.modifyRecords(kZone, {envelope("c"), envelope("d")}, {});  // numbered 2 and 3 again
  const Fetched after = fetchAll(store(), token);
  if (!after.error) {
    EXPECT_EQ((std::vector<std::string>{"c", "d"}), after.changed);
  } else {
    EXPECT_EQ(CloudDatabaseCode::changeTokenExpired, after.error->code());
    EXPECT_EQ((std::vector<std::string>{"a", "c", "d"}), fetchAll(store()).changed);
  }
}

// With the counter lost, the numbers of the last deletions are known only
// from the deletion logs, which cannot vouch for them: one removed,
// emptied or torn, of any zone, says nothing, and one a sync program
// restored from an older copy looks whole. A counter turned back (an
// older copy restored, a deletion numbered past it) hands out the same
// numbers again unless it is counted afresh first; restored together with
// an older log, only the zone's mark still tells of the numbers its last
// deletions took. Either way no token from before may miss a write: each
// is counted afresh once, and every zone starts a new incarnation, so
// every token from before expires once. Numbers another zone took and
// lost with its log may be handed out again here, past this zone's token.
TEST_F(FolderFilesTest, ATokenFromBeforeALostOrTurnedBackCounterMissesNoWrite) {
  const std::string kOther = "other";
  const fs::path otherLog = root_ / "zones/6f74686572/deleted.log";
  std::string olderLog;      // a copy of the log from three deletions before the last
  std::string olderCounter;  // a copy of the counter from then
  // restore puts back the counter `back` numbers before 21 and a log without the lines past it.
  const auto restore = [&](const fs::path& at, std::uint64_t back) {
    std::istringstream lines(readWhole(at));
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
      if (std::stoull(line.substr(0, line.find(' '))) <= 21 - back) {
        kept += line + "\n";
      }
    }
    writeFile(at, kept);
    writeFile(root_ / "seq", std::to_string(21 - back) + "\n");
  };
  const struct {
    const char* what;
    std::function<void()> lose;
    bool expires = true;  // the token expires; else it sees every write after
  } kCases[] = {
      {"the counter and the log removed", [&] { fs::remove(root_ / "seq"), fs::remove(log()); }},
      {"the counter removed and the log emptied", [&] { fs::remove(root_ / "seq"), writeFile(log(), ""); }},
      {"the counter junk and the log emptied", [&] { writeFile(root_ / "seq", "junk\n"), writeFile(log(), ""); }},
      {"the counter junk and the log's end junk",
       [&] { writeFile(root_ / "seq", "x"), writeFile(log(), "9 61\nx\n"); }},
      {"the counter and another zone's log removed", [&] { fs::remove(root_ / "seq"), fs::remove(otherLog); }},
      {"the counter removed, every log whole", [&] { fs::remove(root_ / "seq"); }},
      {"the counter removed, an older whole log", [&] { fs::remove(root_ / "seq"), writeFile(log(), olderLog); }},
      {"the counter one back", [&] { writeFile(root_ / "seq", "20\n"); }},
      {"an older counter, three back, the log whole", [&] { writeFile(root_ / "seq", olderCounter); }},
      {"the counter three back by a rename",
       [&] {
         writeFile(root_ / "seq.restored", "18\n");
         fs::rename(root_ / "seq.restored", root_ / "seq");
       }},
      {"the counter and the log restored together, one back", [&] { restore(log(), 1); }},
      {"the counter and the log restored together, three back",
       [&] { writeFile(root_ / "seq", olderCounter), writeFile(log(), olderLog); }},
      {"the counter and the log restored together, five back", [&] { restore(log(), 5); }},
      {"the counter and another zone's log restored together, two back", [&] { restore(otherLog, 2); }, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_);
    db_.saveZone(kZone);
    db_.saveZone(kOther);
    std::vector<CloudDatabaseRecord> first;
    std::vector<std::string> gone;
    for (int i = 0; i < 10; ++i) {
      first.push_back(envelope("a" + std::to_string(i)));
      gone.push_back(i < 9 ? "a" + std::to_string(i) : "");
    }
    gone.pop_back();
    const std::vector<std::string> goneFirst(gone.begin(), gone.end() - 3);
    const std::vector<std::string> goneLast(gone.end() - 3, gone.end());
    // The zone whose log is lost took the last numbers.
    const bool otherLast = std::string(c.what).find("another") != std::string::npos;
    if (otherLast) {
      db_.modifyRecords(kZone, first, {});
      db_.modifyRecords(kZone, {}, gone);
    }
    db_.modifyRecords(kOther, {envelope("o")}, {});
    db_.modifyRecords(kOther, {}, {"o"});
    if (!otherLast) {
      db_.modifyRecords(kZone, first, {});
      db_.modifyRecords(kZone, {}, goneFirst);
      olderLog = readWhole(log());
      olderCounter = readWhole(root_ / "seq");
      ASSERT_EQ("18\n", olderCounter);
      db_.modifyRecords(kZone, {}, goneLast);
    }
    const auto token = fetchAll(store()).token;
    ASSERT_EQ(otherLast ? 19u : 21u, token->seq);  // the zone's own last number
    c.lose();
    mended_.clear();
    // Another writer puts 25 records after the loss.
    std::vector<CloudDatabaseRecord> later;
    std::vector<std::string> names;
    for (int i = 0; i < 25; ++i) {
      later.push_back(envelope("b" + std::to_string(i)));
      names.push_back(later.back().name);
    }
    std::vector<DirCloudStore::Repaired> writerMended;
    DirCloudStore writer(root_, DirCloudStore::Options{.origin = "another writer",
                                                       .repaired = [&](const auto& r) { writerMended.push_back(r); }});
    writer.modifyRecords(kZone, later, {});
    const Fetched after = fetchAll(store(), token);
    if (!c.expires) {
      ASSERT_FALSE(after.error) << after.error->what();
      EXPECT_EQ(names, after.changed) << "reported " << after.changed.size() << " of the 25 records";
      EXPECT_TRUE(writerMended.empty());
      continue;
    }
    ASSERT_TRUE(after.error) << "reported " << after.changed.size() << " of the 25 records";
    EXPECT_EQ(CloudDatabaseCode::changeTokenExpired, after.error->code());
    Fetched whole = fetchAll(store());
    ASSERT_FALSE(whole.error) << whole.error->what();
    whole.changed.erase(whole.changed.begin());  // a9
    EXPECT_EQ(names, whole.changed) << "reported " << whole.changed.size() << " of the 25 records";
    ASSERT_EQ(1u, writerMended.size());
    EXPECT_EQ("seq", writerMended.front().file);
    EXPECT_TRUE(mended_.empty());
    EXPECT_FALSE(fetchAll(store(), whole.token).error);
  }
}

// A counter turned back below the newest records (a sync program restored
// an older copy) is met by whichever call comes first: a new reader, the
// push watch or a writer. Each counts the folder afresh once, told once,
// and sets none of those records aside; every zone starts a new
// incarnation, and a reader from before sees every write after.
TEST_F(FolderFilesTest, RecordsPastATurnedBackCounterAreCountedNeverSetAside) {
  const struct {
    const char* what;
    const char* counter;
    const char* meets;  // "reader", "watch" or "writer"
  } kCases[] = {
      {"one back, a new reader first", "5\n", "reader"}, {"three back, a new reader first", "3\n", "reader"},
      {"one back, the watch first", "5\n", "watch"},     {"three back, the watch first", "3\n", "watch"},
      {"three back, a writer first", "3\n", "writer"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_);
    db_.saveZone(kZone);
    const CloudQuerySubscription kCalls{
        "calls", "Envelope", {{"to", {"mac"}}}, true, false, kZone, CloudNotificationInfo{true, {}, {}, {}}};
    db_.saveSubscription(kCalls);
    std::vector<std::string> six;
    for (int i = 0; i < 6; ++i) {
      six.push_back("r" + std::to_string(i));
      db_.modifyRecords(kZone, {envelope(six.back())}, {});
    }
    const auto token = fetchAll(db_).token;
    ASSERT_EQ(6u, token->seq);
    const DirCloudStore watch =
        DirCloudStore(root_, DirCloudStore::Options{.origin = "a watch",
                                                    .repaired = [this](const auto& r) { mended_.push_back(r); }})
            .apart();
    std::uint64_t cursor = watch.watchFrom();
    writeFile(root_ / "seq", c.counter);
    mended_.clear();
    std::vector<DirCloudStore::Skipped> skipped;
    DirCloudStore fresh(root_, DirCloudStore::Options{
                                   .skipped = [&](const auto& s) { skipped.insert(skipped.end(), s.begin(), s.end()); },
                                   .repaired = [this](const auto& r) { mended_.push_back(r); }});
    const std::string meets = c.meets;
    if (meets == "reader") {
      const Fetched first = fetchAll(fresh);
      ASSERT_FALSE(first.error) << first.error->what();
      EXPECT_EQ(six, first.changed);
    } else if (meets == "watch") {
      cursor = watch.pushesAfter(cursor).next;
    } else {
      DirCloudStore(root_, DirCloudStore::Options{.repaired = [this](const auto& r) { mended_.push_back(r); }})
          .modifyRecords(kZone, {envelope("w")}, {});
    }
    ASSERT_EQ(1u, mended_.size());
    EXPECT_EQ("seq", mended_.front().file);
    EXPECT_FALSE(mended_.front().setAside);
    EXPECT_EQ("it stood at " + std::string(c.counter, std::string(c.counter).size() - 1) +
                  " while a record or deletion is numbered past it, so it went back (a sync program may have "
                  "restored an older copy); the folder's counter was counted afresh from the records and deletions, "
                  "at 6; every zone starts a new incarnation, so older change tokens expire once",
              mended_.front().sentence);
    EXPECT_EQ(meets == "writer" ? 7u : 6u, fresh.currentSequence());
    // 25 writes after: a reader from before sees every one.
    std::vector<CloudDatabaseRecord> later;
    std::vector<std::string> names = meets == "writer" ? std::vector<std::string>{"w"} : std::vector<std::string>{};
    for (int i = 0; i < 25; ++i) {
      later.push_back(envelope("b" + std::to_string(i)));
      names.push_back(later.back().name);
    }
    DirCloudStore(root_, "another writer").modifyRecords(kZone, later, {});
    const Fetched after = fetchAll(db_, token);
    ASSERT_TRUE(after.error);
    EXPECT_EQ(CloudDatabaseCode::changeTokenExpired, after.error->code());
    Fetched whole = fetchAll(db_);
    ASSERT_FALSE(whole.error) << whole.error->what();
    std::vector<std::string> expected = six;
    expected.insert(expected.end(), names.begin(), names.end());
    EXPECT_EQ(expected, whole.changed);
    EXPECT_EQ(expected, fetchAll(fresh).changed);
    if (meets == "watch") {
      // The watch pushes each of them (and those past the counter again).
      std::set<std::string> pushed;
      for (const auto& push : watch.pushesAfter(cursor).pushes) {
        pushed.insert(push.recordName);
      }
      for (const auto& name : names) {
        EXPECT_EQ(1u, pushed.count(name)) << name;
      }
    }
    EXPECT_TRUE(skipped.empty());
    for (const auto& file : everyFile(zone() / "records")) {
      EXPECT_FALSE(file.ends_with("~")) << file;  // nothing set aside
    }
    EXPECT_EQ(1u, mended_.size());
  }
}

// A writer does not list a records folder that is as its store's last look
// left it; it still meets a counter turned back after that look, whatever
// changed: the counter alone (the numbers that look met answer), a record
// moved in past the counter (the folder's stamp moved), a record the store
// stamps rewritten in place past it (its own stamp moved), or a deletion
// numbered past it. The store's clock stands a day ahead, so every look's
// stamp of the folder is settled and trusted.
TEST_F(FolderFilesTest, AWriterThatRemembersTheFolderStillMeetsACounterTurnedBack) {
  const std::string r5 = zone() / "records" / "7235";  // the hex of "r5"
  const auto planted = [](std::uint64_t seq) { return DirCloudRecordFile::text(envelope("p"), seq, seq, "elsewhere"); };
  const struct {
    const char* what;
    std::function<void()> turnBack;
    std::uint64_t stood;    // the counter it meets
    std::uint64_t counted;  // the counter counted afresh
  } kCases[] = {
      {"the counter three back, no record changed", [&] { writeFile(root_ / "seq", "3\n"); }, 3, 6},
      {"a record moved in past the counter",
       [&] {
         writeFile(root_ / "planted", planted(9));
         fs::rename(root_ / "planted", zone() / "records" / "70");
       },
       6, 9},
      {"a record the store stamps rewritten in place past the counter",
       [&] {
         struct stat before {};
         ASSERT_EQ(0, ::stat(r5.c_str(), &before));
         writeFile(r5, planted(9));
         struct stat after {};
         ASSERT_EQ(0, ::stat(r5.c_str(), &after));
         ASSERT_EQ(before.st_ino, after.st_ino);
       },
       6, 9},
      {"a deletion numbered past the counter", [&] { std::ofstream(log(), std::ios::app) << "9 7278\n"; }, 6, 9},
  };
  service::FakeClock clock;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_);
    clock.setMillis(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch() + std::chrono::hours(24))
                        .count());
    DirCloudStore writer(
        root_, DirCloudStore::Options{.repaired = [this](const auto& r) { mended_.push_back(r); }, .clock = &clock});
    writer.saveZone(kZone);
    for (int i = 0; i < 6; ++i) {
      writer.modifyRecords(kZone, {envelope("r" + std::to_string(i))}, {});
    }
    const auto token = fetchAll(writer).token;  // the look the writer remembers
    ASSERT_EQ(6u, token->seq);
    writer.modifyRecords(kZone, {}, {"none"});  // nothing to number: a look that needs no listing
    c.turnBack();
    if (HasFatalFailure()) {
      return;
    }
    mended_.clear();
    writer.modifyRecords(kZone, {envelope("w")}, {});
    ASSERT_EQ(1u, mended_.size());
    EXPECT_EQ("seq", mended_.front().file);
    EXPECT_EQ("it stood at " + std::to_string(c.stood) +
                  " while a record or deletion is numbered past it, so it went back (a sync program may have "
                  "restored an older copy); the folder's counter was counted afresh from the records and deletions, "
                  "at " +
                  std::to_string(c.counted) +
                  "; every zone starts a new incarnation, so older change tokens expire once",
              mended_.front().sentence);
    EXPECT_EQ(c.counted + 1, writer.currentSequence());
    const Fetched after = fetchAll(writer, token);
    ASSERT_TRUE(after.error);
    EXPECT_EQ(CloudDatabaseCode::changeTokenExpired, after.error->code());
    const Fetched whole = fetchAll(writer);
    ASSERT_FALSE(whole.error) << whole.error->what();
    EXPECT_EQ("w", whole.changed.back());
    EXPECT_EQ(1u, mended_.size());
  }
}

// No single planted file brings the counter to its end: a recount leaves
// out a number no writer reaches (2^63 and past), the fetch sets such a
// record aside once, and the advice a counter at its end gives, followed,
// brings the store back. Below 2^63 a record is a writer's and is kept: a
// recount takes it below 2^62 and numbers it afresh after the count from
// there up. A zone's mark keeps the numbers its deletions took.
TEST_F(FolderFilesTest, ARecordPlantedAtTheCountersEndIsSetAsideAndNeverCounted) {
  const std::string kEnd = "18446744073709551615";
  const std::string kPlanted = "706c616e746564";  // "planted"
  const auto record = [](const std::string& seq) {
    return R"({"created":1,"fields":{},"origin":"x","seq":)" + seq + R"(,"type":"Envelope"})";
  };
  const struct {
    const char* what;
    std::function<void()> plant;
    bool atEnd;      // the counter stands at its end until seq is removed
    bool setsAside;  // a record is set aside
    std::uint64_t counted;
    bool live = false;         // the planted record is counted and reported
    std::uint64_t numbered{};  // the planted record's number then
  } kCases[] = {
      {"a record at the end, the counter removed",
       [&] { writeFile(zone() / "records" / kPlanted, record(kEnd)), fs::remove(root_ / "seq"); }, false, true, 3},
      {"a record at the end, the counter left at its end by an earlier count",
       [&] { writeFile(zone() / "records" / kPlanted, record(kEnd)), writeFile(root_ / "seq", kEnd + "\n"); }, true,
       true, 3},
      {"a deletion at the end, the counter removed",
       [&] { Files::appendLine(log(), kEnd + " 61\n"), fs::remove(root_ / "seq"); }, false, false,
       3},  // a log ending in a line no writer wrote names nothing, but the zone's mark keeps its numbers
      {"a record at 2^63, the counter removed",
       [&] { writeFile(zone() / "records" / kPlanted, record("9223372036854775808")), fs::remove(root_ / "seq"); },
       false, true, 3},
      {"a record at 2^63, the counter kept",
       [&] { writeFile(zone() / "records" / kPlanted, record("9223372036854775808")); }, false, true, 3},
      {"a record at 2^63 + 1, the counter removed",
       [&] { writeFile(zone() / "records" / kPlanted, record("9223372036854775809")), fs::remove(root_ / "seq"); },
       false, true, 3},
      {"a deletion at 2^63, the counter removed",
       [&] { Files::appendLine(log(), "9223372036854775808 61\n"), fs::remove(root_ / "seq"); }, false, false, 3},
      {"a record at 2^63 - 1, the counter removed",
       [&] { writeFile(zone() / "records" / kPlanted, record("9223372036854775807")), fs::remove(root_ / "seq"); },
       false, false, 4, true, 4},
      {"a record at 2^63 - 1, the counter kept",
       [&] { writeFile(zone() / "records" / kPlanted, record("9223372036854775807")); }, false, false, 4, true, 4},
      {"a record at 2^62, the counter kept",
       [&] { writeFile(zone() / "records" / kPlanted, record("4611686018427387904")); }, false, false, 4, true, 4},
      {"a record at 2^62 - 1, the counter removed",
       [&] { writeFile(zone() / "records" / kPlanted, record("4611686018427387903")), fs::remove(root_ / "seq"); },
       false, false, 4611686018427387903u, true, 4611686018427387903u},
      {"a deletion at 2^62 - 1, the counter removed",
       [&] { Files::appendLine(log(), "4611686018427387903 61\n"), fs::remove(root_ / "seq"); }, false, false,
       4611686018427387903u},
      {"a deletion at 2^62, the counter removed",
       [&] { Files::appendLine(log(), "4611686018427387904 61\n"), fs::remove(root_ / "seq"); }, false, false, 3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_);
    db_.saveZone(kZone);
    db_.modifyRecords(kZone, {envelope("a"), envelope("b")}, {"a"});  // 1 to 3
    c.plant();
    std::vector<DirCloudStore::Skipped> skipped;
    DirCloudStore fresh(root_, DirCloudStore::Options{.skipped = [&](const auto& s) {
                          skipped.insert(skipped.end(), s.begin(), s.end());
                        }});
    if (c.atEnd) {
      const Fetched stuck = fetchAll(fresh);
      ASSERT_TRUE(stuck.error);
      EXPECT_EQ(std::string(DirCloudCounter::kAtEnd), stuck.error->what());
      fs::remove(root_ / "seq");  // as the sentence advises
    }
    const Fetched whole = fetchAll(fresh);
    ASSERT_FALSE(whole.error) << whole.error->what();
    const std::vector<std::string> live =
        c.live ? std::vector<std::string>{"b", "planted"} : std::vector<std::string>{"b"};
    EXPECT_EQ(live, whole.changed);
    EXPECT_EQ(c.counted, fresh.currentSequence());
    if (c.live) {
      EXPECT_EQ(c.numbered, DirCloudRecordFile::outline(readWhole(zone() / "records" / kPlanted), "planted")->seq);
    }
    if (c.setsAside) {
      ASSERT_EQ(1u, skipped.size());
      EXPECT_EQ(DirCloudStore::Skipped::Kind::ahead, skipped.front().kind);
      EXPECT_EQ(kPlanted, skipped.front().file);
      EXPECT_TRUE(fs::exists(zone() / "records" / (kPlanted + "~")));
    } else {
      EXPECT_TRUE(skipped.empty());
    }
    db_.modifyRecords(kZone, {envelope("c")}, {});
    const Fetched after = fetchAll(fresh, whole.token);
    ASSERT_FALSE(after.error) << after.error->what();
    EXPECT_EQ(std::vector<std::string>{"c"}, after.changed);
    EXPECT_EQ(c.counted + 1, fresh.currentSequence());
    EXPECT_EQ(c.setsAside ? 1u : 0u, skipped.size());
  }
}

// What stands where the folder's own folders and files belong and is not
// of their kind is set aside once, told once in plain words, and made
// afresh: a zone whose folders or epoch went is made again by the next
// saveZone (as its owner readies it), a new incarnation.
TEST_F(FolderFilesTest, WhatIsNoFolderOrFileOfTheFoldersOwnIsSetAsideAndMadeAfresh) {
  const auto file = [](const fs::path& at) { writeFile(at, "x"); };
  const auto folder = [](const fs::path& at) { fs::create_directory(at); };
  const auto fifo = [](const fs::path& at) { ::mkfifo(at.c_str(), 0600); };
  const auto link = [](const fs::path& at) { fs::create_symlink("/dev/zero", at); };
  const std::string kZoneDir = "zones/76656c6c61636f7274";
  const struct {
    std::string file;
    std::function<void(const fs::path&)> plant;
    bool zoneGoes;
  } kCases[] = {
      {"zones", file, true},
      {"zones", link, true},
      {"zones", fifo, true},
      {kZoneDir, file, true},
      {kZoneDir, link, true},
      {kZoneDir, fifo, true},
      {kZoneDir + "/records", file, true},
      {kZoneDir + "/records", link, true},
      {kZoneDir + "/records", fifo, true},
      {kZoneDir + "/epoch", folder, true},
      {kZoneDir + "/epoch", link, true},
      {kZoneDir + "/epoch", fifo, true},
      {"lock", folder, false},
      {"lock", link, false},
      {"lock", fifo, false},
      {"subscriptions.json", folder, false},
      {"subscriptions.json", link, false},
      {"subscriptions.json", fifo, false},
  };
  const CloudQuerySubscription kSubscription{
      "one", "Envelope", {{"to", {"mac"}}}, true, false, kZone, CloudNotificationInfo{true, {}, {}, {}}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file + ", " + std::to_string(&c - kCases));
    fs::remove_all(root_);
    store().saveZone(kZone);
    store().saveSubscription(kSubscription);
    store().modifyRecords(kZone, {envelope("a")}, {});
    const auto token = fetchAll(store()).token;
    const fs::path at = root_ / c.file;
    fs::remove_all(at);
    c.plant(at);
    mended_.clear();
    // Each call meets it on a thread of its own, so that one waiting on a
    // fifo fails the test.
    auto met = std::async(std::launch::async, [&] {
      Fetched fetched = fetchAll(store());
      try {
        (void)store().fetchSubscription("one");
      } catch (const CloudDatabaseError&) {
      }
      return fetched;
    });
    if (met.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "a call waits on a fifo";
      ::close(::open(at.c_str(), O_WRONLY | O_NONBLOCK));
    }
    const Fetched first = met.get();
    if (c.zoneGoes) {
      ASSERT_TRUE(first.error);
      EXPECT_EQ(CloudDatabaseCode::zoneNotFound, first.error->code());
      EXPECT_EQ("the record zone vellacort has not been made", std::string(first.error->what()));
    } else {
      ASSERT_FALSE(first.error) << first.error->what();
    }
    ASSERT_EQ(1u, mended_.size());
    EXPECT_EQ(c.file, mended_.front().file);
    EXPECT_TRUE(mended_.front().setAside);
    EXPECT_EQ(std::string::npos, mended_.front().sentence.find(root_.string()));
    EXPECT_NE(fs::file_type::not_found, fs::symlink_status(root_ / (c.file + "~")).type());
    // Readied again, as the road readies a zone it lost: the zone is made
    // afresh, a new incarnation, and the store serves again.
    store().saveZone(kZone);
    store().saveSubscription(kSubscription);
    store().modifyRecords(kZone, {envelope("b")}, {});
    const Fetched after = fetchAll(store(), token);
    if (c.zoneGoes) {
      ASSERT_TRUE(after.error);
      EXPECT_EQ(CloudDatabaseCode::changeTokenExpired, after.error->code());
      const Fetched whole = fetchAll(store());
      ASSERT_FALSE(whole.error) << whole.error->what();
      // Records outlive a lost epoch; they went with a folder set aside.
      const bool kept = c.file.ends_with("epoch");
      const std::vector<std::string> expected =
          kept ? std::vector<std::string>{"a", "b"} : std::vector<std::string>{"b"};
      EXPECT_EQ(expected, whole.changed);
    } else {
      ASSERT_FALSE(after.error) << after.error->what();
      EXPECT_EQ(std::vector<std::string>{"b"}, after.changed);
    }
    EXPECT_EQ("one", store().fetchSubscription("one").id);
    EXPECT_EQ(1u, mended_.size());
  }
}

// A new folder is no loss: its first zone and first writes take no new
// incarnation, and a token from the first fetch goes on working.
TEST_F(FolderFilesTest, ANewFolderKeepsItsFirstIncarnation) {
  fs::remove_all(root_);
  store().saveZone(kZone);
  // The epoch's first line names the incarnation; its second, the zone's mark, moves with each write.
  const auto incarnation = [&] {
    const std::string text = readWhole(zone() / "epoch");
    return text.substr(0, text.find('\n'));
  };
  const std::string epoch = incarnation();
  EXPECT_EQ(epoch + "\n0\n", readWhole(zone() / "epoch"));
  EXPECT_EQ("0\n", readWhole(root_ / "seq"));
  const auto token = fetchAll(store()).token;
  store().modifyRecords(kZone, {envelope("a")}, {});
  const Fetched after = fetchAll(store(), token);
  ASSERT_FALSE(after.error) << after.error->what();
  EXPECT_EQ(std::vector<std::string>{"a"}, after.changed);
  EXPECT_EQ(epoch + "\n1\n", readWhole(zone() / "epoch"));
  EXPECT_EQ(epoch, incarnation());
  EXPECT_TRUE(mended_.empty());
}

// A horizon planted past the counter would expire every token the store
// hands out: it is never taken, and dropped from the log at once.
TEST_F(FolderFilesTest, AHorizonPastTheCounterIsIgnoredAndDropped) {
  db_.modifyRecords(kZone, {envelope("a"), envelope("b")}, {"a"});
  const auto token = fetchAll(store()).token;
  db_.modifyRecords(kZone, {}, {"b"});
  Files::appendLine(log(), "18446744073709551615 horizon\n");
  const Fetched after = fetchAll(store(), token);
  ASSERT_FALSE(after.error) << after.error->what();
  EXPECT_EQ(std::vector<std::string>{"b"}, after.deleted);
  EXPECT_EQ(std::string::npos, readWhole(log()).find("18446744073709551615"));
  ASSERT_EQ(1u, mended_.size());
  EXPECT_EQ("zones/76656c6c61636f7274/deleted.log", mended_.front().file);
  EXPECT_FALSE(mended_.front().setAside);
  // And a new store object over the mended folder sees the same.
  DirCloudStore fresh(root_);
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), fetchAll(fresh).deleted);
  db_.modifyRecords(kZone, {envelope("c")}, {"c"});
  EXPECT_EQ(std::vector<std::string>{"c"}, fetchAll(fresh, after.token).deleted);
  EXPECT_EQ(1u, mended_.size());
}

// A link planted at any of the folder's own names, to a folder outside
// that looks just like the cloud folder's own, is never followed: every
// call of the store, and a recount of a lost counter, leaves everything
// outside unread and untouched, and the store goes on serving.
TEST_F(FolderFilesTest, ALinkAtAnyOwnNameNeverLeadsOutsideTheFolder) {
  const std::string kZoneDir = "zones/76656c6c61636f7274";
  const std::string kOther = "zones/616e797a6f6e65";  // "anyzone", another pair's
  // Where each link points, outside: a folder or file like the one it replaces.
  const struct {
    std::string file;
    std::string target;
  } kCases[] = {
      {"lock", "outside/file"},
      {"seq", "outside/file"},
      {"seq.tmp", "outside/file"},
      {"subscriptions.json", "outside/file"},
      {"subscriptions.json.tmp", "outside/file"},
      {"zones", "outside/zones"},
      {kZoneDir, "outside/zones/76656c6c61636f7274"},
      {kOther, "outside/zones/616e797a6f6e65"},
      {kZoneDir + "/epoch", "outside/zones/76656c6c61636f7274/epoch"},
      {kZoneDir + "/epoch.tmp", "outside/file"},
      {kZoneDir + "/deleted.log", "outside/zones/76656c6c61636f7274/deleted.log"},
      {kZoneDir + "/deleted.log.tmp", "outside/file"},
      {kZoneDir + "/records", "outside/zones/76656c6c61636f7274/records"},
      {kZoneDir + "/records/61", "outside/zones/76656c6c61636f7274/records/61"},
      {kZoneDir + "/records/6162", "outside/zones/76656c6c61636f7274/records/6162"},
      {kZoneDir + "/records/.incoming", "outside/file"},
  };
  const CloudQuerySubscription kSubscription{
      "one", "Envelope", {{"to", {"mac"}}}, true, true, kZone, CloudNotificationInfo{true, {}, {}, {}}};
  const fs::path outside = temp_.path() / "outside";
  for (const bool counterLost : {false, true}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.file + (counterLost ? ", the counter lost" : ""));
      fs::remove_all(root_);
      fs::remove_all(outside);
      store().saveZone(kZone);
      store().saveSubscription(kSubscription);
      store().modifyRecords(kZone, {envelope("a"), envelope("b")}, {"b"});
      const auto token = fetchAll(store()).token;
      // Outside stands a copy of the folder's zones, and another pair's zone.
      fs::create_directories(outside / "zones");
      fs::copy(root_ / "zones", outside / "zones", fs::copy_options::recursive);
      fs::copy(root_ / kZoneDir, outside / "zones/616e797a6f6e65", fs::copy_options::recursive);
      writeFile(outside / "zones/76656c6c61636f7274/records/6162", readWhole(root_ / kZoneDir / "records/61"));
      writeFile(outside / "file", "5\n");
      const fs::path at = root_ / c.file;
      fs::remove_all(at);
      fs::create_symlink(temp_.path() / c.target, at);
      if (counterLost) {
        fs::remove(root_ / "seq");
      }
      testing::OutsideWatch watch(outside);
      mended_.clear();
      const auto quietly = [](const std::function<void()>& call) {
        try {
          call();
        } catch (const CloudDatabaseError&) {
        }
      };
      // Every call the store has, some of them twice: the first may meet
      // the link, the second what was made in its place.
      for (int round = 0; round < 2; ++round) {
        quietly([&] { (void)store().currentSequence(); });
        quietly([&] { (void)store().pushesAfter(0); });
        quietly([&] { (void)fetchAll(store(), token); });
        quietly([&] { (void)store().fetchRecord(kZone, "a"); });
        quietly([&] { (void)store().fetchSubscription("one"); });
        quietly([&] { store().saveZone(kZone); });
        quietly([&] { store().saveSubscription(kSubscription); });
        quietly([&] { (void)store().modifyRecords(kZone, {envelope("c")}, {"a"}); });
        quietly([&] { (void)fetchAll(store()); });
        quietly([&] { (void)store().watchFrom(); });
      }
      // The store serves again, and the link itself is kept, set aside or
      // replaced, never written through.
      store().saveZone(kZone);
      store().modifyRecords(kZone, {envelope("d")}, {});
      const Fetched after = fetchAll(store());
      ASSERT_FALSE(after.error) << after.error->what();
      EXPECT_NE(after.changed.end(), std::find(after.changed.begin(), after.changed.end(), "d"));
      EXPECT_EQ("", watch.heard());
      EXPECT_TRUE(watch.unchanged());
    }
  }
}

// Damage that the set-aside met before takes a fresh name: what an earlier
// set-aside left (or anything already at "name~") is never replaced and
// never stands in the way.
TEST_F(FolderFilesTest, DamageThatComesAgainIsSetAsideUnderAFreshName) {
  const std::string kZoneDir = "zones/76656c6c61636f7274";
  const auto folderWithFile = [](const fs::path& at) {
    fs::create_directory(at);
    writeFile(at / "kept", "kept");
  };
  const auto fifo = [](const fs::path& at) { ::mkfifo(at.c_str(), 0600); };
  const auto file = [](const fs::path& at) { writeFile(at, "earlier"); };
  const auto emptyFolder = [](const fs::path& at) { fs::create_directory(at); };
  const struct {
    std::string file;
    std::function<void(const fs::path&)> plant;
    std::function<void(const fs::path&)> earlier;  // already at name~ beforehand
    bool zoneGoes;
  } kCases[] = {
      {"lock", folderWithFile, nullptr, false},
      {kZoneDir + "/epoch", folderWithFile, nullptr, true},
      {"subscriptions.json", folderWithFile, nullptr, false},
      {"zones", file, emptyFolder, true},
      {"zones", file, folderWithFile, true},
      {"lock", folderWithFile, fifo, false},
      {kZoneDir + "/epoch", fifo, file, true},
      {kZoneDir + "/records", file, fifo, true},
  };
  const CloudQuerySubscription kSubscription{
      "one", "Envelope", {{"to", {"mac"}}}, true, false, kZone, CloudNotificationInfo{true, {}, {}, {}}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file + ", " + std::to_string(&c - kCases));
    fs::remove_all(root_);
    const fs::path at = root_ / c.file;
    std::set<std::string> asides;
    for (int time = 0; time < 3; ++time) {
      store().saveZone(kZone);
      store().saveSubscription(kSubscription);
      store().modifyRecords(kZone, {envelope("a")}, {});
      if (time == 0 && c.earlier) {
        fs::path first = at;
        first += "~";
        c.earlier(first);
        asides.insert(first.filename().string());
      }
      fs::remove_all(at);
      c.plant(at);
      mended_.clear();
      auto met = std::async(std::launch::async, [&] {
        Fetched fetched = fetchAll(store());
        try {
          (void)store().fetchSubscription("one");
        } catch (const CloudDatabaseError&) {
        }
        return fetched;
      });
      if (met.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "a call waits on a fifo";
        ::close(::open(at.c_str(), O_WRONLY | O_NONBLOCK));
      }
      const Fetched first = met.get();
      if (!c.zoneGoes) {
        ASSERT_FALSE(first.error) << first.error->what();
      }
      ASSERT_EQ(1u, mended_.size());
      EXPECT_EQ(c.file, mended_.front().file);
      EXPECT_TRUE(mended_.front().setAside);
      // One more entry beside it, named from it, each time.
      std::set<std::string> now;
      for (const auto& entry : fs::directory_iterator(at.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(at.filename().string() + "~")) {
          now.insert(name);
        }
      }
      EXPECT_EQ(asides.size() + 1, now.size());
      EXPECT_TRUE(std::includes(now.begin(), now.end(), asides.begin(), asides.end()));
      asides = now;
      store().saveZone(kZone);
      store().saveSubscription(kSubscription);
      const Fetched after = fetchAll(store());
      ASSERT_FALSE(after.error) << after.error->what();
    }
    // What was set aside is still whole.
    for (const auto& name : asides) {
      const fs::path aside = at.parent_path() / name;
      if (fs::is_directory(aside) && fs::exists(aside / "kept")) {
        EXPECT_EQ("kept", readWhole(aside / "kept"));
      } else if (fs::is_regular_file(fs::symlink_status(aside))) {
        EXPECT_TRUE(readWhole(aside) == "earlier" || readWhole(aside) == "x" || readWhole(aside).empty())
            << readWhole(aside);
      }
    }
  }
}

// An own file too large to be one of the store's, and a folder at a name
// the store's writes pass through, are damage like any other: set aside,
// told once, and the store serves again (a zone that lost its epoch once
// it is readied again).
TEST_F(FolderFilesTest, AnOwnFileTooLargeOrATakenTemporaryNameIsSetAside) {
  const std::string kZoneDir = "zones/76656c6c61636f7274";
  const std::string kLarge((std::size_t{1} << 20) + 1, 'x');
  const auto large = [&](const fs::path& at) { writeFile(at, kLarge); };
  const auto folder = [](const fs::path& at) {
    fs::create_directory(at);
    writeFile(at / "kept", "kept");
  };
  const struct {
    std::string file;
    std::function<void(const fs::path&)> plant;
    const char* sentence;
  } kCases[] = {
      {kZoneDir + "/epoch", large,
       "it is larger than any file of its kind (1048576 bytes); it was set aside, and the zone is made afresh when "
       "it is next readied"},
      {"subscriptions.json", large,
       "it is larger than any file of its kind (1048576 bytes); it was set aside, and the subscriptions are saved "
       "afresh when they are next readied"},
      {"seq.tmp", folder, "it is a folder in the way of writes; it was set aside"},
      {"subscriptions.json.tmp", folder, "it is a folder in the way of writes; it was set aside"},
      {kZoneDir + "/epoch.tmp", folder, "it is a folder in the way of writes; it was set aside"},
      {kZoneDir + "/deleted.log.tmp", folder, "it is a folder in the way of writes; it was set aside"},
      {kZoneDir + "/records/.incoming", folder, "it is a folder in the way of writes; it was set aside"},
  };
  const CloudQuerySubscription kSubscription{
      "one", "Envelope", {{"to", {"mac"}}}, true, false, kZone, CloudNotificationInfo{true, {}, {}, {}}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    fs::remove_all(root_);
    store().saveZone(kZone);
    store().saveSubscription(kSubscription);
    store().modifyRecords(kZone, {envelope("a")}, {});
    const fs::path at = root_ / c.file;
    c.plant(at);
    mended_.clear();
    // Each call meets it: a write, the subscriptions, a fetch.
    try {
      (void)store().modifyRecords(kZone, {envelope("b")}, {"a"});
    } catch (const CloudDatabaseError&) {
    }
    try {
      (void)store().fetchSubscription("one");
    } catch (const CloudDatabaseError&) {
    }
    (void)fetchAll(store());
    ASSERT_EQ(1u, mended_.size());
    EXPECT_EQ(c.file, mended_.front().file);
    EXPECT_TRUE(mended_.front().setAside);
    EXPECT_EQ(c.sentence, mended_.front().sentence);
    fs::path aside = at;
    aside += "~";
    EXPECT_NE(fs::file_type::not_found, fs::symlink_status(aside).type());
    // Readied again, every call works.
    store().saveZone(kZone);
    store().saveSubscription(kSubscription);
    store().modifyRecords(kZone, {envelope("c")}, {"c"});
    const Fetched after = fetchAll(store());
    ASSERT_FALSE(after.error) << after.error->what();
    EXPECT_EQ("one", store().fetchSubscription("one").id);
    store().deleteSubscription("one");
    EXPECT_EQ(1u, mended_.size());
  }
}

// An own file the service may not read is set aside like any other
// damage; where it cannot be moved either, every call fails in plain words
// that name it. Permissions do not hold for root, so each case runs in a
// child that has become an ordinary user; the child's exit code is its
// verdict.
TEST_F(FolderFilesTest, AnOwnFileTheServiceMayNotReadIsSetAsideOrNamed) {
  constexpr uid_t kNobody = 65534;
  const std::string kZoneDir = "zones/76656c6c61636f7274";
  const std::string kUnreadable = "it may not be read by this service";
  const struct {
    std::string file;
    bool movable;  // the folder holding it may be written
  } kCases[] = {
      {"seq", true},
      {"lock", true},
      {"subscriptions.json", true},
      {kZoneDir + "/epoch", true},
      {kZoneDir + "/deleted.log", true},
      {"seq", false},
      {kZoneDir + "/epoch", false},
  };
  const CloudQuerySubscription kSubscription{
      "one", "Envelope", {{"to", {"mac"}}}, true, false, kZone, CloudNotificationInfo{true, {}, {}, {}}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file + (c.movable ? "" : ", in a folder that may not be written"));
    fs::remove_all(root_);
    store().saveZone(kZone);
    store().saveSubscription(kSubscription);
    store().modifyRecords(kZone, {envelope("a"), envelope("b")}, {"b"});
    const fs::path at = root_ / c.file;
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) {
      // An ordinary user owns the cloud folder and passes through the test's own.
      fs::permissions(temp_.path(), fs::perms::others_exec, fs::perm_options::add);
      for (fs::path up = temp_.path().parent_path(); up != up.root_path(); up = up.parent_path()) {
        if ((fs::status(up).permissions() & fs::perms::others_exec) == fs::perms::none) {
          GTEST_SKIP() << "run as root, and " << up << " may not be passed through by an ordinary user";
        }
      }
      for (const auto& entry : fs::recursive_directory_iterator(root_)) {
        ASSERT_EQ(0, ::lchown(entry.path().c_str(), kNobody, kNobody));
      }
      ASSERT_EQ(0, ::chown(root_.c_str(), kNobody, kNobody));
    }
    fs::permissions(at, fs::perms::none);
    if (!c.movable) {
      fs::permissions(at.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    }
    // verdict runs the calls and gives 0 when they went as they should.
    const auto verdict = [&]() -> int {
      std::vector<DirCloudStore::Repaired> told;
      DirCloudStore db(root_, DirCloudStore::Options{.repaired = [&](const auto& r) { told.push_back(r); }});
      const Fetched first = fetchAll(db);
      if (!c.movable) {
        const std::string expected = "the cloud folder's " + c.file +
                                     " may not be read by this service, and it could not be set aside; remove it "
                                     "from the cloud folder";
        const Fetched again = fetchAll(db);
        const auto named = [&](const std::optional<CloudDatabaseError>& error) {
          return error && error->code() == CloudDatabaseCode::damaged && error->what() == expected;
        };
        return named(first.error) && named(again.error) ? 0 : 11;
      }
      try {
        (void)db.fetchSubscription("one");
      } catch (const CloudDatabaseError&) {
      }
      if (told.empty() || told.front().file != c.file || !told.front().setAside ||
          !told.front().sentence.starts_with(kUnreadable)) {
        return 12;
      }
      db.saveZone(kZone);
      db.saveSubscription(kSubscription);
      db.modifyRecords(kZone, {envelope("c")}, {"a"});
      const Fetched after = fetchAll(db);
      return !after.error && !after.changed.empty() ? 0 : 13;
    };
    if (!asRoot) {
      EXPECT_EQ(0, verdict());
    } else {
      const pid_t child = ::fork();
      ASSERT_LE(0, child);
      if (child == 0) {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
          ::_exit(10);
        }
        int code = 14;
        try {
          code = verdict();
        } catch (...) {
        }
        ::_exit(code);
      }
      int status = 0;
      ASSERT_EQ(child, ::waitpid(child, &status, 0));
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(0, WEXITSTATUS(status));
    }
    fs::permissions(at.parent_path(), fs::perms::owner_all);
  }
}

// OpensOf hears every open, read and write of one file, whatever name it is
// reached by: the watch is on the file itself, not on a folder, so an open
// through a hard link elsewhere, or of a device or fifo, is heard too.
class OpensOf {
 public:
  explicit OpensOf(const fs::path& file) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_LE(0, fd_);
    EXPECT_LE(
        0, ::inotify_add_watch(fd_, file.c_str(), IN_OPEN | IN_ACCESS | IN_MODIFY | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE));
  }
  ~OpensOf() { ::close(fd_); }
  OpensOf(const OpensOf&) = delete;
  OpensOf& operator=(const OpensOf&) = delete;

  // opened is how many times the watched entry itself (not one in a
  // watched folder) was opened since the last look.
  int opened() {
    alignas(inotify_event) char buffer[4096];
    int out = 0;
    for (ssize_t got = 0; (got = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        out += (event->mask & IN_OPEN) != 0 && event->len == 0 ? 1 : 0;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return out;
  }

  // events gives the masks heard, nothing when nothing was.
  std::string events() {
    alignas(inotify_event) char buffer[4096];
    std::string out;
    for (ssize_t got = 0; (got = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        out += std::to_string(event->mask) + " ";
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return out;
  }

 private:
  int fd_;
};

// A hard link at one of the folder's own names is another name of a file
// that may lie anywhere on the same file system; a device or fifo there is
// no file at all. None of them is ever opened (a device's driver never
// hears of it, a fifo holds nothing up, the lock is never taken on a file
// outside and no line is appended to one): each is set aside unopened,
// told, and the store serves again.
TEST_F(FolderFilesTest, AHardLinkADeviceOrAFifoAtAnOwnNameIsSetAsideUnopened) {
  const std::string kZoneDir = "zones/76656c6c61636f7274";
  const std::string kNames[] = {
      "lock", "seq", "subscriptions.json", kZoneDir + "/epoch", kZoneDir + "/deleted.log", kZoneDir + "/records/61"};
  enum class Plant { hardLink, device, fifo };
  const struct {
    Plant plant;
    const char* what;
  } kPlants[] = {
      {Plant::hardLink, "a hard link to a file outside"}, {Plant::device, "a device"}, {Plant::fifo, "a fifo"}};
  // Reads as a counter, an epoch and a deletion log's horizon alike.
  const std::string kOutside = "5 horizon\n";
  const CloudQuerySubscription kSubscription{
      "one", "Envelope", {{"to", {"mac"}}}, true, true, kZone, CloudNotificationInfo{true, {}, {}, {}}};
  const fs::path outside = temp_.path() / "outside";
  std::string skipped;
  for (const auto& p : kPlants) {
    for (const auto& name : kNames) {
      SCOPED_TRACE(std::string(p.what) + " at " + name);
      fs::remove_all(root_);
      fs::remove_all(outside);
      store().saveZone(kZone);
      store().saveSubscription(kSubscription);
      store().modifyRecords(kZone, {envelope("a"), envelope("b")}, {"b"});
      const auto token = fetchAll(store()).token;
      fs::create_directories(outside);
      writeFile(outside / "file", kOutside);
      const fs::path at = root_ / name;
      fs::remove(at);
      switch (p.plant) {
        case Plant::hardLink:
          ASSERT_EQ(0, ::link((outside / "file").c_str(), at.c_str())) << std::strerror(errno);
          break;
        case Plant::device:
          // The null device's numbers: harmless should it be opened, and
          // the watch hears it if it is.
          if (::mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
            skipped = std::string("a device may not be made here: ") + std::strerror(errno);
            continue;
          }
          break;
        case Plant::fifo:
          ASSERT_EQ(0, ::mkfifo(at.c_str(), 0666));
          break;
      }
      const struct stat before = [&] {
        struct stat info {};
        ::stat((outside / "file").c_str(), &info);
        return info;
      }();
      OpensOf heard(p.plant == Plant::hardLink ? outside / "file" : at);
      mended_.clear();
      const auto quietly = [](const std::function<void()>& call) {
        try {
          call();
        } catch (const CloudDatabaseError&) {
        }
      };
      // Every call of the store, twice, on a thread of its own, so that one
      // waiting on the fifo fails the test rather than holding it.
      auto calls = std::async(std::launch::async, [&] {
        for (int round = 0; round < 2; ++round) {
          quietly([&] { (void)store().currentSequence(); });
          quietly([&] { (void)store().pushesAfter(0); });
          quietly([&] { (void)fetchAll(store(), token); });
          quietly([&] { (void)store().fetchRecord(kZone, "a"); });
          quietly([&] { (void)store().fetchSubscription("one"); });
          quietly([&] { store().saveZone(kZone); });
          quietly([&] { store().saveSubscription(kSubscription); });
          quietly([&] { (void)store().modifyRecords(kZone, {envelope("c")}, {"a"}); });
          quietly([&] { (void)fetchAll(store()); });
          quietly([&] { (void)store().watchFrom(); });
        }
      });
      if (calls.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "a call waits on a fifo";
        ::close(::open(at.c_str(), O_WRONLY | O_NONBLOCK));
      }
      calls.get();
      store().saveZone(kZone);
      store().modifyRecords(kZone, {envelope("d")}, {});
      const Fetched after = fetchAll(store());
      ASSERT_FALSE(after.error) << after.error->what();
      EXPECT_NE(after.changed.end(), std::find(after.changed.begin(), after.changed.end(), "d"));
      EXPECT_EQ("", heard.events());
      // Set aside under a name of its own, never written through.
      fs::path aside = at;
      aside += "~";
      EXPECT_NE(fs::file_type::not_found, fs::symlink_status(aside).type());
      if (p.plant == Plant::hardLink) {
        struct stat now {};
        ASSERT_EQ(0, ::stat((outside / "file").c_str(), &now));
        EXPECT_EQ(kOutside, readWhole(outside / "file"));
        EXPECT_EQ(before.st_mtim.tv_sec, now.st_mtim.tv_sec);
        EXPECT_EQ(before.st_mtim.tv_nsec, now.st_mtim.tv_nsec);
        EXPECT_EQ(before.st_mode, now.st_mode);
        if (!name.starts_with(kZoneDir + "/records/")) {
          const auto told = std::find_if(mended_.begin(), mended_.end(), [&](const auto& r) { return r.file == name; });
          ASSERT_NE(mended_.end(), told);
          EXPECT_TRUE(told->setAside);
          EXPECT_TRUE(told->sentence.starts_with("it is a hard link to another file; ")) << told->sentence;
        }
      }
    }
  }
  if (!skipped.empty()) {
    GTEST_SKIP() << skipped;
  }
}

// asOrdinaryUser runs `verdict` as a user that permissions hold for and
// gives its exit code: permissions do not hold for root, so as root the
// cloud folder is handed to an ordinary user and the verdict runs in a
// child that has become that user. Nothing, with the reason in `skip`,
// when an ordinary user could not reach the test's folder.
std::optional<int> asOrdinaryUser(const fs::path& temp, const fs::path& root, const std::function<int()>& verdict,
                                  std::string& skip) {
  constexpr uid_t kNobody = 65534;
  if (::geteuid() != 0) {
    return verdict();
  }
  fs::permissions(temp, fs::perms::others_exec, fs::perm_options::add);
  for (fs::path up = temp.parent_path(); up != up.root_path(); up = up.parent_path()) {
    if ((fs::status(up).permissions() & fs::perms::others_exec) == fs::perms::none) {
      skip = "run as root, and " + up.string() + " may not be passed through by an ordinary user";
      return std::nullopt;
    }
  }
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (::lchown(entry.path().c_str(), kNobody, kNobody) != 0) {
      return 15;
    }
  }
  if (::chown(root.c_str(), kNobody, kNobody) != 0) {
    return 15;
  }
  const pid_t child = ::fork();
  if (child < 0) {
    return 16;
  }
  if (child == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      ::_exit(10);
    }
    int code = 14;
    try {
      code = verdict();
    } catch (...) {
    }
    ::_exit(code);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
    return 17;
  }
  return WEXITSTATUS(status);
}

// A folder of the cloud folder's own that the service may not enter or
// read (its permissions changed, as a careless sync program or person may)
// is no damage: it may hold every record of a zone. Every call fails in
// words that name that folder and ask for access to be given back; nothing
// is set aside, made afresh or advised removed, and once access is back
// the store serves the records it held.
TEST_F(FolderFilesTest, AFolderTheServiceMayNotEnterOrReadIsNamedAndKept) {
  const std::string kZoneDir = "zones/76656c6c61636f7274";
  const std::string kAsk = " by this service; give the service's user access to it again";
  const struct {
    std::string folder;  // "" is the cloud folder itself
    fs::perms perms;
    std::string sentence;
  } kCases[] = {
      {"", fs::perms::none, "the cloud folder may not be entered" + kAsk},
      {"", fs::perms::owner_write | fs::perms::owner_exec, "the cloud folder may not be read" + kAsk},
      {"zones", fs::perms::none, "the cloud folder's zones may not be entered" + kAsk},
      {"zones", fs::perms::owner_read | fs::perms::owner_write, "the cloud folder's zones may not be entered" + kAsk},
      {kZoneDir, fs::perms::none, "the cloud folder's " + kZoneDir + " may not be entered" + kAsk},
      {kZoneDir, fs::perms::owner_write | fs::perms::owner_exec,
       "the cloud folder's " + kZoneDir + " may not be read" + kAsk},
      {kZoneDir + "/records", fs::perms::none, "the cloud folder's " + kZoneDir + "/records may not be entered" + kAsk},
      {kZoneDir + "/records", fs::perms::owner_write | fs::perms::owner_exec,
       "the cloud folder's " + kZoneDir + "/records may not be read" + kAsk},
  };
  const CloudQuerySubscription kSubscription{
      "one", "Envelope", {{"to", {"mac"}}}, true, false, kZone, CloudNotificationInfo{true, {}, {}, {}}};
  for (const auto& c : kCases) {
    SCOPED_TRACE((c.folder.empty() ? std::string("the cloud folder") : c.folder) + ", " + std::to_string(&c - kCases));
    fs::remove_all(root_);
    store().saveZone(kZone);
    store().saveSubscription(kSubscription);
    store().modifyRecords(kZone, {envelope("a"), envelope("card")}, {});
    const std::set<std::string> files = everyFile(root_);
    const fs::path closed = c.folder.empty() ? root_ : root_ / c.folder;
    // verdict runs every call with the folder closed, then opens it again
    // and fetches; 0 when all went as they should.
    const auto verdict = [&]() -> int {
      std::vector<DirCloudStore::Repaired> told;
      DirCloudStore db(root_, DirCloudStore::Options{.repaired = [&](const auto& r) { told.push_back(r); }});
      fs::permissions(closed, c.perms);
      const auto named = [&](const std::function<void()>& call) {
        try {
          call();
        } catch (const CloudDatabaseError& error) {
          return error.code() == CloudDatabaseCode::damaged && error.what() == c.sentence;
        }
        return false;
      };
      const std::function<void()> kCalls[] = {
          [&] {
            const Fetched fetched = fetchAll(db);
            if (fetched.error) {
              throw *fetched.error;
            }
          },
          [&] { (void)db.fetchRecord(kZone, "card"); },
          [&] { (void)db.modifyRecords(kZone, {envelope("b")}, {"a"}); },
          [&] { db.saveZone(kZone); },
          [&] { db.saveSubscription(kSubscription); },
          [&] { (void)db.pushesAfter(0); },
      };
      int code = 0;
      for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < std::size(kCalls); ++i) {
          if (code == 0 && !named(kCalls[i])) {
            code = 20 + static_cast<int>(i);
          }
        }
      }
      if (code == 0 && !told.empty()) {
        code = 30;  // nothing is mended for it
      }
      fs::permissions(closed, fs::perms::owner_all);
      if (code != 0) {
        return code;
      }
      const Fetched after = fetchAll(db);
      return !after.error && after.changed == std::vector<std::string>{"a", "card"} && told.empty() ? 0 : 31;
    };
    std::string skip;
    const auto code = asOrdinaryUser(temp_.path(), root_, verdict, skip);
    fs::permissions(closed, fs::perms::owner_all);
    if (!code) {
      GTEST_SKIP() << skip;
    }
    EXPECT_EQ(0, *code);
    EXPECT_EQ(files, everyFile(root_));  // nothing moved, made or removed
  }
}

// A pass takes what its first call found of the folder's own files as
// still so only for its length: damage done between two passes (a folder
// closed to the service, a file of the folder's replaced, a zone removed)
// is met by the next pass's first call as by a call outside any pass, in
// the same words, and mended and told the same.
TEST_F(FolderFilesTest, WhatChangedBetweenTwoPassesIsMetAtTheNext) {
  const std::string kZoneDir = "zones/76656c6c61636f7274";
  const std::string kClosed = "the cloud folder's " + kZoneDir +
                              "/records may not be read by this service; give the service's user access to it again";
  const struct {
    const char* why;
    std::function<void()> between;
    std::string sentence;  // empty: the call is done
    std::string told;      // the file told mended, or nothing
  } kCases[] = {
      {"the records folder closed",
       [&] { fs::permissions(zone() / "records", fs::perms::owner_write | fs::perms::owner_exec); }, kClosed, ""},
      {"the lock replaced by a folder",
       [&] {
         fs::remove(root_ / "lock");
         fs::create_directory(root_ / "lock");
       },
       "", "lock"},
      {"the epoch replaced by a folder",
       [&] {
         fs::remove(zone() / "epoch");
         fs::create_directory(zone() / "epoch");
       },
       "the record zone vellacort has not been made", kZoneDir + "/epoch"},
      {"the zone removed", [&] { fs::remove_all(zone()); }, "the record zone vellacort has not been made", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    fs::remove_all(root_);
    store().saveZone(kZone);
    store().modifyRecords(kZone, {envelope("card")}, {});
    // verdict runs both passes; 0 when the second met the change as it should.
    const auto verdict = [&]() -> int {
      std::vector<std::string> told;
      DirCloudStore db(root_, DirCloudStore::Options{.repaired = [&](const auto& r) { told.push_back(r.file); }});
      {
        const auto pass = db.beginPass();
        (void)db.fetchRecord(kZone, "card");
        db.modifyRecords(kZone, {envelope("a")}, {});
      }
      c.between();
      const auto pass = db.beginPass();
      std::string sentence;
      try {
        db.modifyRecords(kZone, {envelope("b")}, {});
      } catch (const CloudDatabaseError& error) {
        sentence = error.what();
      }
      std::error_code ignored;
      fs::permissions(zone() / "records", fs::perms::owner_all, ignored);
      if (sentence != c.sentence) {
        return 20;
      }
      return told == (c.told.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.told}) ? 0 : 21;
    };
    std::string skip;
    const auto code = asOrdinaryUser(temp_.path(), root_, verdict, skip);
    if (!code) {
      GTEST_SKIP() << skip;
    }
    EXPECT_EQ(0, *code);
  }
}

// A pass spares no look that keeps a file from outside the folder from
// being read as one of its own: a hard link put at one of the files the
// calls read, between two calls of one pass, is set aside unopened and
// told, as outside a pass.
TEST_F(FolderFilesTest, AHardLinkPutAtAnOwnFileWithinAPassIsSetAsideUnopened) {
  const std::string kZoneDir = "zones/76656c6c61636f7274";
  const CloudQuerySubscription kSubscription{
      "one", "Envelope", {{"to", {"mac"}}}, true, false, kZone, CloudNotificationInfo{true, {}, {}, {}}};
  const fs::path outside = temp_.path() / "outside";
  fs::create_directories(outside);
  writeFile(outside / "file", "7\n");
  for (const std::string& name :
       {std::string("lock"), std::string("seq"), std::string("subscriptions.json"), kZoneDir + "/epoch"}) {
    SCOPED_TRACE(name);
    fs::remove_all(root_);
    store().saveZone(kZone);
    store().saveSubscription(kSubscription);
    store().modifyRecords(kZone, {envelope("a")}, {});
    mended_.clear();
    const auto pass = store().beginPass();
    (void)store().fetchAllSubscriptions();
    (void)store().fetchRecord(kZone, "a");
    fs::remove(root_ / name);
    ASSERT_EQ(0, ::link((outside / "file").c_str(), (root_ / name).c_str())) << std::strerror(errno);
    OpensOf heard(outside / "file");
    const auto quietly = [](const std::function<void()>& call) {
      try {
        call();
      } catch (const CloudDatabaseError&) {
      }
    };
    quietly([&] { (void)store().fetchAllSubscriptions(); });
    quietly([&] { (void)store().modifyRecords(kZone, {envelope("b")}, {}); });
    EXPECT_EQ(0, heard.opened());
    ASSERT_FALSE(mended_.empty());
    EXPECT_EQ(name, mended_.front().file);
  }
}

// setImmutable sets or clears the immutable attribute of `file`: false
// when this process or its file system cannot (it takes a privilege).
bool setImmutable(const fs::path& file, bool on) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    return false;
  }
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

// A look at whether a write could work opens and writes nothing, and says
// no when a write fails, in the write's words naming the place that
// refuses: the cloud folder, the records folder or the deletion log its
// permissions close, or a counter made immutable. A counter is replaced
// whole, so its own permissions alone keep no write from working, nor the
// look from saying yes; nothing made yet is the write's to make.
TEST_F(FolderFilesTest, ALookSaysWhetherAWriteCanWorkWritingNothingAndNamesWhatRefuses) {
  const std::string kZoneDir = "zones/76656c6c61636f7274";
  const struct {
    std::string place;  // "" is the cloud folder itself
    fs::perms perms;
    bool refused;
  } kCases[] = {
      {"seq", fs::perms::owner_read, false},
      {"", fs::perms::owner_read | fs::perms::owner_exec, true},
      {kZoneDir + "/records", fs::perms::owner_read | fs::perms::owner_exec, true},
      {kZoneDir + "/deleted.log", fs::perms::owner_read, true},
  };
  const auto look = [](DirCloudStore& db) -> std::string {
    try {
      db.mayWrite(kZone);
    } catch (const CloudDatabaseError& error) {
      return error.what();
    }
    return {};
  };
  const auto written = [](DirCloudStore& db) {
    try {
      (void)db.modifyRecords(kZone, {envelope("b")}, {"a"});
    } catch (const CloudDatabaseError&) {
      return false;
    }
    return true;
  };
  {
    DirCloudStore fresh(temp_.path() / "fresh");
    // No folder: nothing can be written until accountStatus makes it.
    EXPECT_EQ("the cloud folder " + fresh.root().string() + DirCloudFolder::kNotThereTail, look(fresh));
    fs::create_directory(fresh.root());
    EXPECT_EQ("", look(fresh));  // no zone yet: the write makes it
  }
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.place.empty() ? std::string("the cloud folder") : c.place);
    fs::remove_all(root_);
    store().saveZone(kZone);
    store().modifyRecords(kZone, {envelope("a"), envelope("gone")}, {});
    store().modifyRecords(kZone, {}, {"gone"});  // so the deletion log stands
    const fs::path closed = c.place.empty() ? root_ : root_ / c.place;
    const std::string sentence = "the cloud directory could not write " + closed.string() + ": Permission denied";
    const auto verdict = [&]() -> int {
      DirCloudStore db(root_);
      const std::set<std::string> files = everyFile(root_);
      const std::string counter = readWhole(root_ / "seq");
      fs::permissions(closed, c.perms);
      int code = 0;
      {
        OpensOf seq(root_ / "seq");
        OpensOf log(zone() / "deleted.log");
        if (look(db) != (c.refused ? sentence : "")) {
          code = 20;
        } else if (!seq.events().empty() || !log.events().empty()) {
          code = 21;  // the look opens neither
        } else if (everyFile(root_) != files || readWhole(root_ / "seq") != counter) {
          code = 22;  // nor writes anything
        } else if (written(db) == c.refused) {
          code = 23;  // the look says what the write finds
        }
      }
      fs::permissions(closed, fs::perms::owner_read | fs::perms::owner_write |
                                  (fs::is_directory(closed) ? fs::perms::owner_exec : fs::perms::none));
      return code != 0 ? code : look(db).empty() && written(db) ? 0 : 24;
    };
    std::string skip;
    const auto code = asOrdinaryUser(temp_.path(), root_, verdict, skip);
    if (!code) {
      GTEST_SKIP() << skip;
    }
    EXPECT_EQ(0, *code);
  }

  // An immutable counter refuses even root; the look says so in the very
  // words of the write it spares.
  fs::remove_all(root_);
  store().saveZone(kZone);
  store().modifyRecords(kZone, {envelope("a")}, {});
  if (!setImmutable(root_ / "seq", true)) {
    GTEST_SKIP() << "the counter could not be made immutable here (it takes a privilege and a file system that "
                    "keeps the attribute)";
  }
  const std::string refusal = look(store());
  std::string failed;
  try {
    (void)store().modifyRecords(kZone, {envelope("b")}, {});
  } catch (const CloudDatabaseError& error) {
    failed = error.what();
  }
  ASSERT_TRUE(setImmutable(root_ / "seq", false));
  EXPECT_EQ("the cloud directory could not write " + (root_ / "seq").string() + ": Operation not permitted", refusal);
  EXPECT_EQ(refusal, failed);
  EXPECT_EQ("", look(store()));
}

// Records older than a compacted log's horizon are normal (a long queue of
// notices): a fetch from nothing takes every one of them in its first page,
// so no page ends where its token would have expired.
TEST_F(DirCloudStoreTest, AFetchFromNothingFinishesOverManyRecordsOlderThanACompactedLog) {
  std::vector<CloudDatabaseRecord> old;
  for (int i = 0; i < 150; ++i) {
    old.push_back(envelope("notice-" + std::to_string(i)));
  }
  db_.modifyRecords(kZone, old, {});
  // A log of deletions numbered past them, grown past its bound: the
  // fetch compacts it before it reads, drawing its horizon above them.
  std::uint64_t seq = db_.currentSequence();
  std::string lines;
  while (lines.size() <= 2 * DirCloudStore::kDeletionLogBytes) {
    lines += std::to_string(++seq) + " " + std::string(254, 'a') + "\n";
  }
  writeFile(root_ / "zones/76656c6c61636f7274/deleted.log", lines);
  writeFile(root_ / "seq", std::to_string(seq) + "\n");
  (void)fetch(db_);
  ASSERT_NE(std::string::npos, readWhole(root_ / "zones/76656c6c61636f7274/deleted.log").find(" horizon\n"));
  DirCloudStore fresh(root_);
  const Fetched whole = fetchAll(fresh);
  ASSERT_FALSE(whole.error) << whole.error->what();
  EXPECT_EQ(150u, whole.changed.size());
  EXPECT_EQ(DirCloudStore::kKeptDeletions, whole.deleted.size());
  db_.modifyRecords(kZone, {envelope("later")}, {"notice-0"});
  const Fetched after = fetchAll(fresh, whole.token);
  ASSERT_FALSE(after.error) << after.error->what();
  EXPECT_EQ(std::vector<std::string>{"later"}, after.changed);
  EXPECT_EQ(std::vector<std::string>{"notice-0"}, after.deleted);
}

// heapInUse is how many bytes this process has allocated and not freed.
std::size_t heapInUse() { return ::mallinfo2().uordblks; }

// A store keeps no record's fields once it has reported them: what it
// remembers of a folder grows with the number of its files, not with
// their size.
TEST_F(DirCloudStoreTest, WhatAStoreRemembersOfItsRecordsHoldsNoneOfTheirBodies) {
  std::vector<CloudDatabaseRecord> big;
  for (int i = 0; i < 40; ++i) {
    big.push_back(envelope("big-" + std::to_string(i), std::string(200000, 'b')));
  }
  db_.modifyRecords(kZone, big, {});
  big.clear();
  big.shrink_to_fit();
  DirCloudStore fresh(root_);
  const std::size_t before = heapInUse();
  std::size_t held = 0;
  for (int pass = 0; pass < 2; ++pass) {
    CloudZoneChangesCallbacks callbacks;
    callbacks.recordChanged = [&](const CloudDatabaseRecord&) { held = std::max(held, heapInUse()); };
    fresh.fetchZoneChanges(kZone, std::nullopt, callbacks);
  }
  EXPECT_LT(heapInUse() - std::min(before, heapInUse()), 1000000u);  // 8 MB of bodies read
  EXPECT_LT(held - std::min(before, held), 2000000u);                // about one at a time
}

// Zones planted by others cost a call nothing: a write, a fetch and a
// record's read look at their own zone's files alone (no planted zone's
// folder or file is even opened), and a recount, which looks at every
// zone once, keeps nothing of the planted ones in memory. Planted: empty
// folders, whole zones with records and a log, and zones whose mark stands
// past the counter.
TEST_F(DirCloudStoreTest, ZonesPlantedByOthersCostACallNothing) {
  constexpr int kPlanted = 150;
  std::vector<fs::path> planted;
  for (int i = 0; i < kPlanted; ++i) {
    const fs::path zone = root_ / "zones" / ("7a" + std::to_string(1000 + i));  // "z" and digits, hex all the same
    fs::create_directories(zone / "records");
    planted.push_back(zone);
    if (i % 3 == 0) {
      continue;  // an empty zone folder
    }
    writeFile(zone / "epoch", i % 3 == 1 ? "planted\n7\n" : "planted\n99\n");
    for (int r = 0; r < 5; ++r) {
      writeFile(zone / "records" / ("72" + std::to_string(10 + r)),
                DirCloudRecordFile::text(envelope("r"), 1 + r, 1, "elsewhere"));
    }
    writeFile(zone / "deleted.log", "6 7278\n");
  }
  db_.modifyRecords(kZone, {envelope("a"), envelope("b")}, {});
  const int heard = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_LE(0, heard);
  for (const auto& zone : planted) {
    for (const fs::path& dir : {zone, zone / "records"}) {
      ASSERT_LE(0, ::inotify_add_watch(heard, dir.c_str(), IN_OPEN | IN_ACCESS | IN_MODIFY | IN_ATTRIB));
    }
  }
  DirCloudStore fresh(root_);
  auto token = fetchAll(fresh).token;
  for (int i = 0; i < 5; ++i) {
    db_.modifyRecords(kZone, {envelope("c" + std::to_string(i))}, {});
    db_.modifyRecords(kZone, {}, {"c" + std::to_string(i)});
    const Fetched after = fetchAll(fresh, token);
    ASSERT_FALSE(after.error) << after.error->what();
    EXPECT_EQ(std::vector<std::string>{"c" + std::to_string(i)}, after.deleted);
    token = after.token;
    EXPECT_EQ("{}", std::get<std::string>(fresh.fetchRecord(kZone, "a").fields.at("body")));
  }
  alignas(inotify_event) char buffer[4096];
  EXPECT_GT(0, ::read(heard, buffer, sizeof buffer)) << "a planted zone was looked at";
  ::close(heard);

  // The counter removed: one recount looks at every zone, takes the
  // highest mark below 2^62 and keeps nothing of the planted zones.
  fs::remove(root_ / "seq");
  const std::size_t before = heapInUse();
  const Fetched recounted = fetchAll(fresh);
  ASSERT_FALSE(recounted.error) << recounted.error->what();
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), recounted.changed);
  EXPECT_EQ(99u, fresh.currentSequence());
  EXPECT_LT(heapInUse() - std::min(before, heapInUse()), 50000u) << heapInUse() - std::min(before, heapInUse());
  // A zone unmade (no epoch) stays unmade; a zone made takes a new incarnation.
  EXPECT_FALSE(fs::exists(planted[0] / "epoch"));
  EXPECT_NE("planted\n7\n", readWhole(planted[1] / "epoch"));
}

// Records the owner does not want (another computer's, say) are judged
// once from their outline and never reported; their numbers pass with the
// token, and the ones it wants come through beside them.
TEST_F(DirCloudStoreTest, RecordsTheOwnerDoesNotWantArePassedOverAfterOneLook) {
  std::vector<CloudDatabaseRecord> theirs;
  for (int i = 0; i < 8; ++i) {
    auto record = envelope("theirs-" + std::to_string(i), std::string(200000, 't'));
    record.fields["pair"] = "another";
    theirs.push_back(record);
  }
  db_.modifyRecords(kZone, {envelope("mine-0")}, {});
  db_.modifyRecords(kZone, theirs, {});
  db_.modifyRecords(kZone, {envelope("mine-1")}, {"theirs-0"});
  DirCloudStore mine(root_, DirCloudStore::Options{.wanted = [](const CloudDatabaseRecord& outline) {
                       const auto pair = outline.fields.find("pair");
                       return pair != outline.fields.end() && pair->second == CloudFieldValue("p");
                     }});
  const std::uint64_t before = readBytes();
  const Fetched first = fetchAll(mine);
  ASSERT_FALSE(first.error) << first.error->what();
  EXPECT_EQ((std::vector<std::string>{"mine-0", "mine-1"}), first.changed);
  EXPECT_EQ(std::vector<std::string>{"theirs-0"}, first.deleted);  // a deletion is only a name
  EXPECT_LT(readBytes() - before, 8 * 200000u + 20000u);           // each of theirs read once
  const std::uint64_t again = readBytes();
  db_.modifyRecords(kZone, {envelope("mine-2")}, {});
  EXPECT_EQ(std::vector<std::string>{"mine-2"}, fetchAll(mine, first.token).changed);
  EXPECT_LT(readBytes() - again, 10000u);
}

// A record the owner does not want costs only its name in the listing
// once judged: a pass neither reads nor stamps it again, so even one
// rewritten where it stands is not read. One put in its place by rename,
// as every writer puts a record, is judged again, and reported when it is
// now the owner's.
TEST_F(PlantedEntriesTest, RecordsTheOwnerDoesNotWantAreNotLookedAtAgainWhileTheyNameTheSameFile) {
  std::vector<CloudDatabaseRecord> theirs;
  for (int i = 0; i < 8; ++i) {
    auto record = envelope("theirs-" + std::to_string(i), std::string(100000, 't'));
    record.fields["pair"] = "another";
    theirs.push_back(record);
  }
  db_.modifyRecords(kZone, theirs, {});
  DirCloudStore mine(root_, DirCloudStore::Options{.wanted = [](const CloudDatabaseRecord& outline) {
                       const auto pair = outline.fields.find("pair");
                       return pair != outline.fields.end() && pair->second == CloudFieldValue("p");
                     }});
  const Fetched first = fetchAll(mine);
  ASSERT_FALSE(first.error) << first.error->what();
  EXPECT_TRUE(first.changed.empty());
  for (int i = 0; i < 8; ++i) {
    const fs::path file = records() / hex("theirs-" + std::to_string(i));
    const std::string text = readWhole(file);
    std::ofstream(file, std::ios::trunc | std::ios::binary) << text << '\n';  // the same inode, new times
  }
  db_.modifyRecords(kZone, {envelope("theirs-3")}, {});
  const std::uint64_t again = readBytes();
  const Fetched second = fetchAll(mine, first.token);
  EXPECT_EQ(std::vector<std::string>{"theirs-3"}, second.changed);
  EXPECT_LT(readBytes() - again, 10000u);  // the new one alone, not 7 × 100 KB
}

// A call opens each folder on the way to its zone once, for its walks,
// its look at whether the service may read the folder and the records a
// fetch reports alike, and the records folder once more to list it: on a
// drive that serves the folder, each opening is a trip across the network.
TEST_F(DirCloudStoreTest, ACallOpensEachFolderOnItsWayOnce) {
  for (const char* other : {"a", "b"}) {
    db_.saveZone(other);
    db_.modifyRecords(other, {envelope("x")}, {});
  }
  db_.modifyRecords(kZone, {envelope("kept"), envelope("gone")}, {});
  const fs::path zone = root_ / "zones" / DirCloudLayout::hexOf(kZone);
  const struct {
    const char* call;
    std::function<void()> run;
  } kCalls[] = {
      {"a write", [&] { db_.modifyRecords(kZone, {envelope("new")}, {}); }},
      {"a deletion", [&] { db_.modifyRecords(kZone, {}, {"gone"}); }},
      {"a fetch", [&] { ASSERT_FALSE(fetch(db_).error); }},
  };
  for (const auto& c : kCalls) {
    SCOPED_TRACE(c.call);
    OpensOf top(root_);
    OpensOf zones(root_ / "zones");
    OpensOf own(zone);
    OpensOf records(zone / "records");
    c.run();
    EXPECT_EQ(1, top.opened());
    EXPECT_EQ(1, zones.opened());
    EXPECT_EQ(1, own.opened());
    EXPECT_GE(2, records.opened());
  }
}

// Within a pass a call after the first spares the looks at the folder's
// own files that the first made (each of its kind, none in the way, each
// folder open to the service): on a drive that serves the folder, each
// step is a trip across the network.
TEST_F(DirCloudStoreTest, ACallWithinAPassAfterTheFirstTakesFewerSteps) {
  db_.modifyRecords(kZone, {envelope("kept"), envelope("gone")}, {});
  const struct {
    const char* call;
    std::function<void()> run;
  } kCalls[] = {
      {"a read", [&] { (void)db_.fetchRecord(kZone, "kept"); }},
      {"a write", [&] { db_.modifyRecords(kZone, {envelope("new")}, {}); }},
      {"a deletion", [&] { db_.modifyRecords(kZone, {}, {"gone"}); }},
      {"a fetch", [&] { ASSERT_FALSE(fetch(db_).error); }},
  };
  for (const auto& c : kCalls) {
    SCOPED_TRACE(c.call);
    int steps = 0;
    const FolderSteps counted([&] { ++steps; });
    c.run();
    const int alone = std::exchange(steps, 0);
    const auto pass = db_.beginPass();
    (void)db_.fetchRecord(kZone, "kept");
    steps = 0;
    c.run();
    // About twenty steps a call are the looks the pass spares.
    EXPECT_LE(steps, alone - 10) << "alone " << alone;
  }
}

TEST(CloudChangeTokenTest, ReadsOnlyItsOwnText) {
  EXPECT_EQ(CloudChangeToken({"0a1b", 42}), CloudChangeToken::parse("0a1b:42"));
  for (const char* text : {"", ":1", "0a1b:", "0a1b", "0a1b:-1", "0a1b:1x", "0a1b: 1"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(std::nullopt, CloudChangeToken::parse(text));
  }
}

TEST(DirCloudStoreConfigTest, TheDirectoryComesFromTheEnvironment) {
  const auto none = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  const auto empty = [](const char*) -> std::optional<std::string> { return std::string(); };
  const auto set = [](const char* key) -> std::optional<std::string> {
    return std::string(key) == "VELLACORT_CLOUD_DIR" ? std::optional<std::string>("/srv/cloud") : std::nullopt;
  };
  EXPECT_EQ(std::nullopt, DirCloudStore::configured(none));
  EXPECT_EQ(std::nullopt, DirCloudStore::configured(empty));
  EXPECT_EQ(fs::path("/srv/cloud"), DirCloudStore::configured(set));
}

}  // namespace
}  // namespace vellacort::platform
