/*
 * Exercises reading, tailing and appending to line-based logs on real files, each in a temporary
 * home. The three share one idea of a torn line, the bytes after the last newline: read hands it
 * back apart from the complete lines, tail counts it as the newest line, and append closes it
 * before adding its own text. Something other than a plain file under the log's name is not read,
 * and append tries to move it away first.
 */
#include "service/base/LogFile.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/FakeClock.hpp"
#include "support/TempHome.hpp"

namespace vellacort::service {
namespace {

TEST(LogFileTest, ReadsCompleteLinesAndATornTail) {
  const struct {
    const char* why;
    std::string bytes;
    bool readable;
    std::vector<std::string> lines;
    // Unset both when the file ends in a newline and when the cut fell inside a character: in the
    // fifth case the final C3 opens a two-byte sequence, so that tail goes but the file stays
    // readable.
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
  // With no mask, the 0600 below can only come from the mode append asks for; a mask of 077 would
  // turn even 0666 into 0600. The mask belongs to the whole process, so it is put back straight
  // after the call.
  const mode_t saved = ::umask(0);
  EXPECT_TRUE(LogFile::append(temp.home(), "x.log", "one\n"));
  ::umask(saved);
  EXPECT_EQ(0600u, temp.mode("x.log"));
  temp.put("x.log", "one\ntw");
  EXPECT_TRUE(LogFile::append(temp.home(), "x.log", "three\n"));
  EXPECT_EQ("one\ntw\nthree\n", temp.contents("x.log"));
  temp.put("x.log", "one\n12");
  // The last argument is what closes a torn line, a plain newline by default; here 12 becomes 12~,
  // so the cut stays visible.
  EXPECT_TRUE(LogFile::append(temp.home(), "x.log", "three\n", "~\n"));
  EXPECT_EQ("one\n12~\nthree\n", temp.contents("x.log"));
}

TEST(LogFileTest, AppendSetsAsideWhatIsNoLogAndStartsAfresh) {
  TempHome temp;
  const FakeClock clock;
  temp.put("target", "keep\n");
  std::filesystem::create_symlink(temp.file("target"), temp.file("x.log"));
  EXPECT_FALSE(LogFile::read(temp.home(), "x.log").has_value()) << "read through a link";
  EXPECT_FALSE(LogFile::tail(temp.home(), "x.log", 3).has_value()) << "tailed through a link";

  const auto first = LogFile::append(temp.home(), "x.log", "one\n", "\n", clock);
  EXPECT_TRUE(first.written);
  EXPECT_EQ(std::optional<std::string>("x.log.bad-1700000000"), first.setAside);
  const auto second = LogFile::append(temp.home(), "x.log", "two\n", "\n", clock);
  EXPECT_TRUE(second.written);
  // The first append left a plain file behind, so this one has nothing to move.
  EXPECT_EQ(std::nullopt, second.setAside);

  EXPECT_EQ("keep\n", temp.contents("target"));
  EXPECT_EQ("one\ntwo\n", temp.contents("x.log"));
  EXPECT_TRUE(std::filesystem::is_symlink(temp.file("x.log.bad-1700000000")));
  EXPECT_EQ((std::vector<std::string>{"one", "two"}), LogFile::read(temp.home(), "x.log")->lines);

  // What cannot be moved aside is left in place, and the line is lost.
  std::filesystem::remove(temp.file("x.log"));
  // The clock has not moved, and the link set aside earlier still holds the name for this second.
  std::filesystem::create_directory(temp.file("x.log"));
  const auto blocked = LogFile::append(temp.home(), "x.log", "three\n", "\n", clock);
  EXPECT_FALSE(blocked.written);
  EXPECT_EQ(std::nullopt, blocked.setAside);
  EXPECT_TRUE(std::filesystem::is_directory(temp.file("x.log")));
}

TEST(LogFileTest, TailKeepsTheReadersRulesForUtf8) {
  const struct {
    const char* why;
    std::string bytes;
    // Unset means no answer, as for a bad line or an absent file; an empty file gives an empty
    // list instead.
    std::optional<std::vector<std::string>> lines;
  } kCases[] = {
      {"a torn tail counts as the newest line", "a\nb\nc", std::vector<std::string>{"b", "c"}},
      {"a torn tail cut inside a character is dropped", "a\nb\ncaf\xC3", std::vector<std::string>{"a", "b"}},
      {"a bad line before those given does not matter", "\xFF\na\nb\n", std::vector<std::string>{"a", "b"}},
      {"a bad line among those given spoils the tail", "a\n\xFF\nb\n", std::nullopt},
      {"an empty file", "", std::vector<std::string>{}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    TempHome temp;
    temp.put("x.log", c.bytes);
    // Two lines are asked for, so FF spoils the answer only as one of the last two; a dropped tail
    // takes no place in the count.
    EXPECT_EQ(c.lines, LogFile::tail(temp.home(), "x.log", 2));
  }
  TempHome temp;
  EXPECT_EQ(std::nullopt, LogFile::tail(temp.home(), "x.log", 2));
}

TEST(LogFileTest, AppendIntoAMissingHomeFails) {
  TempHome temp;
  // The folder is not made on the way: the caller learns of the lost line from the result.
  EXPECT_FALSE(LogFile::append(Home(temp.file("no-such-folder")), "x.log", "one\n"));
}

}  // namespace
}  // namespace vellacort::service
