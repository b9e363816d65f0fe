#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kit/JsonWriter.hpp"
#include "support/SentenceOf.hpp"

namespace vellacort::kit {
namespace {

using nlohmann::json;
using testing::sentenceOf;

TEST(JsonWriterTest, WritesCompactTextWithSortedKeysAndSlashEscapes) {
  const struct {
    const char* why;
    json in;
    const char* out;
  } kCases[] = {
      {"keys sorted, nested too", json{{"v", 2}, {"box", "a/b"}, {"id", json{{"z", true}, {"a", nullptr}}}},
       R"({"box":"a\/b","id":{"a":null,"z":true},"v":2})"},
      {"empty containers", json{{"a", json::object()}, {"b", json::array()}}, R"({"a":{},"b":[]})"},
      {"short escapes and \\u00xx for the other controls", json{{"t", std::string("\"\\\b\f\n\r\t\x01\x1f\x7f", 10)}},
       "{\"t\":\"\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\"}"},
      {"non-ASCII as UTF-8", json{{"e", "\xC3\xA9\xF0\x9F\x98\x80"}}, "{\"e\":\"\xC3\xA9\xF0\x9F\x98\x80\"}"},
      {"invalid UTF-8 becomes U+FFFD", json::array({std::string("a\xC3(\xFF")}), "[\"a\xEF\xBF\xBD(\xEF\xBF\xBD\"]"},
      {"numbers", json::array({0, -7, 18446744073709551615ull, 3.0, -0.0, 1.5, 1e300, 9007199254740992.0}),
       "[0,-7,18446744073709551615,3,0,1.5,1e+300,9.007199254740992e+15]"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.out, JsonWriter::write(c.in));
  }
}

TEST(JsonWriterTest, OrdersKeysByUnsignedUtf8Bytes) {
  // "é" (C3 A9) sorts after "z", and "B" before "a": byte order, not letters.
  const json in = {{"\xC3\xA9", 1}, {"z", 2}, {"a", 3}, {"B", 4}, {"aa", 5}};
  EXPECT_EQ("{\"B\":4,\"a\":3,\"aa\":5,\"z\":2,\"\xC3\xA9\":1}", JsonWriter::write(in));
  // The same order holds for an insertion-ordered value.
  nlohmann::ordered_json ordered;
  ordered["z"] = 1;
  ordered["a"] = 2;
  EXPECT_EQ(R"({"a":2,"z":1})", JsonWriter::write(json::parse(ordered.dump())));
}

TEST(JsonWriterTest, PrettyLayoutIndentsTwoSpaces) {
  const json in = {{"b", json::array({1, "x/y"})}, {"a", json::object()}, {"c", json::array()}};
  EXPECT_EQ("{\n  \"a\": {},\n  \"b\": [\n    1,\n    \"x\\/y\"\n  ],\n  \"c\": []\n}",
            JsonWriter::write(in, JsonWriter::Layout::pretty));
}

TEST(JsonWriterTest, RefusesNumbersThatAreNotFinite) {
  for (const double d : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ("a number that is not finite cannot be written as JSON", sentenceOf<JsonWriterError>([&] {
                JsonWriter::write(json{{"n", d}});
              }));
  }
}

TEST(JsonWriterTest, ShowRendersIndentedWithSortedKeys) {
  EXPECT_EQ(
      "{\n"
      "  \"a\": {\n"
      "    \"c\": 3,\n"
      "    \"d\": 2\n"
      "  },\n"
      "  \"b\": 1\n"
      "}",
      JsonWriter::show(json::parse(R"({"b": 1, "a": {"d": 2, "c": 3}})")));
}

TEST(JsonWriterTest, ShowStillShowsAValueJsonCannotHold) {
  const std::string shown = JsonWriter::show({{"n", std::numeric_limits<double>::infinity()}, {"ok", true}});
  EXPECT_NE(std::string::npos, shown.find("\"ok\": true")) << shown;
}

TEST(JsonWriterTest, QuoteMatchesTheWriter) { EXPECT_EQ("\"a\\/b\\n\"", JsonWriter::quote("a/b\n")); }

}  // namespace
}  // namespace vellacort::kit
