#include "kit/QuotedPrintable.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vellacort::kit {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string decodedText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(QuotedPrintableTest, Decode) {
  const struct {
    std::string in;
    std::string out;
  } kCases[] = {
      {"a=3Db", "a=b"}, {"a=\r\nb", "ab"}, {"a=\nb", "ab"},        {"a=zz", "a=zz"}, {"a=", "a"},
      {"a=\rb", "ab"},  {"=4", "=4"},      {"=e9=E9", "\xe9\xe9"}, {"==41", "=A"},   {"", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.out, decodedText(QuotedPrintable::decode(bytesOf(c.in))));
  }
}

TEST(QuotedPrintableTest, EachByteSaysWhereItsTokenStarts) {
  // An encoded byte is found at its "=", a soft line break gives nothing,
  // a lone "=" is itself, and a last "=" gives nothing.
  const Bytes text = bytesOf("a=3D=\r\nb=z=");
  std::vector<std::pair<std::size_t, char>> seen;
  QuotedPrintable::forEachByte(text, [&](std::size_t at, std::uint8_t byte) { seen.emplace_back(at, byte); });
  const std::vector<std::pair<std::size_t, char>> expected = {{0, 'a'}, {1, '='}, {7, 'b'}, {8, '='}, {9, 'z'}};
  EXPECT_EQ(expected, seen);
  EXPECT_EQ("a=b=z", decodedText(QuotedPrintable::decode(text)));
}

}  // namespace
}  // namespace vellacort::kit
