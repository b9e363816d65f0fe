#include "platform/DirCloudStore.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>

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

TEST_F(DirCloudStoreTest, AnOutageFileFailsEveryCallWithItsFirstLine) {
  db_.modifyRecords(kZone, {envelope("kept")}, {});
  const struct {
    const char* file;
    const char* sentence;
  } kOutages[] = {
      {"the test switched the cloud off\n", "the test switched the cloud off"},
      {"first line\r\nsecond line\n", "first line"},
      {"", "the cloud is switched off"},
  };
  for (const auto& outage : kOutages) {
    SCOPED_TRACE(outage.file);
    writeFile(root_ / DirCloudStore::kOutageFile, outage.file);
    const std::function<void()> kCalls[] = {
        [&] { (void)db_.accountStatus(); },
        [&] { db_.saveZone(kZone); },
        [&] { (void)db_.fetchSubscription("x"); },
        [&] { db_.deleteSubscription("x"); },
        [&] {
          db_.saveSubscription({"x", "Envelope", {}, true, false, kZone, std::nullopt});
        },
        [&] { (void)db_.modifyRecords(kZone, {envelope("during")}, {"kept"}); },
        [&] { (void)db_.fetchRecord(kZone, "kept"); },
        [&] {
          if (auto error = fetch(db_).error) {
            throw *error;
          }
        },
    };
    for (std::size_t i = 0; i < std::size(kCalls); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(outage.sentence,
                sentenceOf<CloudDatabaseError>(CloudDatabaseCode::serviceUnavailable, [&] { kCalls[i](); }));
    }
  }
  fs::remove(root_ / DirCloudStore::kOutageFile);
  EXPECT_EQ(std::vector<std::string>{"kept"}, fetch(db_).changed);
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
  const Fetched after = fetch(db_, token);
  EXPECT_EQ(std::vector<std::string>{"c"}, after.changed);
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
