/*
 * Checks a list of secret names that is kept as one JSON file under a home folder, together with
 * the journal lines and set-aside copies its failures leave. The tests fill the file either
 * through replace or by putting raw text there, then look at the same object, at the bytes on
 * disk, or at a second SecretNames opened on the same home, which can know only what was saved.
 * Text must be in place before the SecretNames that should read it is made. Cases that compare
 * journal text or set-aside names take a fresh home per case, so nothing carries over from the one
 * before.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "service/base/Damaged.hpp"
#include "service/base/Journal.hpp"
#include "service/base/ServiceError.hpp"
#include "service/broker/SecretNames.hpp"
#include "support/FakeClock.hpp"
#include "support/SentenceOf.hpp"
#include "support/TempHome.hpp"

namespace vellacort::service {
namespace {

using nlohmann::json;
using testing::sentenceOf;

// The fixed updatedAt makes two calls with the same arguments compare equal, which lets a test
// hold a reloaded entry against a newly built one.
SecretName named(const std::string& name, const std::string& kind = "bearer") {
  return SecretName{name, kind, {"api.github.com"}, {}, 1700000000};
}

// Keeps the order of the list, so comparisons made through it check sorting as well as membership.
std::vector<std::string> namesOf(const std::vector<SecretName>& list) {
  std::vector<std::string> out;
  for (const auto& entry : list) {
    out.push_back(entry.name);
  }
  return out;
}

class SecretNamesTest : public ::testing::Test {
 protected:
  // Must stay declared before journal_, whose initializer calls temp_.home(); members are built in
  // the order of declaration.
  TempHome temp_;
  Journal journal_{temp_.home()};
};

TEST_F(SecretNamesTest, AHomeWithoutTheFileHasNoNames) {
  SecretNames names(temp_.home(), journal_);
  EXPECT_TRUE(names.all().empty());
  EXPECT_FALSE(names.has("github"));
  EXPECT_EQ(std::nullopt, names.get("github"));
}

TEST_F(SecretNamesTest, TheFileIsWrittenByteForByte) {
  SecretNames names(temp_.home(), journal_);
  SecretName full{
      "gmail",    "cookie",   {"mail.google.com"}, {kit::AccessRule{{"mail.google.com"}, {"GET"}, {"/mail/u/0"}}},
      1700000100, 1700000000, 1700086400,          "Mozilla/5.0"};
  // The names come back sorted, not in the order given: gmail is passed first and github is
  // returned first.
  EXPECT_EQ((std::vector<std::string>{"github", "gmail"}), names.replace({full, named("github")}));
  // Pins the exact encoding: keys in alphabetical order, no whitespace, and each slash written as
  // \/. Empty rules are written as [], while an optional field without a value, such as github's
  // expiresBy, leaves no key at all.
  EXPECT_EQ(
      "[{\"hosts\":[\"api.github.com\"],\"kind\":\"bearer\",\"name\":\"github\",\"rules\":[],"
      "\"updatedAt\":1700000000},"
      "{\"expiresBy\":1700086400,\"hosts\":[\"mail.google.com\"],\"kind\":\"cookie\",\"name\":\"gmail\","
      "\"rules\":[{\"hosts\":[\"mail.google.com\"],\"methods\":[\"GET\"],\"paths\":[\"\\/mail\\/u\\/0\"]}],"
      "\"signedInAt\":1700000000,\"updatedAt\":1700000100,\"userAgent\":\"Mozilla\\/5.0\"}]",
      temp_.contents(SecretNames::kFile));
  // Read and write for the owner, nothing for group or others.
  EXPECT_EQ(0600u, temp_.mode(SecretNames::kFile));

  // A second object has no memory of the replace above, so these entries must have survived the
  // trip through the file.
  SecretNames again(temp_.home(), journal_);
  EXPECT_EQ(full, again.get("gmail"));
  EXPECT_EQ(named("github"), again.get("github"));
}

TEST_F(SecretNamesTest, ReplaceGivesOnlyTheNewNames) {
  SecretNames names(temp_.home(), journal_);
  names.replace({named("a"), named("b")});
  SecretName changedB = named("b", "basic");  // changed, not added
  // The new list takes the place of the old one entirely: a is gone because it is not repeated, b
  // takes its new kind without being reported, and only c was not there before.
  EXPECT_EQ((std::vector<std::string>{"c"}), names.replace({changedB, named("c")}));
  EXPECT_FALSE(names.has("a"));
  EXPECT_EQ("basic", names.get("b")->kind);
  EXPECT_EQ((std::vector<std::string>{"b", "c"}), namesOf(SecretNames(temp_.home(), journal_).all()));
}

TEST_F(SecretNamesTest, OfANameGivenTwiceTheFirstIsKept) {
  SecretNames names(temp_.home(), journal_);
  // The repeated name is also reported once, not twice.
  EXPECT_EQ((std::vector<std::string>{"x"}), names.replace({named("x", "first"), named("x", "second")}));
  EXPECT_EQ("first", names.get("x")->kind);
  EXPECT_EQ(1u, names.all().size());
}

TEST_F(SecretNamesTest, ReplacingWithNothingEmptiesTheList) {
  SecretNames names(temp_.home(), journal_);
  names.replace({named("a")});
  EXPECT_TRUE(names.replace({}).empty());
  EXPECT_TRUE(names.all().empty());
  // An emptied list is still written, as an empty array; the file is not removed.
  EXPECT_EQ("[]", temp_.contents(SecretNames::kFile));
}

TEST_F(SecretNamesTest, AllIsSortedByName) {
  SecretNames names(temp_.home(), journal_);
  // Sorting compares bytes, without regard to language or case: A is 0x41, b is 0x62, z is 0x7a,
  // and the accented word starts with 0xc3, so it comes last.
  names.replace({named("zeta"), named("Alpha"), named("beta"), named("\xc3\xa9t\xc3\xa9")});
  EXPECT_EQ((std::vector<std::string>{"Alpha", "beta", "zeta", "\xc3\xa9t\xc3\xa9"}), namesOf(names.all()));
}

TEST_F(SecretNamesTest, RulesMayBeAbsentOrNullAndAreWrittenBackEmpty) {
  // Entry a leaves the optional keys out and entry b sets them to null; both must read as no
  // value. The key "unknown" is tolerated on reading and does not survive the rewrite below.
  temp_.put(SecretNames::kFile,
            "[{\"name\":\"a\",\"kind\":\"bearer\",\"hosts\":[],\"updatedAt\":1},"
            "{\"name\":\"b\",\"kind\":\"bearer\",\"hosts\":[\"h\"],\"updatedAt\":2,\"rules\":null,"
            "\"signedInAt\":null,\"expiresBy\":null,\"userAgent\":null,\"unknown\":{}}]");
  SecretNames names(temp_.home(), journal_);
  // Stops the test here if decoding failed, because the lines below dereference get("b") without
  // checking it.
  ASSERT_EQ(2u, names.all().size());
  EXPECT_TRUE(names.get("b")->rules.empty());
  EXPECT_FALSE(names.get("b")->userAgent.has_value());
  // Saving the list unchanged shows the normal form: a missing or null rules becomes [], and the
  // other null fields disappear.
  names.replace(names.all());
  EXPECT_EQ(
      "[{\"hosts\":[],\"kind\":\"bearer\",\"name\":\"a\",\"rules\":[],\"updatedAt\":1},"
      "{\"hosts\":[\"h\"],\"kind\":\"bearer\",\"name\":\"b\",\"rules\":[],\"updatedAt\":2}]",
      temp_.contents(SecretNames::kFile));
}

TEST_F(SecretNamesTest, AnyMalformedEntryEmptiesTheList) {
  // A valid entry stands ahead of the bad one in most cases, so an empty result shows that one bad
  // entry rejects the whole list and is not merely skipped.
  const std::string good = "{\"name\":\"a\",\"kind\":\"bearer\",\"hosts\":[],\"updatedAt\":1}";
  const struct {
    const char* why;
    std::string text;
  } kCases[] = {
      {"an object, not an array", "{\"name\":\"a\"}"},
      {"not JSON", "[{"},
      {"empty", ""},
      {"a number beyond a double's range", "[" + good + ",1e999]"},
      {"one entry without updatedAt", "[" + good + ",{\"name\":\"b\",\"kind\":\"bearer\",\"hosts\":[]}]"},
      {"a host that is not text", "[" + good + ",{\"name\":\"b\",\"kind\":\"k\",\"hosts\":[1],\"updatedAt\":1}]"},
      {"updatedAt as text", "[" + good + ",{\"name\":\"b\",\"kind\":\"k\",\"hosts\":[],\"updatedAt\":\"1\"}]"},
      {"a rule without paths", "[" + good +
                                   ",{\"name\":\"b\",\"kind\":\"k\",\"hosts\":[],\"updatedAt\":1,"
                                   "\"rules\":[{\"hosts\":[\"h\"],\"methods\":[\"GET\"]}]}]"},
      {"a user agent that is a number",
       "[" + good + ",{\"name\":\"b\",\"kind\":\"k\",\"hosts\":[],\"updatedAt\":1,\"userAgent\":5}]"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    temp_.put(SecretNames::kFile, c.text);
    // A new object per case has to read the text just put there, with no list left over from an
    // earlier case.
    EXPECT_TRUE(SecretNames(temp_.home(), journal_).all().empty());
  }
}

// A list that does not decode is not dropped in silence: it is set aside
// where no announcement overwrites it, the journal says where, and the
// status can name it; the next announcement starts a fresh file.
TEST_F(SecretNamesTest, ADamagedFileIsSetAsideJournaledAndNeverOverwritten) {
  // The suffix is a time in seconds. It can be spelled out here only because the SecretNames below
  // is given a FakeClock.
  const std::string aside = std::string(SecretNames::kFile) + ".bad-1700000000";
  const struct {
    const char* why;
    std::string text;
  } kCases[] = {
      {"not JSON", "[{\"name\":"},
      {"empty", ""},
      {"an entry without updatedAt", "[{\"name\":\"b\",\"kind\":\"bearer\",\"hosts\":[]}]"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // Each case needs its own home: they all move their file to the same aside name, which an
    // earlier case would already have taken.
    TempHome temp;
    temp.put(SecretNames::kFile, c.text);
    FakeClock clock;
    Journal journal(temp.home(), clock);
    SecretNames names(temp.home(), journal, clock);
    EXPECT_TRUE(names.all().empty());
    EXPECT_FALSE(temp.exists(SecretNames::kFile));
    ASSERT_TRUE(temp.exists(aside));
    EXPECT_EQ(c.text, temp.contents(aside));
    // The leading space and closing newline pin the whole end of the journal line, so a further
    // field after why would fail the test.
    EXPECT_NE(std::string::npos,
              temp.contents(Journal::kFileName)
                  .find(" secrets-unreadable file=secrets.json moved=secrets.json.bad-1700000000 why=undecodable\n"))
        << temp.contents(Journal::kFileName);
    // Takes nothing but the home, so the record of the damage can be found without the SecretNames
    // that made it.
    const std::vector<Damaged::SetAside> noted = Damaged::setAsideIn(temp.home());
    ASSERT_EQ(1u, noted.size());
    EXPECT_EQ((Damaged::SetAside{"secrets.json", "undecodable", aside, FakeClock::kStartSeconds}), noted[0]);

    EXPECT_EQ((std::vector<std::string>{"github"}), names.replace({named("github")}));
    // The damaged bytes must outlast a successful save, not just the load that moved them.
    EXPECT_EQ(c.text, temp.contents(aside));
    EXPECT_EQ((std::vector<std::string>{"github"}), namesOf(SecretNames(temp.home(), journal, clock).all()));
  }
}

// One that cannot be moved stays where it is, and no announcement replaces
// it until it can be moved.
TEST_F(SecretNamesTest, ADamagedFileThatCannotBeMovedIsNeverReplaced) {
  temp_.put(SecretNames::kFile, "[{");
  FakeClock clock;
  // Something already at the name it would move to, a folder that is not
  // empty, keeps it in its place.
  const auto blocked = temp_.file(std::string(SecretNames::kFile) + ".bad-1700000000");
  std::filesystem::create_directories(blocked / "x");
  // Without the fake clock the file would be moved to a name with another time in it, which the
  // folder does not block.
  SecretNames names(temp_.home(), journal_, clock);
  EXPECT_TRUE(names.all().empty());
  // replace has to throw here: going on would write over the only copy of the damaged text.
  EXPECT_EQ(SecretNames::kNotSaved,
            sentenceOf<ServiceError>(ServiceError::Kind::internalFailure, [&] { names.replace({named("new")}); }));
  EXPECT_EQ("[{", temp_.contents(SecretNames::kFile));

  std::filesystem::remove_all(blocked);
  // The same object succeeds now, so the move is tried again during replace and not only when the
  // list is first loaded.
  EXPECT_EQ((std::vector<std::string>{"new"}), names.replace({named("new")}));
  EXPECT_EQ("[{", temp_.contents(std::string(SecretNames::kFile) + ".bad-1700000000"));
}

TEST_F(SecretNamesTest, AFailedWriteIsReportedAndLeavesTheListAsItWas) {
  SecretNames names(temp_.home(), journal_);
  names.replace({named("old")});
  const auto temporary = temp_.file(std::string(SecretNames::kFile) + ".tmp");
  std::filesystem::create_directories(temporary / "x");  // the write cannot make its temporary file
  // The sentence reaches phones: it names the file, never where the home is.
  EXPECT_EQ(SecretNames::kNotSaved,
            sentenceOf<ServiceError>(ServiceError::Kind::internalFailure, [&] { names.replace({named("new")}); }));
  // The list in memory must change only after the write succeeds; otherwise has would answer for a
  // name that is not on disk.
  EXPECT_FALSE(names.has("new"));
  EXPECT_EQ((std::vector<std::string>{"old"}), namesOf(names.all()));
  // Unlike the sentence, the journal does carry the full path.
  EXPECT_NE(std::string::npos, temp_.contents("journal.log")
                                   .find("secrets-unwritable file=secrets.json why=could not write " +
                                         temp_.file(SecretNames::kFile).string()))
      << temp_.contents("journal.log");

  // The next replacement that reaches the disk still counts "new" as new.
  std::filesystem::remove_all(temporary);
  // New is judged against the last list that was saved. Had the failed attempt counted, "new"
  // would be known already and the result would be empty.
  EXPECT_EQ((std::vector<std::string>{"new"}), names.replace({named("new")}));
  EXPECT_EQ((std::vector<std::string>{"new"}), namesOf(SecretNames(temp_.home(), journal_).all()));
}

TEST_F(SecretNamesTest, AnEntryWhoseUserAgentCouldSplitAHeaderIsDroppedAndSaidOnce) {
  const struct {
    const char* why;
    // The doubled backslashes reach the file as JSON escapes, so the text itself is valid JSON and
    // the control character appears only after decoding.
    const char* agent;  // a JSON string body
    bool kept;
  } kCases[] = {
      {"a plain browser line", "Mozilla/5.0 (X11)", true},
      {"a carriage return and line feed", "Mozilla\\r\\nX-Injected: 1", false},
      {"a lone line feed", "a\\nb", false},
      {"a tab", "a\\tb", false},
      {"DEL", "a\\u007fb", false},
      {"letters outside ASCII", "Mozilla \\u00e9", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    TempHome temp;
    temp.put(SecretNames::kFile,
             std::string("[{\"hosts\":[\"a.example\"],\"kind\":\"bearer\",\"name\":\"plain\",\"updatedAt\":1},"
                         "{\"hosts\":[\"b.example\"],\"kind\":\"cookie\",\"name\":\"site\",\"updatedAt\":1,"
                         "\"userAgent\":\"") +
                 c.agent + "\"}]");
    Journal journaling(temp.home());
    SecretNames names(temp.home(), journaling);
    // Only the offending entry goes; its neighbour stays. A malformed entry, by contrast, empties
    // the whole list.
    EXPECT_TRUE(names.has("plain"));
    EXPECT_EQ(c.kept, names.has("site"));
    const std::string journal = temp.contents(Journal::kFileName);
    if (c.kept) {
      EXPECT_EQ("", journal);
    } else {
      // Two lookups have been made by now, yet the journal holds a single line.
      ASSERT_EQ(1, std::count(journal.begin(), journal.end(), '\n')) << journal;
      EXPECT_NE(std::string::npos,
                journal.find(" secrets-dropped count=1 names=site why=control characters in a header value\n"))
          << journal;
    }
  }
}

// The listing uses keys such as updated_at where the file has updatedAt. hosts is present even
// when empty, but rules, signed_in_at and expires_by appear only when they hold something, and the
// user agent is not listed even when set.
TEST(SecretNameTest, TheListingForm) {
  const struct {
    const char* why;
    SecretName entry;
    // Empty lists are spelled json::array() because an empty pair of braces would not make a JSON
    // array.
    json listed;
  } kCases[] = {
      {"no rules, no sign-in",
       SecretName{"github", "bearer", {"api.github.com"}, {}, 5},
       {{"name", "github"}, {"kind", "bearer"}, {"hosts", {"api.github.com"}}, {"updated_at", 5}}},
      {"no hosts at all",
       SecretName{"x", "basic", {}, {}, 6},
       {{"name", "x"}, {"kind", "basic"}, {"hosts", json::array()}, {"updated_at", 6}}},
      {"rules and a sign-in, the user agent left out",
       SecretName{"gmail",
                  "cookie",
                  {"mail.google.com"},
                  {kit::AccessRule{{"mail.google.com"}, {"GET", "POST"}, {}}},
                  7,
                  3,
                  9,
                  "Mozilla/5.0"},
       {{"name", "gmail"},
        {"kind", "cookie"},
        {"hosts", {"mail.google.com"}},
        {"updated_at", 7},
        {"rules", {{{"hosts", {"mail.google.com"}}, {"methods", {"GET", "POST"}}, {"paths", json::array()}}}},
        {"signed_in_at", 3},
        {"expires_by", 9}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.listed, c.entry.asDictionary());
  }
}

}  // namespace
}  // namespace vellacort::service
