#include "crypto/Ascii.hpp"

#include <gtest/gtest.h>

namespace vellacort::crypto {
namespace {

// Only A-Z and a-z change case, whatever the process's locale: unlike
// std::tolower, no byte above 0x7F is ever changed.
TEST(AsciiTest, OnlyAsciiLettersChangeCase) {
  const struct {
    const char* why;
    const char* in;
    const char* lower;
    const char* upper;
  } kCases[] = {
      {"a host", "API.Example.COM", "api.example.com", "API.EXAMPLE.COM"},
      {"UTF-8 letters stay", "\xC3\x89T\xC3\xa9", "\xC3\x89t\xC3\xa9", "\xC3\x89T\xC3\xa9"},
      {"Latin-1 letters stay", "\xC9\xE9", "\xC9\xE9", "\xC9\xE9"},
      {"the bytes around the letters", "@[`{", "@[`{", "@[`{"},
      {"empty", "", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.lower, asciiLower(c.in));
    EXPECT_EQ(c.upper, asciiUpper(c.in));
  }
  EXPECT_EQ('a', asciiLower('A'));
  EXPECT_EQ('Z', asciiUpper('z'));
  EXPECT_EQ('\xC9', asciiLower('\xC9'));
}

}  // namespace
}  // namespace vellacort::crypto
