/*
 * Runs two tables of text through the id rules: isID takes short runs of lower-case letters and
 * digits with dots, underscores and hyphens inside, and isOperation further wants a letter first.
 */
#include "service/base/Ids.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vellacort::service {
namespace {

TEST(IdsTest, IsIDTable) {
  const struct {
    const char* why;
    // A std::string can hold a NUL: given the length 4, the last case keeps ab, NUL and c, where a
    // bare literal would stop at ab, a usable id.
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
    // True needs both halves: 1mail is shaped like an id but starts with a digit, mail send starts
    // with a letter but holds a space.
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

}  // namespace
}  // namespace vellacort::service
