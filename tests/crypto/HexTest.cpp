#include "crypto/Hex.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace vellacort::crypto {
namespace {

TEST(HexTest, ToHexWritesTwoLowerCaseDigitsPerByte) {
  const std::array<std::uint8_t, 4> bytes = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ("000fa0ff", toHex(bytes));
  EXPECT_EQ("", toHex({}));
}

// A hex digit is read in either case; the platform store, whose file names
// are lower case, refuses A-F at its own call.
TEST(HexTest, HexDigitValueReadsEitherCaseAndRefusesTheRest) {
  const struct {
    char c;
    int value;
  } kCases[] = {
      {'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},  {'g', -1},    {'G', -1},
      {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}, {' ', -1}, {'\0', -1}, {'\xC3', -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c.c)));
    EXPECT_EQ(c.value, hexDigitValue(c.c));
    EXPECT_EQ(c.value >= 0, isHexDigit(c.c));
  }
}

TEST(HexTest, EveryByteReadsBackFromItsDigits) {
  for (int b = 0; b < 256; ++b) {
    const std::array<std::uint8_t, 1> one = {static_cast<std::uint8_t>(b)};
    const std::string digits = toHex(one);
    ASSERT_EQ(2u, digits.size());
    EXPECT_EQ(b, hexDigitValue(digits[0]) * 16 + hexDigitValue(digits[1]));
  }
}

}  // namespace
}  // namespace vellacort::crypto
