// How the app words a service child that ended: the sentence it shows, the
// log row it adds and that row read back, with the last line of standard
// error cleaned to be shown.
#include "app/core/ChildEnding.hpp"

#include <gtest/gtest.h>

#include <csignal>

#include "app/core/Reading.hpp"

namespace vellacort::app {
namespace {

TEST(ChildEndingTest, TheSentenceAndTheLogRowSayHowItEnded) {
  const struct {
    const char* why;
    platform::Ending ending;
    const char* sentence;
    const char* row;
  } kCases[] = {
      {"killed",
       {.status = {}, .signal = SIGKILL, .errors = {}},
       "The service was ended by SIGKILL.",
       " service-ended signal=KILL"},
      {"exited with its reason",
       {.status = 1, .signal = {}, .errors = "starting\nvellacort-service: could not listen on 127.0.0.1:8645\n\n"},
       // The service's own name before its line is not shown.
       "The service ended with exit status 1. It last said: could not listen on 127.0.0.1:8645",
       " service-ended status=1 said=could not listen on 127.0.0.1:8645"},
      {"only its name",
       {.status = 1, .signal = {}, .errors = "vellacort-service: \n"},
       "The service ended with exit status 1.",
       " service-ended status=1"},
      {"control characters blanked, blanks made one space, bad UTF-8 replaced",
       {.status = 2, .signal = {}, .errors = "a\x1b[31mred\x7f \xff \t  end"},
       "The service ended with exit status 2. It last said: a [31mred \xEF\xBF\xBD end",
       " service-ended status=2 said=a [31mred \xEF\xBF\xBD end"},
      {"nothing known", {}, "The service ended.", " service-ended"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(ChildEnding::sentence(c.ending), c.sentence);
    const std::string row = ChildEnding::logRow(c.ending, 0);
    EXPECT_EQ(row.substr(19), c.row);
    const Reading read = Reading::of(row);
    EXPECT_EQ(read.plain, c.sentence);
    EXPECT_EQ(Reading::of("2026-01-01 00:00:00 " + read.raw).plain, c.sentence);
    EXPECT_TRUE(read.house);
    EXPECT_EQ(read.clock.size(), 5u);
  }
}

TEST(ChildEndingTest, TheLastLineIsBounded) {
  const std::string said = ChildEnding::lastLine(std::string(10000, 'x') + "\n   \n");
  EXPECT_EQ(said, std::string(ChildEnding::kLastLineCharacters, 'x') + "…");
  EXPECT_EQ(ChildEnding::lastLine(" \n\t\n"), "");
}

}  // namespace
}  // namespace vellacort::app
