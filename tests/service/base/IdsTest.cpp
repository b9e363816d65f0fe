#include "service/base/Ids.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vellacort::service {
namespace {

TEST(IdsTest, IsIDTable) {
  const struct {
    const char* why;
    std::string text;
    bool usable;
  } kCases[] = {
      {"empty", "", false},
      {"64 letters", std::string(64, 'a'), true},
      {"65 letters", std::string(65, 'a'), false},
      {"a digit first", "7abc", true},
      {"all digits", "0123", true},
      {"request id form", "r0123456789abcdef", true},
      {"dot, underscore, hyphen inside", "a.b_c-d", true},
      {"dot first", ".abc", false},
      {"underscore first", "_abc", false},
      {"hyphen first", "-abc", false},
      {"upper-case letter", "abC", false},
      {"space", "ab c", false},
      {"slash", "ab/c", false},
      {"accented letter, short", "caf\xc3\xa9", false},
      {"line feed", "ab\n", false},
      {"NUL inside", std::string("ab\0c", 4), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.usable, Ids::isID(c.text));
  }
}

TEST(IdsTest, IsOperationTable) {
  const struct {
    const char* why;
    const char* text;
    bool usable;
  } kCases[] = {
      {"empty", "", false},
      {"a digit first", "1mail", false},
      {"a dotted family", "mail.send", true},
      {"a usable id with a letter first", "http.request", true},
      {"upper case", "Mail.send", false},
      {"letter first but not an id", "mail send", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.usable, Ids::isOperation(c.text));
  }
}

TEST(IdsTest, ConstantTimeEqualTable) {
  const struct {
    const char* why;
    std::string a;
    std::string b;
    bool equal;
  } kCases[] = {
      {"two empty texts", "", "", true},
      {"a prefix of the other", "abcdef", "abc", false},
      {"empty against non-empty", "", "a", false},
      {"differ only in the last byte", "0123456789abcdef", "0123456789abcdee", false},
      {"differ only in the first byte", "x123", "y123", false},
      {"the same text", "f00dfeed", "f00dfeed", true},
      {"the same non-ASCII text", "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9", true},
      {"equal up to a NUL", std::string("ab\0c", 4), std::string("ab\0d", 4), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.equal, constantTimeEqual(c.a, c.b));
    EXPECT_EQ(c.equal, constantTimeEqual(c.b, c.a));
  }
}

}  // namespace
}  // namespace vellacort::service
