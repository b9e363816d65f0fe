/*
 * Pins the canonical JSON text down to the byte, because a digest is taken over it and one
 * differing byte would change the digest. The encode cases start from json values; the reencode
 * cases start from a text, which passes through the JSON reader first and then the same encoder.
 * Faults therefore come as two types: JsonReadError for a text that cannot be read, CanonicalError
 * for a value with no canonical form.
 */
#include <gtest/gtest.h>

#include "crypto/Sha.hpp"
#include "kit/Canonical.hpp"
#include "kit/JsonReader.hpp"
#include "support/SentenceOf.hpp"

namespace vellacort::kit {
namespace {

using nlohmann::json;
using testing::sentenceOf;

// Members are ordered by the bytes of their keys: a1, a_ and ab differ in 0x31, 0x5f and 0x62 and
// come out in that order. Whole numbers have one spelling, so 3.0 gives 3 and -0.0 gives 0 without
// its sign.
TEST(CanonicalTest, EncodesMembersInUtf8KeyOrder) {
  const struct {
    const char* why;
    json in;
    const char* out;
  } kCases[] = {
      {"shorter prefix first", json{{"b", 1}, {"aa", 2}, {"a", 3}}, R"({"a":3,"aa":2,"b":1})"},
      {"underscore (0x5f) before letters, digits before underscore", json{{"a_", 1}, {"ab", 2}, {"a1", 3}},
       R"({"a1":3,"a_":1,"ab":2})"},
      {"nested objects are sorted too", json{{"z", json{{"y", "1"}, {"x", "2"}}}, {"a", json::object()}},
       R"({"a":{},"z":{"x":"2","y":"1"}})"},
      {"lists of texts keep their order", json{{"l", {"b", "a"}}, {"e", json::array()}}, R"({"e":[],"l":["b","a"]})"},
      {"empty object", json::object(), "{}"},
      {"true and 1 stay distinct", json{{"t", true}, {"o", 1}, {"f", false}}, R"({"f":false,"o":1,"t":true})"},
      {"integers at the bounds", json{{"max", 9007199254740991}, {"min", -9007199254740991}, {"zero", 0}, {"neg", -7}},
       R"({"max":9007199254740991,"min":-9007199254740991,"neg":-7,"zero":0})"},
      {"whole floats become their digits", json{{"f", 3.0}, {"g", -0.0}, {"h", 9007199254740991.0}},
       R"({"f":3,"g":0,"h":9007199254740991})"},
      {"an unsigned number within the bound", json{{"u", 42u}}, R"({"u":42})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.out, Canonical::encode(c.in));
  }
}

TEST(CanonicalTest, QuotesTextsWithOneEscapingRule) {
  const struct {
    const char* why;
    // A std::string, since one case holds a NUL, at which a C string would end.
    std::string in;
    std::string out;
  } kCases[] = {
      {"tab, quote and e-acute", "\t\"\xC3\xA9", "\"\\u0009\\\"\xC3\xA9\""},
      {"line feed has no short form", "\n", "\"\\u000a\""},
      {"NUL and U+001F", std::string("\0\x1f", 2), "\"\\u0000\\u001f\""},
      {"backslash doubled", "a\\b", "\"a\\\\b\""},
      {"slash, DEL and non-ASCII unchanged", "/\x7f\xF0\x9F\x98\x80", "\"/\x7f\xF0\x9F\x98\x80\""},
      {"an ill-formed byte becomes U+FFFD", "a\xFF", "\"a\xEF\xBF\xBD\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.out, Canonical::string(c.in));
  }
}

TEST(CanonicalTest, RefusesWithTheSentenceShown) {
  const struct {
    const char* why;
    json in;
    const char* sentence;
    CanonicalError::Case kind;
  } kCases[] = {
      {"B (0x42) sorts first and is reported before the rest", json{{"b", 1}, {"a", 2}, {"aa", 3}, {"B", 4}},
       "key not canonical: B", CanonicalError::Case::badKey},
      {"a bad key is reported before its own bad value", json{{"A", nullptr}}, "key not canonical: A",
       CanonicalError::Case::badKey},
      {"the first fault in key order wins", json{{"b", nullptr}, {"a", 1.5}}, "cannot encode non-integer number",
       CanonicalError::Case::unsupported},
      {"2^53", json{{"n", 9007199254740992}}, "integer out of portable range: 9007199254740992",
       CanonicalError::Case::outOfRange},
      {"-2^53", json{{"n", -9007199254740992}}, "integer out of portable range: -9007199254740992",
       CanonicalError::Case::outOfRange},
      {"the most negative 64-bit integer", json{{"n", INT64_MIN}},
       "integer out of portable range: -9223372036854775808", CanonicalError::Case::outOfRange},
      {"2^53 as a float", json{{"n", 9007199254740992.0}}, "integer out of portable range: 9007199254740992",
       CanonicalError::Case::outOfRange},
      {"beyond signed 64 bits", json{{"n", 18446744073709551615ull}}, "cannot encode non-integer number",
       CanonicalError::Case::unsupported},
      {"a float beyond signed 64 bits", json{{"n", 1e19}}, "cannot encode non-integer number",
       CanonicalError::Case::unsupported},
      {"a fraction", json{{"n", 2.5}}, "cannot encode non-integer number", CanonicalError::Case::unsupported},
      {"null", json{{"n", nullptr}}, "cannot encode null", CanonicalError::Case::unsupported},
      {"a list holding a number", json{{"l", {"a", 1}}}, "cannot encode a list item that is not text",
       CanonicalError::Case::unsupported},
      {"a list holding a list", json{{"l", json::array({json::array()})}}, "cannot encode a list item that is not text",
       CanonicalError::Case::unsupported},
      {"binary data", json{{"b", json::binary({1, 2})}}, "cannot encode binary", CanonicalError::Case::unsupported},
      {"a nested fault", json{{"o", json{{"x", nullptr}}}}, "cannot encode null", CanonicalError::Case::unsupported},
      {"a list at the top", json::array(), "top level must be an object", CanonicalError::Case::notAnObject},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.sentence, sentenceOf<CanonicalError>(c.kind, [&] { (void)Canonical::encode(c.in); }));
  }
}

// The cases fix the rule as a lower-case letter first, then lower-case letters, digits or
// underscores, 32 characters at the longest.
TEST(CanonicalTest, KeyRule) {
  const struct {
    std::string key;
    bool ok;
  } kCases[] = {
      {std::string(32, 'a'), true},
      {std::string(33, 'a'), false},
      {"a_1", true},
      {"a", true},
      {"", false},
      {"_a", false},
      {"1a", false},
      {"a-b", false},
      {"a.b", false},
      {"aB", false},
      {"\xC3\xA9", false},
      {"a ", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(c.ok, Canonical::isCanonicalKey(c.key));
  }
}

TEST(CanonicalTest, ReencodeGivesACanonicalTextBackUnchanged) {
  const json object = {{"agent", "claude/1"},
                       {"fields", {{"reason", "tab\there \"q\" \xC3\xA9"}}},
                       {"issued_at", 1700000000},
                       {"list", {"x", "y"}},
                       {"ok", true}};
  // The text holds an escaped tab, escaped quotes and a two-byte character, so reader and encoder
  // must agree on each for the second pass to change nothing.
  const std::string text = Canonical::encode(object);
  EXPECT_EQ(text, Canonical::reencode(text));
  // A JSON reader's forms of the same object come out canonical.
  EXPECT_EQ(R"({"a":2,"b":[]})", Canonical::reencode(" { \"b\" : [ ] , \"a\" : 2.0 } "));
  EXPECT_EQ(R"({"s":"\u000a/"})", Canonical::reencode(R"({"s":"\n\/"})"));
}

// Fault positions count bytes from 1 and may lie just past the end: {"a": has five bytes and fails
// at byte 6. The 0xFF follows six bytes, hence byte 7. The last number is well-formed JSON with an
// exponent far beyond a double's, so its sentence gives no position.
TEST(CanonicalTest, ReencodeRefusesWhatIsNotAnObject) {
  const struct {
    const char* why;
    const char* in;
    const char* sentence;
  } kCases[] = {
      {"a bare number", "1", "the JSON text is neither an object nor a list"},
      {"a bare text", "\"a\"", "the JSON text is neither an object nor a list"},
      {"null", "null", "the JSON text is neither an object nor a list"},
      {"not JSON", "{\"a\":", "the text is not JSON (a fault at byte 6)"},
      {"empty", "", "the text is not JSON (a fault at byte 1)"},
      {"ill-formed UTF-8", "{\"a\":\"\xFF\"}", "the text is not JSON (a fault at byte 7)"},
      {"a number beyond a double", "{\"n\":9107e99254740991}",
       "the text is not JSON (a number beyond the range of a double)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.sentence, sentenceOf<JsonReadError>([&] { Canonical::reencode(c.in); }));
  }
  // JSON that is not an object is the canonical form's own refusal.
  EXPECT_EQ("top level must be an object",
            sentenceOf<CanonicalError>(CanonicalError::Case::notAnObject, [] { Canonical::reencode("[\"a\"]"); }));
}

TEST(CanonicalTest, ReaderCapsNesting) {
  // Wraps the number 1 in depth objects; nested(2) is {"a":{"a":1}}.
  const auto nested = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) {
      text += "{\"a\":";
    }
    text += "1";
    text.append(static_cast<std::size_t>(depth), '}');
    return text;
  };
  EXPECT_NO_THROW(Canonical::reencode(nested(JsonReader::kMaxDepth)));
  // The sentence holds 512 as a literal and does not follow kMaxDepth, so a new cap means checking
  // this line too.
  EXPECT_EQ("the JSON text nests deeper than 512 levels",
            sentenceOf<JsonReadError>([&] { Canonical::reencode(nested(JsonReader::kMaxDepth + 1)); }));
}

TEST(CanonicalTest, DigestIsTheSha256OfTheTextBytes) {
  EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", Canonical::digestOfText(""));
  const std::string text = "{\"a\":\"\xC3\xA9\"}";
  EXPECT_EQ(crypto::Sha256::hex(crypto::bytesOf(text)), Canonical::digestOfText(text));
  // digestOf encodes first; this object encodes to exactly the text above, with the e-acute as its
  // two raw bytes, so the digests match.
  EXPECT_EQ(Canonical::digestOfText(text), Canonical::digestOf(json{{"a", "\xC3\xA9"}}));
  // "abc" is the FIPS 180-2 example.
  EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", Canonical::digestOfText("abc"));
  // A value with no canonical form has no digest: the encoder's error passes through digestOf.
  EXPECT_THROW(Canonical::digestOf(json{{"n", nullptr}}), CanonicalError);
}

}  // namespace
}  // namespace vellacort::kit
