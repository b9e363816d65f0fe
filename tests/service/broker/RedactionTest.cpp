#include "service/broker/Redaction.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vellacort::service {
namespace {

// The value holds a space, "?", "/" and "~", and ">>" so that its Base64
// forms differ between the two alphabets at every offset.
constexpr std::string_view kValue = "vc~tok?en 1/2>>";

TEST(RedactionTest, EveryFormOfTheValueIsReplaced) {
  const struct {
    const char* why;
    std::string text;
    bool cut;
    std::string expected;
    std::size_t places;
  } kCases[] = {
      {"nothing of it", "no secret here, vc~tok?en 1/2", false, "no secret here, vc~tok?en 1/2", 0},
      {"as written, twice", "a=vc~tok?en 1/2>>&b=vc~tok?en 1/2>>", false, "a=[redacted]&b=[redacted]", 2},
      {"in a header value", "Bearer vc~tok?en 1/2>>", false, "Bearer [redacted]", 1},
      {"percent-encoded", "q=vc~tok%3Fen%201%2F2%3E%3E&x=1", false, "q=[redacted]&x=1", 1},
      {"percent-encoded in lower case", "vc~tok%3fen%201%2f2%3e%3e", false, "[redacted]", 1},
      {"form-encoded, a space as +", "vc~tok%3Fen+1%2F2%3E%3E", false, "[redacted]", 1},
      {"every byte escaped", "%76%63%7E%74%6F%6B%3F%65%6E%20%31%2F%32%3E%3E.", false, "[redacted].", 1},
      {"escaped and plain mixed", "vc%7etok?en%201/2>%3E", false, "[redacted]", 1},
      {"Base64 from the start of a group", "dmN+dG9rP2VuIDEvMj4+IQ==", false, "[redacted]IQ==", 1},
      {"Base64 one byte into a group", "YXZjfnRvaz9lbiAxLzI+PiE=", false, "YX[redacted]iE=", 1},
      {"Base64 two bytes into a group", "YWJ2Y350b2s/ZW4gMS8yPj4h", false, "YWJ[redacted]4h", 1},
      {"URL-safe Base64 from the start", "dmN-dG9rP2VuIDEvMj4-IQ", false, "[redacted]IQ", 1},
      {"URL-safe Base64 one byte in", "YXZjfnRvaz9lbiAxLzI-PiE", false, "YX[redacted]iE", 1},
      {"URL-safe Base64 two bytes in", "YWJ2Y350b2s_ZW4gMS8yPj4h", false, "YWJ[redacted]4h", 1},
      {"a cut text ending in its start", "echo: vc~to", true, "echo: [redacted]", 1},
      {"the same, not cut", "echo: vc~to", false, "echo: vc~to", 0},
      {"a cut text ending in an escape left open", "echo: vc~tok%3", true, "echo: [redacted]", 1},
      {"a cut text ending in its Base64's start", "x dmN+dG9r", true, "x [redacted]", 1},
      {"escapes of some other text", "a%3Fb%20c", false, "a%3Fb%20c", 0},
  };
  const Redaction redaction(crypto::bytesOf(kValue));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    std::string text = c.text;
    EXPECT_EQ(c.places, redaction.apply(text, c.cut));
    EXPECT_EQ(c.expected, text);
  }
}

// An upstream that echoes the value inside JSON may escape any of its
// characters: "/" as "\/", a quote or backslash by a backslash, and any
// character as "\u" and four hex digits (a pair of them past the Basic
// Multilingual Plane), in either case, mixed with plain ones.
TEST(RedactionTest, JsonEscapedFormsOfTheValueAreReplaced) {
  const struct {
    const char* why;
    std::string value;
    std::string text;
    bool cut;
    std::string expected;
    std::size_t places;
  } kCases[] = {
      {"a slash escaped", "AKIAxx/k9+Zq", R"({"echo":"AKIAxx\/k9+Zq"})", false, R"({"echo":"[redacted]"})", 1},
      {"every slash escaped, twice", "a/b/c", R"(["a\/b\/c","a\/b/c"])", false, R"(["[redacted]","[redacted]"])", 2},
      {"a near miss in escapes", "vc-tok", R"({"v":"\u0076c-\u0074OK"})", false, R"({"v":"\u0076c-\u0074OK"})", 0},
      {"letters as \\u escapes, lower and upper hex", "vc~tok", R"({"v":"\u0076\u0063\u007Et\u006fk"})", false,
       R"({"v":"[redacted]"})", 1},
      {"a quote and a backslash escaped", "p\"q\\r", R"({"v":"p\"q\\r"})", false, R"({"v":"[redacted]"})", 1},
      {"a quote as \\u0022", "p\"q", R"({"v":"p\u0022q"})", false, R"({"v":"[redacted]"})", 1},
      {"a letter past the BMP as a surrogate pair", "k\xF0\x9F\x94\x91y", R"({"v":"k\ud83d\udd11y"})", false,
       R"({"v":"[redacted]"})", 1},
      {"a letter of two bytes as one escape", "caf\xC3\xA9!", R"({"v":"caf\u00e9!"})", false, R"({"v":"[redacted]"})",
       1},
      {"cut inside an escape", "AKIAxx/k9+Zq", R"({"echo":"AKIAxx\)", true, R"({"echo":"[redacted])", 1},
      {"cut after an escaped slash", "AKIAxx/k9+Zq", R"({"echo":"AKIAxx\/k9)", true, R"({"echo":"[redacted])", 1},
      {"cut inside a \\u escape", "AKIA/x", R"({"echo":"AKIA\u00)", true, R"({"echo":"[redacted])", 1},
      {"escapes of some other text", "a/b", R"(["a\/c","\u0061/c"])", false, R"(["a\/c","\u0061/c"])", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    const Redaction redaction(crypto::bytesOf(c.value));
    std::string text = c.text;
    EXPECT_EQ(c.places, redaction.apply(text, c.cut));
    EXPECT_EQ(c.expected, text);
  }
}

TEST(RedactionTest, PlacesThatOverlapBecomeOne) {
  const Redaction redaction(crypto::bytesOf("abab"));
  std::string text = "xababab-abab";
  EXPECT_EQ(2u, redaction.apply(text));
  EXPECT_EQ("x[redacted]-[redacted]", text);
}

TEST(RedactionTest, TheValueIsLookedForAsItWentOnTheWire) {
  // Bytes that are not UTF-8 went out as U+FFFD, as the header carried them.
  const Redaction redaction(
      crypto::bytesOf("tok\xff\xfe"
                      "en"));
  std::string sent =
      "got tok\xEF\xBF\xBD\xEF\xBF\xBD"
      "en";
  EXPECT_EQ(1u, redaction.apply(sent));
  EXPECT_EQ("got [redacted]", sent);

  std::string value = "a value with a percent %41 sign";
  const Redaction literal(crypto::bytesOf("%41"));
  EXPECT_EQ(1u, literal.apply(value)) << "a value holding an escape is found as written";
  EXPECT_EQ("a value with a percent [redacted] sign", value);
}

}  // namespace
}  // namespace vellacort::service
