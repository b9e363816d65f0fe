/*
 * Checks the Base64 encoder and its decoders on the same kinds of text. The strict decode and
 * decodeSecret must agree on what they take and refuse, and both must undo encode. The lenient and
 * URL-safe decoders accept more, each by its own rule, and the last test sets these side by side
 * with the strict one. Expected bytes are written as text and converted by the small helpers at
 * the top.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kit/Base64.hpp"

namespace vellacort::kit {
namespace {

// Takes a view with its own length, so bytes of value zero inside a text are kept.
crypto::Bytes bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::string textOf(const crypto::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Keeps a refusal apart from a successful decoding of nothing: no value stays no value, and empty
// bytes become an empty text.
std::optional<std::string> textOf(const std::optional<crypto::Bytes>& bytes) {
  return bytes ? std::optional<std::string>(textOf(*bytes)) : std::nullopt;
}

// One byte gives two letters and two pads. For f, 0x66 or 01100110, the first six bits are 25,
// which is Z, and the last two padded with zeros are 100000 or 32, which is g.
TEST(Base64Test, EncodesTheStandardAlphabetWithPadding) {
  const struct {
    const char* in;
    const char* out;
  } kCases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/"},  // the two letters that differ from the URL-safe alphabet
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.out, Base64::encode(bytes(c.in)));
    const auto back = Base64::decode(c.out);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(bytes(c.in), *back);
    // The secret variant gives its bytes through a view, so they are copied out here for the
    // comparison.
    const auto secret = Base64::decodeSecret(c.out);
    ASSERT_TRUE(secret.has_value());
    EXPECT_EQ(bytes(c.in), crypto::Bytes(secret->view().begin(), secret->view().end()));
  }
}

// Each byte string has one accepted text. In Zh== the h is 33, or 100001, whose last four bits
// belong to no byte and must be zero; in Zm9= the 9 is 61, or 111101, whose last two bits must be
// zero.
TEST(Base64Test, RefusesEverythingButTheStrictForm) {
  const struct {
    const char* why;
    // A view and not a C string, because the row with NUL bytes needs its length of eight to
    // survive.
    std::string_view in;
  } kCases[] = {
      {"missing padding", "Zg"},
      {"one pad short", "Zg="},
      {"a line break", "Zm9v\nYmFy"},
      {"a trailing line break", "Zm9v\n"},
      {"a space", "Zm9v YmFy"},
      {"URL-safe letters", "-_-_"},
      {"padding in the middle", "Zg==Zm9v"},
      {"a letter after padding", "Zg=a"},
      {"three pads", "Z==="},
      {"four pads", "===="},
      {"stray bits after one byte", "Zh=="},
      {"stray bits after two bytes", "Zm9="},
      {"NUL bytes", std::string_view("Zm9v\0\0\0\0", 8)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(Base64::decode(c.in).has_value());
    EXPECT_FALSE(Base64::decodeSecret(c.in).has_value());
  }
}

TEST(Base64Test, EveryByteValueRoundTrips) {
  crypto::Bytes all(256);
  for (std::size_t i = 0; i < all.size(); ++i) {
    all[i] = static_cast<std::uint8_t>(i);
  }
  // 37 leaves 1 when divided by 3, so the lengths 0, 37, 74 and on run through the three
  // remainders and thus through no pad, two pads and one pad.
  for (std::size_t n = 0; n <= all.size(); n += 37) {
    SCOPED_TRACE(n);
    const crypto::Bytes in(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(in, Base64::decode(Base64::encode(in)));
  }
}

// Letters of both alphabets count and the rest is skipped, then the number of letters decides. The
// first row has seven, four for three bytes and three for two more. Five letters leave one over,
// whose six bits cannot fill a byte, so the text is refused.
TEST(Base64Test, DecodeUrlSafe) {
  const struct {
    const char* why;
    std::string in;
    std::optional<std::string> out;
  } kCases[] = {
      {"URL-safe letters, blanks, no padding", "-_-_ +/\n8", "\xfb\xff\xbf\xfb\xff"},
      {"padding and line breaks are skipped", "SGVs\r\nbG8=", "Hello"},
      {"five letters cannot be Base64", "SGVsb", std::nullopt},
      {"one letter cannot be Base64", "=Q=", std::nullopt},
      {"empty is no bytes", "", ""},
      {"only padding is no bytes", "====", ""},
      {"stray bits in the last group are ignored", "QR", "A"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.out, textOf(Base64::decodeUrlSafe(c.in)));
  }
}

// A lone letter has too few bits for a byte and is dropped, so Q gives no bytes where the URL-safe
// decoder would refuse.
TEST(Base64Test, DecodeLenient) {
  EXPECT_EQ("Hello", textOf(Base64::decodeLenient("SGVsbG8")));
  EXPECT_EQ("Hello", textOf(Base64::decodeLenient("S-G_V\xc3\xa9sbG8")));  // URL-safe letters are stray here
  EXPECT_EQ("", textOf(Base64::decodeLenient("Q")));
  EXPECT_EQ("", textOf(Base64::decodeLenient("")));
}

// The three decoders side by side on the same texts: the strict one takes
// only the one canonical text of each byte string; the lenient one (mail
// bodies, encoded words) skips whatever is not a standard letter and never
// fails; the URL-safe one (a whole mail as "raw") reads "-" and "_" as
// letters too, and refuses a letter count that no byte string has.
TEST(Base64Test, StrictLenientAndUrlSafeDiffer) {
  // The row with padding in the middle is read as the letters ZgZm9v. The first four give 66 06
  // 66, the last two give f6 and leave four bits that are dropped. Its expected text is written in
  // pieces because the letter f after \x06 would be read as another hex digit.
  const struct {
    const char* why;
    std::string in;
    std::optional<std::string> strict;
    // Not optional, unlike its neighbours, since the lenient decoder has no refusal to report.
    std::string lenient;
    std::optional<std::string> urlSafe;
  } kCases[] = {
      {"the canonical text", "Zg==", "f", "f", "f"},
      {"missing padding", "Zg", std::nullopt, "f", "f"},
      {"one pad short", "Zg=", std::nullopt, "f", "f"},
      {"only padding", "====", std::nullopt, "", ""},
      {"the empty text", "", "", "", ""},
      {"a line break", "Zm9v\nYmFy", std::nullopt, "foobar", "foobar"},
      {"a stray character", "Zm9v*YmFy", std::nullopt, "foobar", "foobar"},
      {"URL-safe letters are skipped by the lenient one", "-_-_", std::nullopt, "", "\xfb\xff\xbf"},
      {"standard letters are read by all three", "+/+/", "\xfb\xff\xbf", "\xfb\xff\xbf", "\xfb\xff\xbf"},
      {"both alphabets mixed", "+_-/", std::nullopt, "\xfb", "\xfb\xff\xbf"},
      {"non-zero unused bits after one byte", "Zh==", std::nullopt, "f", "f"},
      {"non-zero unused bits after two bytes", "Zm9=", std::nullopt, "fo", "fo"},
      {"non-zero unused bits, no padding", "QR", std::nullopt, "A", "A"},
      {"a lone last letter", "Zm9vY", std::nullopt, "foo", std::nullopt},
      {"padding in the middle is skipped, so the groups shift", "Zg==Zm9v", std::nullopt,
       "f\x06"
       "f\xf6",
       "f\x06"
       "f\xf6"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.strict, textOf(Base64::decode(c.in)));
    EXPECT_EQ(c.lenient, textOf(Base64::decodeLenient(c.in)));
    EXPECT_EQ(c.urlSafe, textOf(Base64::decodeUrlSafe(c.in)));
  }
}

}  // namespace
}  // namespace vellacort::kit
