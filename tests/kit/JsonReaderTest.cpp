/*
 * Checks which JSON texts the reader accepts and the exact sentence it gives for those it refuses.
 * Each case pairs a text with options and goes through outcomeOf, which yields either kAccepted or
 * the message of the JsonReadError. The options cover repeated keys, bare values at the top, depth
 * and the number of values.
 */
#include "kit/JsonReader.hpp"
#include "support/SentenceOf.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vellacort::kit {
namespace {

using testing::kAccepted;
using testing::outcomeOf;

// nestedLists(3) is "[[[]]]": the empty innermost list counts as a level.
std::string nestedLists(int depth) {
  const auto levels = static_cast<std::size_t>(depth);
  return std::string(levels, '[') + std::string(levels, ']');
}

TEST(JsonReaderTest, RefusesWithTheSentenceShown) {
  using namespace std::string_literals;
  using Options = JsonReader::Options;
  const struct {
    const char* why;
    // A std::string, filled from s literals where the text holds a NUL, since a plain literal
    // would be cut off there.
    std::string text;
    // Options left out keep their defaults, which the {} cases show: repeated keys pass, the top
    // must be an object or a list, and 512 levels are allowed.
    Options options;
    // Byte positions in these sentences count from 1, so "[1," with its three bytes fails at byte
    // 4, just past its end. For the value cap, {"a":[1,{}],"b":null} holds five: the outer object,
    // the list, 1, the empty object and null. Adding "c":2 makes six.
    const char* sentence;  // kAccepted: read
  } kCases[] = {
      {"a key twice, allowed", R"({"a":1,"a":2})", {}, kAccepted},
      {"a key twice, refused",
       R"({"a":1,"a":2})",
       {.duplicateKeys = false},
       "the JSON text names one key twice in an object"},
      {"a key twice in a nested object",
       R"({"a":{"b":1,"b":1}})",
       {.duplicateKeys = false},
       "the JSON text names one key twice in an object"},
      {"one key in two objects", R"({"a":{"a":1},"b":[{"a":2},{"a":3}]})", {.duplicateKeys = false}, kAccepted},
      {"a number at the top", "5", {}, "the JSON text is neither an object nor a list"},
      {"a number at the top, any value", "5", {.anyValue = true}, kAccepted},
      {"a number beyond a double", "[1e999]", {}, "the text is not JSON (a number beyond the range of a double)"},
      {"a negative number beyond a double",
       "[-1e999]",
       {.anyValue = true},
       "the text is not JSON (a number beyond the range of a double)"},
      {"not JSON", "[1,", {}, "the text is not JSON (a fault at byte 4)"},
      // A NUL byte would end the reading, and what follows it go unread.
      {"a NUL byte after an object", "{}\0{\"id\":7}"s, {}, "the text is not JSON (a fault at byte 3)"},
      {"a NUL byte inside a text", "[\"a\0\"]"s, {}, "the text is not JSON (a fault at byte 4)"},
      {"U+0000 written as an escape", R"(["a\u0000"])", {}, kAccepted},
      {"512 levels", nestedLists(512), {}, kAccepted},
      {"513 levels", nestedLists(513), {}, "the JSON text nests deeper than 512 levels"},
      {"3 levels under a cap of 2", nestedLists(3), {.maxDepth = 2}, "the JSON text nests deeper than 2 levels"},
      // Every value counts, containers and keys' values alike; keys do not.
      {"4 values under a cap of 4", R"({"a":[1,{}],"b":null})", {.maxValues = 5}, kAccepted},
      {"6 values under a cap of 5",
       R"({"a":[1,{}],"b":null,"c":2})",
       {.maxValues = 5},
       "the JSON text holds more than 5 values"},
      {"a top-level value past a cap of 0",
       "7",
       {.anyValue = true, .maxValues = 0},
       "the JSON text holds more than 0 values"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.sentence, outcomeOf<JsonReadError>([&] { (void)JsonReader::read(c.text, c.options); }));
  }
}

TEST(JsonReaderTest, TheLastOfTwoKeysCountsWhereBothAreAllowed) {
  EXPECT_EQ(2, JsonReader::read(R"({"a":1,"a":2})").at("a"));
}

}  // namespace
}  // namespace vellacort::kit
