/*
 * Checks how a json object is read into a Profile and when it is refused. Most tests start from
 * the fixture or from minimal(), change some members and hand the result to Profile::from, which
 * either fills in defaults or throws a ScoringError whose sentence names the bad part. Number is
 * also tested by itself, since it keeps whole and real numbers apart. Sentences are compared in
 * full, so rewording a refusal breaks these tests.
 */
#include "service/tripwire/Profile.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/Profiles.hpp"
#include "support/SentenceOf.hpp"

namespace vellacort::service::Scoring {
namespace {

using nlohmann::json;
using testing::sentenceOf;

// minimal is the least object that reads: one check row and a model, a
// stacker and cuts, with no "fitted", "subject" or "n".
json minimal() {
  return json::parse(R"({
    "checks": [{"msg": {"text": "hi", "ts": 0}}],
    "model": {"bins": {}, "vocab": {}, "totals": {"plomi": 1, "other": 1}},
    "stacker": {"w": [1, 1, 1], "b": 0, "mean": [0, 0, 0], "std": [1, 1, 1]},
    "cuts": {"no": 0.2, "yes": 0.8}
  })");
}

TEST(ProfileTest, ReadsTheFixture) {
  const Profile profile = Profile::from(testing::fixtureJson());
  EXPECT_EQ("2026-12-01 09:30", profile.fitted);
  EXPECT_EQ((std::vector<std::string>{"me@example.com", "+15550100"}), profile.senders);
  EXPECT_EQ(420, profile.messages);
  ASSERT_EQ(3u, profile.model.bins.size());
  const Table& hour = profile.model.bins.at("hour");
  EXPECT_EQ((Cell{10, 2}), hour.cells.at("3"));
  // The sums are the totals over the table's cells, so the hour cells other than "3" add up to {1,
  // 8} here.
  EXPECT_EQ((Cell{11, 10}), hour.sums);
  // A token may be listed without a cell: it is kept in the vocabulary as nullopt, which differs
  // from a token that is not listed at all.
  EXPECT_EQ(std::nullopt, profile.model.vocab.at("urgent"));
  EXPECT_EQ((Cell{1, 4}), profile.model.vocab.at("<oov>"));
  EXPECT_EQ((Cell{40, 60}), profile.model.totals);
  EXPECT_EQ((std::vector<double>{0.1, 0.0, 0.2}), profile.stacker.mean);
  EXPECT_EQ(-0.2, profile.stacker.b);
  EXPECT_EQ(0.3, profile.cuts.no);
  ASSERT_EQ(4u, profile.checks.size());
  EXPECT_TRUE(profile.checks[0].feats.has_value());
  EXPECT_FALSE(profile.checks[1].feats.has_value());
  EXPECT_EQ(std::nullopt, profile.checks[1].msg.gap);
  EXPECT_EQ(Number::whole(1), profile.checks[1].msg.burstlen);
}

TEST(ProfileTest, OptionalPartsAndTheirDefaults) {
  const Profile bare = Profile::from(minimal());
  EXPECT_EQ("", bare.fitted);
  EXPECT_TRUE(bare.senders.empty());
  EXPECT_EQ(0, bare.messages);
  // A missing score becomes NaN instead of a refusal here. Such a row still cannot pass Scoring's
  // verify, which refuses a stored score of NaN.
  EXPECT_TRUE(std::isnan(bare.checks[0].score));
  EXPECT_EQ(Number::whole(1), bare.checks[0].msg.burstlen);
  EXPECT_EQ(Number::whole(0), bare.checks[0].msg.pos);

  json object = minimal();
  // Only "a" and 7 survive, the number as the text "7". Empty text, 0, a fraction, a boolean, null
  // and containers are dropped without a refusal.
  object["subject"] = {{"senders", json::parse(R"(["a", "", 7, 0, 2.5, true, null, {}, []])")}};
  // The members of "n" are summed into messages. Entries that are no count, such as "x" and null,
  // are passed over instead of making the profile unreadable.
  object["n"] = json::parse(R"({"a": 3, "b": "4", "c": 2.9, "d": "x", "e": "+1", "f": true, "g": null})");
  // A fourth weight is kept as it is; only a list of fewer than three is refused, as the case "w
  // of two" shows.
  object["stacker"]["w"] = {1, 2, 3, 4};
  // Crossed cuts are read unchanged, neither swapped nor refused; the verdict has to cope with
  // them.
  object["cuts"] = {{"no", 0.9}, {"yes", 0.1}};
  // A null gap reads like a missing one, whereas a null burstlen is refused in the cases further
  // down.
  object["checks"][0]["msg"]["gap"] = nullptr;
  object["checks"][0]["msg"]["burstlen"] = 2.0;
  object["checks"][0]["msg"]["pos"] = 2;
  // A feature whose value is not text does not spoil the row. It is stored as kNotText, so the
  // feature stays present in the map.
  object["checks"][0]["feats"] = {{"hour", "3"}, {"gap", 5}};
  const Profile read = Profile::from(object);
  EXPECT_EQ((std::vector<std::string>{"a", "7"}), read.senders);
  EXPECT_EQ(10, read.messages);
  EXPECT_EQ(4u, read.stacker.w.size());
  EXPECT_EQ(0.9, read.cuts.no);
  EXPECT_EQ(Number::real(2.0), read.checks[0].msg.burstlen);
  EXPECT_NE(Number::whole(2), read.checks[0].msg.burstlen);
  EXPECT_EQ(Number::whole(2), read.checks[0].msg.pos);
  EXPECT_EQ("3", read.checks[0].feats->at("hour"));
  EXPECT_EQ(kNotText, read.checks[0].feats->at("gap"));
}

TEST(ProfileTest, MessageCountsSaturateInsteadOfWrapping) {
  json object = minimal();
  // Either count would do for the limit: 1e300 is far beyond 64 bits and the text is the largest
  // signed value itself. Both the conversion and the addition must therefore stop at the maximum
  // instead of overflowing.
  object["n"] = {{"a", 1e300}, {"b", "9223372036854775807"}};
  EXPECT_EQ(std::numeric_limits<std::int64_t>::max(), Profile::from(object).messages);
}

TEST(ProfileTest, RefusesWithTheSentenceShown) {
  const std::string noRows =
      "this profile carries no check rows, so nothing here can tell whether it was fitted by a version that agrees "
      "with this one";
  // Every case makes one change to minimal() and gives the exact sentence. The case with both
  // "checks" and "model" broken fixes the order of the tests inside Profile::from: the check rows
  // are looked at before the model, so its sentence is the one about rows.
  const struct {
    const char* why;
    const char* pointer;  // the member changed; "" for the whole object
    json value;           // its new value; a discarded value removes it
    std::string sentence;
  } kCases[] = {
      {"no checks", "/checks", json(json::value_t::discarded), noRows},
      {"empty checks", "/checks", json::array(), noRows},
      {"checks an object, model broken too", "", json::parse(R"({"checks": {}, "model": 1})"), noRows},
      {"model not an object", "/model", 1, "that profile does not score: the model has no bins or vocab"},
      {"no vocab", "/model/vocab", json(json::value_t::discarded),
       "that profile does not score: the model has no bins or vocab"},
      {"a feature not a table", "/model/bins/hour", json::array(),
       "that profile does not score: bins.hour is not a table"},
      {"a bin not a cell", "/model/bins/hour", {{"3", 4}}, "that profile does not score: bins.hour.3 is not a cell"},
      {"a bin count as text",
       "/model/bins/hour",
       {{"3", {{"plomi", "1"}, {"other", 1}}}},
       "that profile does not score: bins.hour.3.plomi is not a number"},
      {"a vocab entry []", "/model/vocab/x", json::array(), "that profile does not score: vocab.x is not a cell"},
      {"a vocab entry without other",
       "/model/vocab/x",
       {{"plomi", 1}},
       "that profile does not score: vocab.x.other is not a number"},
      {"a boolean count",
       "/model/vocab/x",
       {{"plomi", true}, {"other", 1}},
       "that profile does not score: vocab.x.plomi is not a number"},
      {"no totals", "/model/totals", json(json::value_t::discarded),
       "that profile does not score: totals is not a cell"},
      {"stacker a list", "/stacker", json::array(), "that profile does not score: the stacker is not an object"},
      {"w of two", "/stacker/w", {1, 2}, "that profile does not score: stacker.w is short"},
      {"no mean", "/stacker/mean", json(json::value_t::discarded),
       "that profile does not score: stacker.mean is short"},
      {"std holding text", "/stacker/std", {1, "2", 3}, "that profile does not score: stacker.std is not a number"},
      {"b null", "/stacker/b", nullptr, "that profile does not score: stacker.b is not a number"},
      {"cuts text", "/cuts", "0.5", "that profile does not score: the cuts are not an object"},
      {"no yes", "/cuts/yes", json(json::value_t::discarded), "that profile does not score: cuts.yes is not a number"},
      {"a row not an object", "/checks/0", 5, "check row 0 is not a message"},
      {"a message without ts", "/checks/0/msg", {{"text", "hi"}}, "check row 0 is not a message"},
      {"a row without msg", "/checks/0/msg", json(json::value_t::discarded), "check row 0 is not a message"},
      {"ts as text", "/checks/0/msg/ts", "0",
       "that profile does not score: a check message has no readable text or time"},
      {"text a number", "/checks/0/msg/text", 5,
       "that profile does not score: a check message has no readable text or time"},
      {"gap as text", "/checks/0/msg/gap", "3", "that profile does not score: a check message's gap is not a number"},
      {"burstlen null", "/checks/0/msg/burstlen", nullptr,
       "that profile does not score: a check message's burstlen is not a number"},
      {"pos a boolean", "/checks/0/msg/pos", false,
       "that profile does not score: a check message's pos is not a number"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    json object = minimal();
    // With an empty pointer the members of the value are laid over the whole object, which lets
    // one case break several parts at once. The other members of minimal() stay.
    if (std::string(c.pointer).empty()) {
      object.update(c.value);
    } else if (c.value.is_discarded()) {
      const json::json_pointer pointer(c.pointer);
      // The member is erased by name from its parent, so a removing case must point into an
      // object; erasing by a text key fails on an array.
      object[pointer.parent_pointer()].erase(pointer.back());
    } else {
      // Members missing on the way are created by the pointer, so "/model/bins/hour" works
      // although minimal() has empty bins.
      object[json::json_pointer(c.pointer)] = c.value;
    }
    EXPECT_EQ(c.sentence, sentenceOf<ScoringError>([&] { Profile::from(object); }));
  }
}

TEST(ProfileTest, ASecondBadRowIsNamedByItsIndex) {
  json object = minimal();
  // Row 0 stays good, so the 1 in the sentence shows that rows are counted from zero and that
  // reading goes on past the first.
  object["checks"].push_back(json::array());
  EXPECT_EQ("check row 1 is not a message", sentenceOf<ScoringError>([&] { Profile::from(object); }));
}

TEST(ProfileTest, NumbersKeepHowTheyWereWritten) {
  // A number is whole only if it was written without a fraction or exponent and fits a signed
  // 64-bit integer. So "2" is whole and "2.0" is real, while 18446744073709551615, which is 2^64 -
  // 1, is too large and becomes a real. Booleans and quoted digits are no numbers.
  const struct {
    const char* text;
    std::optional<Number> number;
  } kCases[] = {
      {"2", Number::whole(2)},
      {"-3", Number::whole(-3)},
      {"2.0", Number::real(2.0)},
      {"1e2", Number::real(100.0)},
      {"18446744073709551615", Number::real(18446744073709551615.0)},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {"\"2\"", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const json value = json::parse(c.text);
    EXPECT_EQ(c.number, Number::from(&value));
  }
  // A null pointer stands for an absent member and gives nullopt, the same as a value that is no
  // number.
  EXPECT_EQ(std::nullopt, Number::from(nullptr));
}

}  // namespace
}  // namespace vellacort::service::Scoring
