/*
 * Checks how a byte stream is cut into lines under a limit on the bytes held at once. The table
 * feeds text in pieces and compares the lines given out, the refusal and the bytes still waiting;
 * a second test does the same at a limit of 262144.
 */
#include "service/fronts/LineBuffer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellacort::service {
namespace {

// The span borrows the text's memory, so the text has to live until the feed has read it.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(LineBufferTest, CutsLinesHoweverTheBytesArriveAndRefusesALineTooLong) {
  // The limit counts the bytes waiting plus the bytes just fed, newlines included. With a limit of
  // 4, "ab\n" gives out ab and leaves nothing; "c\nde" is 4 bytes, gives out c and leaves 2; "fgh"
  // would make 5, so it is refused and waiting drops to 0.
  const struct {
    const char* why;
    std::size_t maxLine;
    std::vector<std::string> feeds;
    std::vector<std::string> lines;
    bool tooLong;
    std::size_t waiting;
  } kCases[] = {
      {"a line split across feeds", 16, {"{\"op\":", "\"pi", "ng\"}\n"}, {"{\"op\":\"ping\"}"}, false, 0},
      {"several lines in one feed, the last one incomplete", 16, {"a\nbb\nc"}, {"a", "bb"}, false, 1},
      {"empty and blank lines are lines", 16, {"\n\n   \n"}, {"", "", "   "}, false, 0},
      {"a carriage return stays part of its line", 16, {"x\r\n", "\r\n"}, {"x\r", "\r"}, false, 0},
      {"nothing fed", 16, {""}, {}, false, 0},
      {"exactly the limit may wait", 4, {"abcd"}, {}, false, 4},
      {"a line and its newline exactly at the limit", 4, {"abc\n"}, {"abc"}, false, 0},
      {"the newline after a line of the limit is one byte too many", 4, {"abcd", "\n"}, {}, true, 0},
      {"over the limit in one feed", 4, {"abcde"}, {}, true, 0},
      {"over the limit across feeds", 4, {"ab", "cde"}, {}, true, 0},
      // The bytes just fed count before any line is taken from them.
      {"over the limit even when the feed ends lines", 4, {"a\nb\nc"}, {}, true, 0},
      {"lines given out free their room", 4, {"ab\n", "cd\n", "efg\n"}, {"ab", "cd", "efg"}, false, 0},
      {"lines before the overflow are kept", 4, {"ab\n", "c\nde", "fgh"}, {"ab", "c"}, true, 0},
      {"bytes after the refusal are ignored", 2, {"abc", "\n", "d\n"}, {}, true, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    LineBuffer buffer(c.maxLine);
    std::vector<std::string> lines;
    for (const auto& feed : c.feeds) {
      for (std::string_view line : buffer.feed(bytesOf(feed))) {
        // Copied, so the comparison after the last feed does not rest on what the buffer still
        // holds.
        lines.emplace_back(line);
      }
      EXPECT_LE(buffer.waiting(), c.maxLine);
    }
    EXPECT_EQ(c.lines, lines);
    EXPECT_EQ(c.tooLong, buffer.tooLong());
    EXPECT_EQ(c.waiting, buffer.waiting());
  }
}

TEST(LineBufferTest, TheSocketsLimitHoldsAWholeLineOfOneByteLess) {
  LineBuffer buffer(262144);
  const std::string line(262143, 'x');
  // The fed string is a temporary that is gone by the next statement, so the lines returned must
  // not point into it.
  auto lines = buffer.feed(bytesOf(line + "\n"));
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(line, lines[0]);
  buffer.feed(bytesOf(line + "xx"));
  EXPECT_TRUE(buffer.tooLong());
  EXPECT_STREQ("that line is too long", LineBuffer::kTooLong);
}

}  // namespace
}  // namespace vellacort::service
