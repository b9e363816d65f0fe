/*
 * Checks the gate a profile passes before use. inspect limits the size, reads the JSON under caps
 * on depth and number of values, requires certain keys and a fitted time, and scores the profile's
 * own check rows again to see that they agree with the stored scores. Most cases start from one
 * good fixture and change a single thing, so the sentence shown belongs to that change. What
 * passes is summed up as a row count, a time and a fingerprint.
 */
#include "service/tripwire/ProfileCheck.hpp"

#include <gtest/gtest.h>

#include <string>

#include "crypto/Sha.hpp"
#include "kit/JsonReader.hpp"
#include "service/base/ServiceError.hpp"
#include "support/Profiles.hpp"
#include "support/SentenceOf.hpp"

namespace vellacort::service {
namespace {

using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;
using testing::sentenceOf;

// padded is the fixture profile with `count` empty objects in a list under
// a key no reader knows.
Bytes padded(std::size_t count) {
  // The text is edited as a string, since the padding has to go in right after the first brace and
  // leave the rest of the fixture untouched. The list itself counts as one value on top of its
  // objects.
  std::string text = testing::fixtureProfile();
  std::string pad = "\"padding\": [";
  for (std::size_t i = 0; i < count; ++i) {
    pad += i == 0 ? "{}" : ",{}";
  }
  pad += "], ";
  text.insert(text.find('{') + 1, pad);
  return testing::bytesOf(text);
}

TEST(ProfileCheckTest, TheFixturePasses) {
  const Bytes bytes = testing::bytesOf(testing::fixtureProfile());
  const Inspected inspected = ProfileCheck::inspect(bytes);
  EXPECT_EQ(4u, inspected.checked);
  // The fitted text says 09:30, which is read as three hours ahead of UTC.
  EXPECT_EQ(1796106600, inspected.fittedAt);  // 2026-12-01 06:30 UTC
  // The fingerprint is the first 16 hex digits of the SHA-256 of the raw bytes, so even a change
  // in spacing alters it.
  EXPECT_EQ(crypto::Sha256::hex(bytes).substr(0, 16), inspected.fingerprint);
  EXPECT_EQ(
      (json{{"checked", 4}, {"fitted", "2026-12-01 09:30"}, {"fingerprint", inspected.fingerprint}, {"messages", 420}}),
      inspected.about());
}

TEST(ProfileCheckTest, RefusesWithTheSentenceShown) {
  json noModel = testing::fixtureJson();
  noModel.erase("model");
  // The stacker is removed as well, yet the sentence names only the model.
  noModel.erase("stacker");
  json noFitted = testing::fixtureJson();
  noFitted.erase("fitted");
  json isoFitted = testing::fixtureJson();
  isoFitted["fitted"] = "2026-12-01T09:30";
  json numberFitted = testing::fixtureJson();
  numberFitted["fitted"] = 20261201;
  json offScore = testing::fixtureJson();
  // Only row 1, counted from 0, is changed, so its stored score no longer agrees with the one
  // computed here.
  offScore["checks"][1]["score"] = 0.5;
  json noChecks = testing::fixtureJson();
  noChecks["checks"] = json::array();
  std::string duplicate = testing::fixtureProfile();
  // Puts a second "cuts" before the fixture's own. The reader refuses a repeated key rather than
  // letting one value win.
  duplicate.insert(duplicate.find('{') + 1, "\"cuts\": 1, ");
  // A list and a bare text fail at different steps: the list is readable JSON but no object, while
  // the reader itself refuses the bare text. The fault at byte 7 is the closing brace, counted
  // from 1.
  const struct {
    const char* why;
    Bytes data;
    std::string sentence;
  } kCases[] = {
      {"one byte over the cap", Bytes(4194305, ' '), "a profile over 4096kb is not a profile, it is a file"},
      {"a list", testing::bytesOf("[1, 2]"), "a profile is a json object"},
      {"a bare text", testing::bytesOf("\"profile\""),
       "that is not a readable profile: the JSON text is neither an object nor a list"},
      {"not JSON", testing::bytesOf("{\"a\": }"),
       "that is not a readable profile: the text is not JSON (a fault at byte 7)"},
      {"a key twice", testing::bytesOf(duplicate),
       "that is not a readable profile: the JSON text names one key twice in an object"},
      {"nested past the reader's cap",
       testing::bytesOf(std::string(kit::JsonReader::kMaxDepth + 1, '[') +
                        std::string(kit::JsonReader::kMaxDepth + 1, ']')),
       "that is not a readable profile: the JSON text nests deeper than 512 levels"},
      {"padded past the budget of values", padded(ProfileCheck::kMaxValues),
       "that is not a readable profile: the "
       "JSON text holds more than 524288 values"},
      {"no model and no stacker", testing::bytesOf(noModel.dump()), "a profile needs model in it"},
      {"no fitted", testing::bytesOf(noFitted.dump()), "a profile needs fitted in it"},
      {"fitted with a T", testing::bytesOf(isoFitted.dump()),
       "a profile has to say when it was fitted, as YYYY-MM-DD HH:MM"},
      {"fitted a number", testing::bytesOf(numberFitted.dump()),
       "a profile has to say when it was fitted, as YYYY-MM-DD HH:MM"},
      {"no check rows", testing::bytesOf(noChecks.dump()),
       "this profile carries no check rows, so nothing here can tell whether it was fitted by a version that agrees "
       "with this one"},
      {"a check that scores apart", testing::bytesOf(offScore.dump()),
       "check row 1 scores 0.001749986868 here and 0.500000000000 where it was fitted \u2014 the two implementations "
       "have come apart"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.sentence,
              sentenceOf<ServiceError>(ServiceError::Kind::refused, [&] { (void)ProfileCheck::inspect(c.data); }));
  }
}

// Keys no reader knows are skipped wherever they are: nesting under one is
// bounded only at the JSON reader's own cap, and a profile with its values
// padded up to the budget still passes.
TEST(ProfileCheckTest, IgnoresUnknownKeysUpToTheReadersCaps) {
  // The outer object is one level and the lists add kMaxDepth - 1, so the nesting reaches the cap
  // exactly.
  const std::size_t levels = static_cast<std::size_t>(kit::JsonReader::kMaxDepth) - 1;
  std::string deep = testing::fixtureProfile();
  deep.insert(deep.find('{') + 1, "\"notes\": " + std::string(levels, '[') + std::string(levels, ']') + ", ");
  EXPECT_EQ(4u, ProfileCheck::inspect(testing::bytesOf(deep)).checked);

  const std::size_t fixtureValues = 112;  // the fixture's own, counted apart
  // 112 values of the fixture, one list and 524175 objects make exactly 524288, which still
  // passes. The next check adds one object and is refused.
  EXPECT_EQ(4u, ProfileCheck::inspect(padded(ProfileCheck::kMaxValues - fixtureValues - 1)).checked);
  EXPECT_EQ("that is not a readable profile: the JSON text holds more than 524288 values",
            sentenceOf<ServiceError>(ServiceError::Kind::refused,
                                     [&] { ProfileCheck::inspect(padded(ProfileCheck::kMaxValues - fixtureValues)); }));
}

TEST(ProfileCheckTest, ExactlyTheCapGoesOnToTheJsonCheck) {
  Bytes padded = testing::bytesOf(testing::fixtureProfile());
  // Trailing spaces are valid JSON white space, so the text grows to the byte cap without changing
  // its meaning.
  padded.resize(ProfileCheck::kMaxBytes, ' ');
  EXPECT_EQ(4u, ProfileCheck::inspect(padded).checked);
}

TEST(ProfileCheckTest, FittedTimes) {
  // Times are read three hours ahead of UTC, so 09:05 becomes 06:05 UTC. Month, day and hour may
  // have one digit, but the year needs four. The day must exist in its month: 29 February passes
  // in 2024 and not in 2023. Exactly one space separates date and time, and a sign, a third digit
  // or trailing text makes the whole value unreadable.
  const struct {
    const char* text;
    std::optional<std::int64_t> at;
  } kCases[] = {
      {"2024-01-05 09:05", 1704434700},
      {"2024-1-5 9:05", 1704434700},
      {"2024-02-29 03:00", 1709154000 + 10800},
      {"2023-02-29 03:00", std::nullopt},
      {"2024-02-30 00:00", std::nullopt},
      {"2024-04-31 00:00", std::nullopt},
      {"2024-01-05T09:05", std::nullopt},
      {"24-01-05 09:05", std::nullopt},
      {"2024-01-05 24:00", std::nullopt},
      {"2024-01-05 23:60", std::nullopt},
      {"2024-13-05 09:05", std::nullopt},
      {"2024-00-05 09:05", std::nullopt},
      {"2024-01-00 09:05", std::nullopt},
      {"2024-01-05  09:05", std::nullopt},
      {"2024-01-05 09:05 ", std::nullopt},
      {"2024-01-05 09:05:00", std::nullopt},
      {"2024-001-05 09:05", std::nullopt},
      {"2024-+1-05 09:05", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.at, ProfileCheck::fittedAt(c.text));
  }
}

// Empty input still gets a fingerprint of the usual 16 digits, not an empty one.
TEST(ProfileCheckTest, DigestOfNothing) { EXPECT_EQ("e3b0c44298fc1c14", ProfileCheck::digest({})); }

}  // namespace
}  // namespace vellacort::service
