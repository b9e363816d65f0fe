#include "service/broker/Redaction.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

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
    EXPECT_EQ(c.places, redaction.apply(text, c.cut ? Redaction::Cut::atEnd : Redaction::Cut::none));
    EXPECT_EQ(c.expected, text);
  }
}

// A part of an answer may begin inside the value as well as end inside
// it: its head loses the value's end in every form the value is looked for
// in, also where the cut took the beginning of an escape ("%", "%" and a
// digit, a backslash, "\u" and digits), and a part wholly inside the value
// is taken whole.
TEST(RedactionTest, APartOfAnAnswerLosesThePiecesAtBothItsEnds) {
  const struct {
    const char* why;
    std::string text;
    std::string expected;
  } kCases[] = {
      {"the value's end, as written", "en 1/2>> and more", "[redacted] and more"},
      {"its end, percent-encoded", "en%201%2F2%3E%3E and more", "[redacted] and more"},
      {"an escape that lost its %", "3Fen 1/2>> and more", "[redacted] and more"},
      {"an escape that lost % and a digit", "Fen 1/2>> and more", "[redacted] and more"},
      {"its Base64's end", "Mj4+IQ==", "[redacted]IQ=="},
      {"its end in JSON", "\\/2>>\" and more", "[redacted]\" and more"},
      {"a \\u escape that lost its backslash", "u003e and more", "[redacted] and more"},
      {"a \\u escape that lost its beginning", "3e> and more", "[redacted] and more"},
      {"a run of backslashes a cut divided", "\\\\\\u003e> and more", "[redacted] and more"},
      {"wholly inside the value", "tok?en", "[redacted]"},
      {"both ends at once", "2>> echo vc~t", "[redacted] echo [redacted]"},
  };
  const Redaction redaction(crypto::bytesOf(kValue));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    std::string text = c.text;
    EXPECT_LT(0u, redaction.apply(text, Redaction::Cut::atBothEnds));
    EXPECT_EQ(c.expected, text);
  }
  std::string endOnly = "en 1/2>> and more";
  EXPECT_EQ(0u, redaction.apply(endOnly, Redaction::Cut::atEnd)) << "a cut after the end alone keeps the head";
  std::string other = "nothing of it, not even at the start";
  EXPECT_EQ(0u, redaction.apply(other, Redaction::Cut::atBothEnds));
}

// An upstream that echoes the value inside JSON may escape any of its
// characters: "/" as "\/", a quote or backslash by a backslash, and any
// character as "\u" and four hex digits (a pair of them past the Basic
// Multilingual Plane), in either case, mixed with plain ones; and JSON
// quoted inside JSON escapes the escapes once more.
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
      {"cut inside a surrogate pair", "k\xF0\x9F\x94\x91y", R"("k\ud83d\udd)", true, R"("[redacted])", 1},
      {"its Base64 with each slash escaped", "k???k???", R"({"b":"az8\/P2s\/Pz8="})", false, R"({"b":"[redacted]8="})",
       1},
      // Under more than one layer of escapes, up to three; past the third
      // nothing is promised.
      {"a slash twice escaped", "a/b", R"({"e":"{\"t\":\"a\\/b\"}"})", false, R"({"e":"{\"t\":\"[redacted]\"}"})", 1},
      {"a slash as \\\\u002f", "a/b", R"({"e":"{\"t\":\"a\\u002fb\"}"})", false, R"({"e":"{\"t\":\"[redacted]\"}"})",
       1},
      {"a quote twice escaped", "a\"b", R"("a\\\"b")", false, R"("[redacted]")", 1},
      {"an e with an accent as \\\\u00e9", "caf\xC3\xA9", R"("caf\\u00e9")", false, R"("[redacted]")", 1},
      {"a slash three times escaped", "a/b", R"(a\\\\\\\/b)", false, "[redacted]", 1},
      {"a slash four times escaped", "a/b", R"(a\\\\\\\\\\\\\\\/b)", false, R"(a\\\\\\\\\\\\\\\/b)", 0},
      {"cut inside a twice-escaped \\u", "a/b", R"("a\\u00)", true, R"("[redacted])", 1},
      {"cut after a twice-escaped slash", "a/bc", R"("a\\\/b)", true, R"("[redacted])", 1},
      {"a value ending in a backslash and u, before a quote", "h\\u", R"("h\\\\u")", false, R"("[redacted]")", 1},
      {"some other text twice escaped", "a/b", R"("a\\\/c")", false, R"("a\\\/c")", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    const Redaction redaction(crypto::bytesOf(c.value));
    std::string text = c.text;
    EXPECT_EQ(c.places, redaction.apply(text, c.cut ? Redaction::Cut::atEnd : Redaction::Cut::none));
    EXPECT_EQ(c.expected, text);
  }
}

