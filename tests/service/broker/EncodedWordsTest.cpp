#include "service/broker/EncodedWords.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vellacort::service {
namespace {

TEST(EncodedWordsTest, Decode) {
  const struct {
    const char* why;
    std::string in;
    std::string out;
  } kCases[] = {
      {"B then Q: the space between goes, the underscore is a space",
       "=?UTF-8?B?SGVsbG8=?= =?utf-8?Q?_World?=", "Hello World"},
      {"lower-case q and an upper-case charset", "=?UTF-8?q?caf=C3=A9?=", "caf\xc3\xa9"},
      {"the encoded text starts with an encoded byte", "=?utf-8?Q?=C3=A9t=C3=A9?=", "\xc3\xa9t\xc3\xa9"},
      {"an encoded underscore stays one", "=?utf-8?Q?a=5Fb_c?=", "a_b c"},
      {"text around words stays", "Re: =?utf-8?q?x?= and =?utf-8?q?y?=!", "Re: x and y!"},
      {"line breaks between words go too", "=?utf-8?q?a?=\r\n\t =?utf-8?q?b?=", "ab"},
      {"white space before the first word stays", "  =?utf-8?q?a?=", "  a"},
      {"encoding X stays, and the scan goes on", "=?utf-8?X?abc?= =?utf-8?q?b?=", "=?utf-8?X?abc?= b"},
      {"an empty charset stays",
       "=?"
       "?Q?abc?=",
       "=?"
       "?Q?abc?="},
      {"a missing piece stays", "=?utf-8?Q", "=?utf-8?Q"},
      {"no closing", "=?utf-8?Q?abc", "=?utf-8?Q?abc"},
      {"an undecodable word between keeps its spaces", "=?utf-8?q?a?= =?x?Z?y?= =?utf-8?q?b?=", "a =?x?Z?y?= b"},
      {"a byte ASCII cannot hold reads as U+FFFD", "=?us-ascii?Q?caf=E9?=", "caf\xef\xbf\xbd"},
      {"ASCII without one decodes", "=?ascii?Q?cafe?=", "cafe"},
      {"an unknown charset is read as UTF-8", "=?x-unknown?Q?=C3=A9=FF?=", "\xc3\xa9\xef\xbf\xbd"},
      {"l1 is Latin-1 to ICU", "=?l1?Q?=E9?=", "\xc3\xa9"},
      {"KOI8-R, through ICU", "=?koi8-r?B?8NLJ18XU?=", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"},
      {"a converter's options are no charset ICU knows, so UTF-8", "=?ibm-1047,swaplfnl?Q?=C3=A9?=", "\xc3\xa9"},
      {"latin1 in a word", "=?latin1?Q?=E9?=", "\xc3\xa9"},
      {"a language suffix is dropped", "=?ISO-8859-1*fr?Q?=E9t=E9?=", "\xc3\xa9t\xc3\xa9"},
      {"windows-1252 in a word", "=?cp1252?B?gA==?=", "\xe2\x82\xac"},
      {"a question mark inside the text belongs to it", "=?utf-8?q?a?b?=", "a?b"},
      {"the end is the first ?= after the encoding",
       "=?utf-8?q?"
       "?==?utf-8?q?x?=",
       "x"},
      {"no words at all", "plain text", "plain text"},
      {"an empty value", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.out, EncodedWords::decode(c.in));
  }
}

TEST(EncodedWordsTest, SingleWords) {
  EXPECT_EQ("Hello", EncodedWords::word("=?utf-8?B?SGVsbG8=?="));
  EXPECT_EQ(std::nullopt, EncodedWords::word("=?utf-8?Q?"));
  EXPECT_EQ(std::nullopt, EncodedWords::word("=?utf-8?B?=Z"));
  EXPECT_EQ(std::nullopt, EncodedWords::word("=?"
                                             "?="));
  EXPECT_EQ("\xef\xbf\xbd", EncodedWords::word("=?ascii?B?6Q==?="));  // 0xE9
  EXPECT_EQ("", EncodedWords::word("=?utf-8?Q?"
                                   "?="));
}

// naiveDecode is the encoded-word scan done the plain way, each try
// searched and decoded from scratch: the reference the real decoder must
// agree with, whatever shortcut it takes.
std::string naiveDecode(std::string_view text) {
  std::string out;
  bool afterWord = false;
  std::size_t rest = 0;
  while (true) {
    const auto start = text.find("=?", rest);
    if (start == std::string_view::npos) {
      return out + std::string(text.substr(rest));
    }
    const auto first = text.find('?', start + 2);
    const auto second = first == std::string_view::npos ? first : text.find('?', first + 1);
    const auto end = second == std::string_view::npos ? second : text.find("?=", second + 1);
    const auto word =
        end == std::string_view::npos ? std::nullopt : EncodedWords::word(text.substr(start, end + 2 - start));
    if (!word) {
      out += text.substr(rest, start + 2 - rest);
      rest = start + 2;
      afterWord = false;
      continue;
    }
    const std::string_view between = text.substr(rest, start - rest);
    if (!afterWord || between.find_first_not_of(" \t\r\n") != std::string_view::npos) {
      out += between;
    }
    out += *word;
    afterWord = true;
    rest = end + 2;
  }
}

TEST(EncodedWordsTest, EncodedWordsAgreeWithThePlainScan) {
  // Runs of word openings that share one "?=", so that the words fail and
  // succeed in every way against the same end: charsets that refuse bytes
  // and ones that do not, both encodings, Base64 digits in every grouping.
  const std::vector<std::string> kCharsets = {"ascii", "us-ascii", "utf-8", "latin1", "l1", "x", "", "ascii*en"};
  const std::vector<std::string> kEncodings = {"B", "Q", "q", "b", "X", ""};
  const std::vector<std::string> kFiller = {"=C3", "=E9", "=41", "=4", "QUJD",     "6Q", "wq",   "gA", "Zm9v", "/",
                                            "+",   "_",   " ",   "x",  "\xc3\xa9", "=",  "\r\n", "?",  "=?",   "?x"};
  std::mt19937 random(20470);
  const auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int words = 1 + static_cast<int>(random() % 5);
    for (int word = 0; word < words; ++word) {
      text += random() % 4 == 0 ? pick(kFiller) : "";
      text += "=?" + pick(kCharsets) + "?" + pick(kEncodings) + "?";
      const int filler = static_cast<int>(random() % 5);
      for (int i = 0; i < filler; ++i) {
        text += pick(kFiller);
      }
      if (random() % 3 == 0) {
        text += "?=";
      }
    }
    text += random() % 2 == 0 ? "?=" : "";
    SCOPED_TRACE(text);
    ASSERT_EQ(naiveDecode(text), EncodedWords::decode(text));
  }
}

TEST(EncodedWordsTest, EncodedWordsDecodeInLinearTime) {
  // Every "=?" here starts a word that reaches the one "?=" at the very
  // end: a word that failed there and was tried again from each later
  // opening would read about n*n/20 bytes, far beyond the test timeout at
  // this size. A word whose charset and encoding read decodes (a byte its
  // charset cannot hold is U+FFFD), so one pass finishes at once.
  const std::size_t kSize = 4 << 20;
  const struct {
    const char* unit;
    const char* end;
    bool whole;  // the text stays as written
  } kCases[] = {
      {"=?ascii?Q?xx", "=FF?=", false},  // Q: every tail ends in a byte ASCII refuses
      {"=?ascii?B?////", "?=", false},   // B: every grouping of the digits meets "/" first
      {"=?ascii?B?///", "?=", false},    // the same with tails of every length modulo 4
      {"=?utf-8?X?ab", "?=", true},      // an encoding that is neither B nor Q
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.unit);
    std::string text;
    text.reserve(kSize + 16);
    while (text.size() < kSize) {
      text += c.unit;
    }
    text += c.end;
    // The first word reads to the end, or (its encoding neither B nor Q)
    // none does and the text stays as written.
    const std::string decoded = EncodedWords::decode(text);
    EXPECT_EQ(c.whole, decoded == text);
  }
}

}  // namespace
}  // namespace vellacort::service
