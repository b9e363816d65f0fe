#include "service/base/LogFile.hpp"

#include <gtest/gtest.h>

#include "support/TempHome.hpp"

namespace vellacort::service {
namespace {

TEST(LogFileTest, ReadsCompleteLinesAndATornTail) {
  const struct {
    const char* why;
    std::string bytes;
    bool readable;
    std::vector<std::string> lines;
    std::optional<std::string> torn;
  } kCases[] = {
      {"empty file", "", true, {}, std::nullopt},
      {"blank lines dropped", "\na\n\n\nb\n", true, {"a", "b"}, std::nullopt},
      {"no final newline", "a\nb", true, {"a"}, "b"},
      {"only a torn line", "ab", true, {}, "ab"},
      {"a torn tail cut inside a character is dropped", "caf\xC3\xA9\ncaf\xC3", true, {"caf\xC3\xA9"}, std::nullopt},
      {"an invalid byte in a complete line", "a\n\xFF\n", false, {}, std::nullopt},
      {"an overlong slash", "\xC0\xAF\n", false, {}, std::nullopt},
      {"a surrogate", "\xED\xA0\x80\n", false, {}, std::nullopt},
      {"above U+10FFFF", "\xF4\x90\x80\x80\n", false, {}, std::nullopt},
      {"a four-byte emoji is fine", "\xF0\x9F\x98\x80\n", true, {"\xF0\x9F\x98\x80"}, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    TempHome temp;
    temp.put("x.log", c.bytes);
    const auto text = LogFile::read(temp.home(), "x.log");
    ASSERT_EQ(c.readable, text.has_value());
    if (text) {
      EXPECT_EQ(c.lines, text->lines);
      EXPECT_EQ(c.torn, text->torn);
    }
  }
}

TEST(LogFileTest, AnAbsentFileReadsAsNothing) {
  TempHome temp;
  EXPECT_FALSE(LogFile::read(temp.home(), "x.log").has_value());
}

TEST(LogFileTest, AppendCreatesOwnerOnlyAndNeverGluesOntoATornLine) {
  TempHome temp;
  const mode_t saved = ::umask(0);
  EXPECT_TRUE(LogFile::append(temp.home(), "x.log", "one\n"));
  ::umask(saved);
  EXPECT_EQ(0600u, temp.mode("x.log"));
  temp.put("x.log", "one\ntw");
  EXPECT_TRUE(LogFile::append(temp.home(), "x.log", "three\n"));
  EXPECT_EQ("one\ntw\nthree\n", temp.contents("x.log"));
  temp.put("x.log", "one\n12");
  EXPECT_TRUE(LogFile::append(temp.home(), "x.log", "three\n", "~\n"));
  EXPECT_EQ("one\n12~\nthree\n", temp.contents("x.log"));
}

TEST(LogFileTest, AppendIntoAMissingHomeFails) {
  TempHome temp;
  EXPECT_FALSE(LogFile::append(Home(temp.file("no-such-folder")), "x.log", "one\n"));
}

}  // namespace
}  // namespace vellacort::service
