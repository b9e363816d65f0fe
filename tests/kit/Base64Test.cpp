#include <gtest/gtest.h>

#include "kit/Base64.hpp"

namespace vellacort::kit {
namespace {

crypto::Bytes bytes(std::string_view text) { return {text.begin(), text.end()}; }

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
    const auto secret = Base64::decodeSecret(c.out);
    ASSERT_TRUE(secret.has_value());
    EXPECT_EQ(bytes(c.in), crypto::Bytes(secret->view().begin(), secret->view().end()));
  }
}

TEST(Base64Test, RefusesEverythingButTheStrictForm) {
  const struct {
    const char* why;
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
  for (std::size_t n = 0; n <= all.size(); n += 37) {
    SCOPED_TRACE(n);
    const crypto::Bytes in(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(in, Base64::decode(Base64::encode(in)));
  }
}

}  // namespace
}  // namespace vellacort::kit
