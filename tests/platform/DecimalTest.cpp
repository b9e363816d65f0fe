#include "platform/Decimal.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace vellacort::platform {
namespace {

using Signed = std::optional<std::int64_t>;
using Unsigned = std::optional<std::uint64_t>;

// A number is the whole text or nothing: no blanks around it, a sign only
// where the signed reader allows one, and nothing past the type's range.
// Callers with a looser rule keep it at their own call (the HTTP
// Content-Length reader trims blanks and reads a refusal as 0 around
// readSigned); the cloud store's sequence numbers and change tokens take no
// sign and the whole unsigned range, so they read unsigned.
TEST(DecimalTest, ReadsTheWholeTextOrNothing) {
  const struct {
    const char* why;
    const char* text;
    Signed asSigned;
    Unsigned asUnsigned;
  } kCases[] = {
      {"a plain number", "42", 42, 42u},
      {"leading zeros", "007", 7, 7u},
      {"zero", "0", 0, 0u},
      {"a plus sign: signed readers only", "+42", 42, {}},
      {"a minus sign: signed readers only", "-42", -42, {}},
      {"minus zero", "-0", 0, {}},
      {"the signed top", "9223372036854775807", INT64_MAX, 9223372036854775807u},
      {"the signed bottom", "-9223372036854775808", INT64_MIN, {}},
      {"past the signed top: unsigned readers only", "9223372036854775808", {}, 9223372036854775808u},
      {"the unsigned top", "18446744073709551615", {}, UINT64_MAX},
      {"past the unsigned top", "18446744073709551616", {}, {}},
      {"past the signed bottom", "-9223372036854775809", {}, {}},
      {"empty", "", {}, {}},
      {"a sign alone", "+", {}, {}},
      {"two signs", "+-1", {}, {}},
      {"a leading space (Content-Length trims it first)", " 42", {}, {}},
      {"a trailing space", "42 ", {}, {}},
      {"a space inside", "4 2", {}, {}},
      {"hex", "0x10", {}, {}},
      {"an exponent", "1e3", {}, {}},
      {"a fraction", "1.5", {}, {}},
      {"a letter after", "12a", {}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.asSigned, Decimal::readSigned(c.text));
    EXPECT_EQ(c.asUnsigned, Decimal::readUnsigned(c.text));
  }
  // A NUL after the digits is a byte like any other.
  EXPECT_EQ(std::nullopt, Decimal::readSigned(std::string_view("1\0", 2)));
  EXPECT_EQ(std::nullopt, Decimal::readUnsigned(std::string_view("1\0", 2)));
}

}  // namespace
}  // namespace vellacort::platform
