/*
 * Checks how the JSON fields of a request become typed values, which are refused and in what
 * words, and how they come back out as JSON. Fields::from is the checked way in; set and put write
 * into the same entries without those checks. The limits are tested in pairs: a value at the limit
 * has to pass in one test and the next one up has to be refused in another, so a limit that moves
 * has to move in both. Small builders make the long objects, lists and texts those limits need.
 */
#include "service/broker/Fields.hpp"

#include <gtest/gtest.h>

#include <string>

#include "service/base/ServiceError.hpp"
#include "support/SentenceOf.hpp"

namespace vellacort::service {
namespace {

using nlohmann::json;
using testing::sentenceOf;

// The names run f0, f1 and so on, all distinct and usable, so an object from here can be refused
// for its size alone.
json objectOf(std::size_t members) {
  json out = json::object();
  for (std::size_t i = 0; i < members; ++i) {
    out["f" + std::to_string(i)] = "x";
  }
  return out;
}

json listOf(std::size_t items, const std::string& item = "x") { return json(std::vector<std::string>(items, item)); }

// Shows what the length limit counts: eAcute(20000) is 40000 code points and 60000 bytes and still
// has to pass, while one more pair is too long.
std::string eAcute(std::size_t characters) {
  std::string out;
  for (std::size_t i = 0; i < characters; ++i) {
    out += "e\xcc\x81";  // e and a combining acute: one character, three bytes
  }
  return out;
}

TEST(FieldsTest, RefusesWithTheSentenceShown) {
  const struct {
    const char* why;
    json in;
    const char* sentence;
  } kCases[] = {
      {"null", nullptr, "fields must be an object"},
      {"an array", json::array(), "fields must be an object"},
      {"a string", "body", "fields must be an object"},
      {"a number", 3, "fields must be an object"},
      {"25 members, before any is looked at",
       [] {
         // BAD would be refused for its upper-case name and again for its null value, so the
         // sentence about the count shows that the count is checked first.
         auto o = objectOf(24);
         o["BAD"] = nullptr;
         return o;
       }(),
       "too many fields"},
      {"an upper-case name", {{"Body", "x"}}, "not a usable field name: Body"},
      {"a digit first", {{"1st", "x"}}, "not a usable field name: 1st"},
      {"an underscore first", {{"_x", "x"}}, "not a usable field name: _x"},
      {"33 characters", {{std::string(33, 'a'), "x"}}, "not a usable field name: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
      {"an empty name", {{"", "x"}}, "not a usable field name: "},
      {"a fraction", {{"n", 1.5}}, "n is not a whole number"},
      {"2^53", {{"n", 9007199254740992LL}}, "n is not a whole number"},
      {"-2^53", {{"n", -9007199254740992LL}}, "n is not a whole number"},
      {"the most negative 64-bit value", {{"n", INT64_MIN}}, "n is not a whole number"},
      {"beyond 64 bits", {{"n", 18446744073709551615ULL}}, "n is not a whole number"},
      {"1e300", {{"n", 1e300}}, "n is not a whole number"},
      {"20001 characters", {{"body", std::string(20001, 'a')}}, "body is too long"},
      {"20001 combined characters", {{"body", eAcute(20001)}}, "body is too long"},
      {"a tab", {{"body", "a\tb"}}, "body has control characters in it"},
      {"a carriage return", {{"body", "a\r\nb"}}, "body has control characters in it"},
      {"a NUL", {{"body", std::string("a\0b", 3)}}, "body has control characters in it"},
      {"33 items", {{"to", listOf(33)}}, "to has too many items"},
      {"an item of 257 characters",
       {{"to", listOf(1, std::string(257, 'a'))}},
       "to must be a list of short one-line strings"},
      {"an item with a line feed", {{"to", listOf(1, "a\nb")}}, "to must be a list of short one-line strings"},
      {"a number in a list", {{"to", json::array({"a", 1})}}, "to must be a list of short one-line strings"},
      {"a nested object", {{"meta", {{"a", 1}}}}, "meta is not a kind of value a request can carry"},
      {"null as a value", {{"meta", nullptr}}, "meta is not a kind of value a request can carry"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // The whole sentence is compared, so any change of wording in Fields has to be made in the
    // table too.
    EXPECT_EQ(c.sentence, sentenceOf<ServiceError>(ServiceError::Kind::refused, [&] { Fields::from(c.in); }));
  }
}

// Numbers stop at 2^53 - 1 on either side of zero, since from 2^53 on a double cannot tell a whole
// number from its neighbour: 2^53 + 1 would read as 2^53.
TEST(FieldsTest, AcceptsEachShapeAtItsLimit) {
  const struct {
    const char* why;
    json value;
    FieldValue expected;
  } kCases[] = {
      {"true is a flag", true, FieldValue::flag(true)},
      {"false is a flag", false, FieldValue::flag(false)},
      {"1 is a number, not a flag", 1, FieldValue::number(1)},
      {"1.0 is the number 1", 1.0, FieldValue::number(1)},
      {"-0.0 is the number 0", -0.0, FieldValue::number(0)},
      {"2^53 - 1", 9007199254740991LL, FieldValue::number(9007199254740991LL)},
      {"-(2^53 - 1)", -9007199254740991LL, FieldValue::number(-9007199254740991LL)},
      {"2^53 - 1 written as a float", 9007199254740991.0, FieldValue::number(9007199254740991LL)},
      {"the empty text", "", FieldValue::text("")},
      {"20000 characters", std::string(20000, 'a'), FieldValue::text(std::string(20000, 'a'))},
      {"20000 combined characters", eAcute(20000), FieldValue::text(eAcute(20000))},
      {"line feeds and DEL", "a\nb\x7f", FieldValue::text("a\nb\x7f")},
      {"the empty list", json::array(), FieldValue::list({})},
      {"32 items of 256 characters", listOf(32, std::string(256, 'a')),
       FieldValue::list(std::vector<std::string>(32, std::string(256, 'a')))},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // The library reads a braced list of pairs that start with a string as an object, so this is
    // one member named v and not an array.
    const Fields fields = Fields::from(json{{"v", c.value}});
    ASSERT_EQ(1u, fields.entries().size());
    EXPECT_EQ(c.expected, fields.entries().at("v"));
  }
}

TEST(FieldsTest, NoFieldsAndTheMemberLimit) {
  // The literal nullptr has to mean no fields, while a json value that holds null has to be
  // refused in the table above; the two are not interchangeable.
  EXPECT_TRUE(Fields::from(nullptr).entries().empty());
  EXPECT_TRUE(Fields::from(json::object()).entries().empty());
  EXPECT_EQ(24u, Fields::from(objectOf(24)).entries().size());
  EXPECT_EQ(1u, Fields::from(json{{std::string(32, 'a'), "x"}}).entries().size());
}

TEST(FieldsTest, AnyGivesBackTheAgentsValues) {
  const json in = {{"body", "hi\nthere"}, {"count", 3}, {"urgent", false}, {"to", {"a@b.c", "d@e.f"}}, {"n", 2.0}};
  const json out = Fields::from(in).any();
  EXPECT_EQ(in["body"], out["body"]);
  EXPECT_EQ(in["to"], out["to"]);
  EXPECT_TRUE(out["count"].is_number_integer());
  EXPECT_EQ(3, out["count"].get<std::int64_t>());
  EXPECT_TRUE(out["urgent"].is_boolean());
  // The library holds 2 and 2.0 equal, so comparing values would not show that the float 2.0 came
  // back as an integer; the type is asked for on its own.
  EXPECT_TRUE(out["n"].is_number_integer());
  EXPECT_EQ(2, out["n"].get<std::int64_t>());
  EXPECT_EQ(5u, out.size());
  // With no entries the result is an empty object, not null.
  EXPECT_EQ(json::object(), Fields().any());
}

TEST(FieldsTest, TheServiceSetsItsOwnFieldsUnchecked) {
  Fields fields;
  fields.set("Client", "a\tname");  // the service's own fields are not checked
  fields.set("client", "codex");
  fields.put("count", FieldValue::number(7));
  EXPECT_EQ("a\tname", fields.text("Client"));
  EXPECT_EQ("codex", fields.text("client"));
  // text answers nullopt both for a value of another kind and for a missing name; get tells the
  // two apart.
  EXPECT_EQ(std::nullopt, fields.text("count"));  // not a text value
  EXPECT_EQ(std::nullopt, fields.text("missing"));
  EXPECT_EQ(FieldValue::number(7), fields.get("count"));

  fields.set("client", "other");  // replaces
  EXPECT_EQ("other", fields.text("client"));
  fields.put("count", std::nullopt);  // removes
  EXPECT_EQ(std::nullopt, fields.get("count"));
  // Client and client are left: names differ by letter case, and the removed count no longer takes
  // a place.
  EXPECT_EQ(2u, fields.entries().size());

  // Built in the other order and without the replaced and removed values, so equality has to rest
  // on the final entries and not on how they came there.
  Fields same;
  same.set("client", "other");
  same.set("Client", "a\tname");
  EXPECT_EQ(same, fields);
  // A list holding only "other" is not the text "other": the kind of a value counts in the
  // comparison.
  same.put("client", FieldValue::list({"other"}));
  EXPECT_NE(same, fields);
}

}  // namespace
}  // namespace vellacort::service