// An upstream that carries JSON as a string inside JSON (an error body
// that quotes another service's answer) escapes the value once more at
// each layer: "/" becomes "\\/" or "\\\/", a quote "\\\"", a letter past
// ASCII "\\u00e9". The value is found under up to three layers, and what
// the agent is handed gives nothing of it back however many of those
// layers it decodes.
TEST(RedactionTest, TheValueIsFoundUnderLayersOfJsonEscapes) {
  using nlohmann::json;
  // Three ways to write a JSON text: as a library writes it by default, with
  // every letter past ASCII as "\u" escapes, and with "/" escaped as well.
  const auto plain = [](const json& value) { return value.dump(); };
  const auto ascii = [](const json& value) { return value.dump(-1, ' ', true); };
  const auto slashes = [](const json& value) {
    std::string out;
    for (const char c : value.dump(-1, ' ', true)) {
      out += c == '/' ? std::string("\\/") : std::string(1, c);
    }
    return out;
  };
  const std::vector<std::pair<const char*, std::function<std::string(const json&)>>> kWriters{
      {"plain", plain}, {"ascii", ascii}, {"slashes", slashes}};
  const struct {
    const char* why;
    std::string value;
  } kValues[] = {
      {"a slash", "AKIAxx/k9+Zq/w"},        {"a quote", "tok\"en-42"},
      {"a backslash", "tok\\en-42"},        {"letters past ASCII", "caf\xC3\xA9-\xF0\x9F\x94\x91-k"},
      {"all of them", "a/b\"c\\d\xC3\xA9"},
  };
  for (const auto& v : kValues) {
    for (const auto& [writer, write] : kWriters) {
      for (int layers = 1; layers <= 3; ++layers) {
        SCOPED_TRACE(std::string(v.why) + ", " + writer + ", " + std::to_string(layers) + " layers");
        // The innermost answer echoes the value; each layer around it quotes
        // the one inside as a string.
        std::string text = write(json{{"token", v.value}});
        for (int layer = 1; layer < layers; ++layer) {
          text = write(json{{"error", text}, {"at", layer}});
        }
        const Redaction redaction(crypto::bytesOf(v.value));
        EXPECT_EQ(1u, redaction.apply(text));
        std::string inner = text;
        for (int decoded = 0; decoded < layers; ++decoded) {
          EXPECT_EQ(std::string::npos, inner.find(v.value)) << "after " << decoded << " decodes: " << inner;
          const json parsed = json::parse(inner, nullptr, false);
          ASSERT_TRUE(parsed.is_object()) << "after " << decoded << " decodes: " << inner;
          inner = decoded + 1 < layers ? parsed.at("error").get<std::string>() : parsed.at("token").get<std::string>();
        }
        EXPECT_EQ("[redacted]", inner);
      }
    }
  }
}

// A value that ends in backslashes, written as it is just before a run of
// them that escapes what follows: the place cuts the run, and what is left
// of it would pair anew with the letters after the mark. Here eight
// backslashes hold "u007a" back for three decodes; the two left by a cut
// after the value's six would let the second decode spell "z" and, with
// the backslashes behind it, the whole value. The place ends where the
// escape it cut through ends, so every decode reads as it did.
TEST(RedactionTest, APlaceEndingInARunOfBackslashesTakesTheEscapeItCuts) {
  const std::string value = "z" + std::string(6, '\\');
  const Redaction redaction(crypto::bytesOf(value));
  std::string text = "z" + std::string(8, '\\') + "u007a" + std::string(24, '\\');
  EXPECT_EQ(1u, redaction.apply(text));
  EXPECT_EQ("[redacted]u007a" + std::string(24, '\\'), text);
  std::string reading = text;
  for (int decodes = 0; decodes < 3; ++decodes) {
    EXPECT_EQ(std::string::npos, reading.find(value)) << "after " << decodes << " decodes: " << reading;
    const auto parsed = nlohmann::json::parse("\"" + reading + "\"", nullptr, false);
    ASSERT_TRUE(parsed.is_string()) << "after " << decodes << " decodes: " << reading;
    reading = parsed.get<std::string>();
  }
  EXPECT_EQ(std::string::npos, reading.find(value)) << "after 3 decodes: " << reading;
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
