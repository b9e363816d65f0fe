/*
 * Pins how a message is turned into named, mostly binned feature values and into word tokens.
 * features joins the timing values, taken from the time, gap, burst length and position, with the
 * style values taken from the text alone. Lowering, sigma handling, address scanning and number
 * formatting are also tested directly, because tokens and shown values depend on their exact
 * results. Many cases sit on both sides of a bin edge, so a changed comparison or rounding shows
 * up here.
 */
#include "service/tripwire/Features.hpp"
#include "support/SentenceOf.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vellacort::service::Scoring {
namespace {

using Tokens = std::vector<std::string>;
using testing::sentenceOf;

TEST(FeaturesTest, TheEmptyText) {
  // Empty text must still yield all seventeen style features, with zero bins where a share or a
  // mean would otherwise divide by zero.
  const Features expected = {{"chars", "0"},   {"words", "0"}, {"wordlen", "0"}, {"lower", "0"}, {"punct", "0"},
                             {"cyr", "0"},     {"emoji", "0"}, {"q", "no"},      {"excl", "n"},  {"nl", "0"},
                             {"apos", "none"}, {"cap", "n"},   {"end", "none"},  {"tick", "n"},  {"url", "n"},
                             {"digit", "0"},   {"dash", "n"}};
  EXPECT_EQ(expected, styleFeatures(""));
  EXPECT_TRUE(tokens("").empty());
}

TEST(FeaturesTest, AllTwentyOneOfAMessage) {
  Message message;
  message.ts = 0;
  message.text = "Hello there?";
  // Four timing features and seventeen style features make the twenty-one. Time 0 gives hour 3
  // because hours are counted three hours ahead of UTC. The text has 12 scalars, two tokens of
  // five letters each and one question mark at the very end.
  const Features expected = {{"hour", "3"},  {"gap", "none"},  {"burstlen", "1"}, {"pos", "0"},   {"chars", "1"},
                             {"words", "1"}, {"wordlen", "5"}, {"lower", "2"},    {"punct", "5"}, {"cyr", "0"},
                             {"emoji", "0"}, {"q", "end"},     {"excl", "n"},     {"nl", "0"},    {"apos", "none"},
                             {"cap", "y"},   {"end", "?"},     {"tick", "n"},     {"url", "n"},   {"digit", "0"},
                             {"dash", "n"}};
  EXPECT_EQ(expected, features(message));
}

TEST(FeaturesTest, OneStyleFeatureAtATime) {
  // Each row looks at one feature of one text. The end feature reads the very last character, so
  // "done. " gives none, while q ignores trailing white space, so "why?  \n" still gives end.
  // Digit bins follow the count and not the share: one digit in two scalars gives 1, but three in
  // nine give 2. The address test is case-sensitive here and needs a character other than white
  // space after the slashes.
  const struct {
    const char* why;
    std::string text;
    const char* name;
    const char* value;
  } kCases[] = {
      {"three full stops", "wait...", "end", "dots"},
      {"two full stops", "wait..", "end", "dots"},
      {"an ellipsis", "wait\u2026", "end", "dots"},
      {"one full stop", "done.", "end", "."},
      {"a full stop and a space", "done. ", "end", "none"},
      {"a parenthesis", "(see)", "end", ")"},
      {"a letter", "ok", "end", "none"},
      {"question, spaces and a line feed", "why?  \n", "q", "end"},
      {"question first, letter last", "?ok", "q", "mid"},
      {"no question", "ok", "q", "no"},
      {"an address", "see http://x", "url", "y"},
      {"a secure address", "see https://x.example/a?b", "url", "y"},
      {"an address in capitals", "see HTTP://X", "url", "n"},
      {"a scheme with nothing after", "see http:// x", "url", "n"},
      {"digits run into letters", "abc123def", "digit", "2"},
      {"one digit", "a1", "digit", "1"},
      {"Arabic-Indic digits are digits", "\u0661\u0662\u0663", "digit", "2"},
      {"Cyrillic only", "\u043f\u0440\u0438\u0432\u0435\u0442", "cyr", "4"},
      {"ASCII only", "hello", "cyr", "0"},
      {"neither", "\u00e9\u00e8", "cyr", "0"},
      {"one Cyrillic in ten", "abcdefghi\u0430", "cyr", "1"},
      {"an em dash", "a\u2014b", "dash", "y"},
      {"a spaced hyphen", "a - b", "dash", "y"},
      {"an en dash alone", "a \u2013 b", "dash", "n"},
      {"a hyphen in a word", "well-known", "dash", "n"},
      {"curly", "don\u2019t", "apos", "curly"},
      {"straight", "don't", "apos", "straight"},
      {"both", "don't won\u2019t", "apos", "both"},
      {"four line feeds", "a\nb\nc\nd\ne", "nl", "3"},
      {"carriage returns do not count", "a\r\nb", "nl", "1"},
      {"an exclamation", "yes!", "excl", "y"},
      {"a grave accent", "run `ls`", "tick", "y"},
      {"first letter upper after digits", "12 Apples", "cap", "y"},
      {"first letter lower", "apples", "cap", "n"},
      {"a symbol", "\u2764", "emoji", "1"},
      {"a face above U+1F000", "\U0001F600\U0001F600\U0001F600", "emoji", "2"},
      {"all lower case", "hello", "lower", "5"},
      {"all upper case", "HELLO", "lower", "0"},
      {"12 scalars", "abcdefghijkl", "chars", "1"},
      {"11 scalars", "abcdefghijk", "chars", "0"},
      {"two tokens", "a b", "words", "1"},
      {"word length exactly 5", "abcde", "wordlen", "5"},
      {"word length 3", "abc", "wordlen", "0"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // at throws when the name is missing, so a misspelt or dropped feature fails the test instead
    // of passing as an empty value.
    EXPECT_EQ(c.value, styleFeatures(c.text).at(c.name));
  }
}

TEST(FeaturesTest, PunctuationBinsCompareCorrectlyRoundedQuotients) {
  // 1 mark in 250 scalars is exactly the edge 0.004, so it falls in bin 1.
  EXPECT_EQ("1", styleFeatures(std::string(249, 'a') + ",").at("punct"));
  // One mark in 251 scalars is about 0.00398, just under the edge, so it falls in bin 0.
  EXPECT_EQ("0", styleFeatures(std::string(250, 'a') + ",").at("punct"));
}

TEST(FeaturesTest, Tokens) {
  // Addresses collapse into the single token "url", here also when typed in capitals, unlike the
  // url style feature. An apostrophe stays only when it stands alone between letters. A combining
  // mark ends a token, which is why the dotted capital I, lowered to i and U+0307, leaves just
  // "i".
  const struct {
    const char* why;
    std::string text;
    Tokens tokens;
  } kCases[] = {
      {"an address", "see http://x", {"see", "url"}},
      {"an address in capitals", "see HTTP://X", {"see", "url"}},
      {"digits split words", "abc123def", {"abc", "def"}},
      {"an underscore splits", "x_y", {"x", "y"}},
      {"an apostrophe joins", "don't", {"don't"}},
      {"curly apostrophes join", "rock\u2019n\u2019roll", {"rock\u2019n\u2019roll"}},
      {"a leading apostrophe is dropped", "'tis", {"tis"}},
      {"two apostrophes split", "a''b", {"a", "b"}},
      {"a combining accent splits", "e\u0301x", {"e", "x"}},
      {"numerals that are not digits", "\u00bd \u2167", {"\u00bd", "\u2177"}},
      {"lowered", "Hello WORLD", {"hello", "world"}},
      {"final sigma", "\u03a3\u0391\u03a3", {"\u03c3\u03b1\u03c2"}},
      {"a lone sigma", "\u03a3", {"\u03c3"}},
      {"dotted capital I", "\u0130", {"i"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.tokens, tokens(c.text));
  }
}

TEST(FeaturesTest, Lowering) {
  // A capital sigma becomes the final form only at the end of a word and after a cased letter. The
  // first sigma here therefore lowers to U+03C3 and the last to U+03C2, and a lone sigma has no
  // letter before it and keeps the ordinary form.
  EXPECT_EQ(U"\u03c3\u03b1\u03c2", lowered(U"\u03a3\u0391\u03a3"));
  EXPECT_EQ(U"\u03c3", lowered(U"\u03a3"));
  // One scalar can lower to two, so positions in the lowered text need not match those in the
  // source.
  EXPECT_EQ(U"i\u0307", lowered(U"\u0130"));
  EXPECT_EQ(U"stra\u00dfe", lowered(U"STRA\u00dfE"));
  // The second argument is the index of the sigma; the letter after it rules out the final form.
  EXPECT_FALSE(finalSigma(U"\u03a3a", 0));
  EXPECT_TRUE(finalSigma(U"a\u03a3 b", 1));
  EXPECT_TRUE(finalSigma(U"a'\u03a3", 2));  // the apostrophe is case-ignorable
}

TEST(FeaturesTest, AddressesEndAtWhiteSpace) {
  // Seven scalars of scheme and five of "a.b/c" put the end at 12, where the space stands.
  EXPECT_EQ(std::optional<std::size_t>(12), url(U"http://a.b/c d", 0));
  EXPECT_EQ(std::optional<std::size_t>(9), url(U"https://x", 0));
  // A scheme alone is no address; at least one more scalar has to follow.
  EXPECT_EQ(std::nullopt, url(U"http://", 0));
  EXPECT_EQ(std::nullopt, url(U"http:/x", 0));
  // The text is shorter than the scheme, so the scan has to stop at its end.
  EXPECT_EQ(std::nullopt, url(U"htt", 0));
}

TEST(FeaturesTest, TimingFeatures) {
  // Gap bins include their lower edge: 2.999 falls in bin 0 and 3 in bin 1. Burst length is capped
  // at 5 and position at 3, but a value not above its cap is shown in its own kind, so real 5.0
  // gives "5.0" while 7.5 gives the whole "5". Time -1 is 23:59:59 UTC, which is hour 2 three
  // hours ahead. Time 86399.9999996 rounds to 86400 in microseconds and so reaches hour 3.
  const struct {
    const char* why;
    double ts;
    std::optional<double> gap;
    Number burstlen;
    Number pos;
    const char* name;
    const char* value;
  } kCases[] = {
      {"gap 2.999", 0, 2.999, Number::whole(1), Number::whole(0), "gap", "0"},
      {"gap 3", 0, 3, Number::whole(1), Number::whole(0), "gap", "1"},
      {"gap 43199.9", 0, 43199.9, Number::whole(1), Number::whole(0), "gap", "8"},
      {"gap 43200", 0, 43200, Number::whole(1), Number::whole(0), "gap", "9"},
      {"no gap", 0, std::nullopt, Number::whole(1), Number::whole(0), "gap", "none"},
      {"burstlen 7", 0, std::nullopt, Number::whole(7), Number::whole(0), "burstlen", "5"},
      {"burstlen -2", 0, std::nullopt, Number::whole(-2), Number::whole(0), "burstlen", "-2"},
      {"burstlen 2.0", 0, std::nullopt, Number::real(2.0), Number::whole(0), "burstlen", "2.0"},
      {"burstlen 7.5", 0, std::nullopt, Number::real(7.5), Number::whole(0), "burstlen", "5"},
      {"burstlen 5.0", 0, std::nullopt, Number::real(5.0), Number::whole(0), "burstlen", "5.0"},
      {"burstlen 2.5", 0, std::nullopt, Number::real(2.5), Number::whole(0), "burstlen", "2.5"},
      {"pos 4", 0, std::nullopt, Number::whole(1), Number::whole(4), "pos", "3"},
      {"pos 3.5", 0, std::nullopt, Number::whole(1), Number::real(3.5), "pos", "3"},
      {"ts 0", 0, std::nullopt, Number::whole(1), Number::whole(0), "hour", "3"},
      {"ts -1", -1, std::nullopt, Number::whole(1), Number::whole(0), "hour", "2"},
      {"ts -0.5", -0.5, std::nullopt, Number::whole(1), Number::whole(0), "hour", "2"},
      {"microseconds round up to the next second", 86399.9999996, std::nullopt, Number::whole(1), Number::whole(0),
       "hour", "3"},
      {"half past noon UTC", 45000, std::nullopt, Number::whole(1), Number::whole(0), "hour", "15"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    Message message;
    message.ts = c.ts;
    message.gap = c.gap;
    message.burstlen = c.burstlen;
    message.pos = c.pos;
    EXPECT_EQ(c.value, timingFeatures(message).at(c.name));
  }
}

TEST(FeaturesTest, AnUnusableTimeIsRefused) {
  // Infinity and NaN are refused along with both signs of 1e15, so the limit itself is already out
  // of range.
  for (double ts : {1e15, -1e15, std::numeric_limits<double>::infinity(), std::nan("")}) {
    SCOPED_TRACE(ts);
    Message message;
    message.ts = ts;
    EXPECT_EQ("that profile does not score: a check message has an unusable time",
              sentenceOf<ScoringError>([&] { features(message); }));
  }
  // The largest whole second below the limit still works: it lies 6399 seconds past midnight UTC,
  // or 01:46, which is hour 4 three hours ahead.
  EXPECT_EQ(4, hour(999999999999999.0));
}

TEST(FeaturesTest, NumbersShownAsTheFitterShowsThem) {
  // A whole value keeps its ".0" and negative zero its sign. Plain notation runs from 0.0001 up to
  // just below 1e16; outside that range an exponent of at least two digits is used, as in "1e-05".
  // The digits are the fewest that read back as the same double, so 0.3 does not grow a tail.
  const struct {
    double value;
    const char* text;
  } kCases[] = {
      {2.0, "2.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {2.5, "2.5"},
      {1e-05, "1e-05"},
      {2.5e-07, "2.5e-07"},
      {0.0001, "0.0001"},
      {-1e16, "-1e+16"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {123.456, "123.456"},
      {std::nan(""), "nan"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {1e300, "1e+300"},
      {0.3, "0.3"},
      {1e15 + 0.5, "1000000000000000.5"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.text, shown(c.value));
  }
}

}  // namespace
}  // namespace vellacort::service::Scoring
