#include "app/core/CommandLine.hpp"

#include <gtest/gtest.h>

namespace vellacort::app {
namespace {

using Mode = CommandLine::Mode;

TEST(CommandLineTest, FindsTheModeTheArgumentsAskFor) {
  const struct {
    const char* why;
    std::vector<std::string> arguments;
    Mode mode;
    const char* directory;
    double seconds;
  } kCases[] = {
      {"no switch", {"vellacort"}, Mode::normal, "", 5},
      {"shots with a directory", {"vellacort", "--shots", "/tmp/out"}, Mode::shots, "/tmp/out", 5},
      {"a hold of 2.5", {"vellacort", "--window-hold", "2.5"}, Mode::hold, "", 2.5},
      {"shots wins over an earlier hold", {"vellacort", "--window-hold", "3", "--shots", "d"}, Mode::shots, "d", 5},
      {"shots given last is ignored", {"vellacort", "--window-hold", "3", "--shots"}, Mode::hold, "", 3},
      {"the value after the hold is read as it stands", {"vellacort", "--window-hold", "--shots"}, Mode::hold, "", 5},
      {"shots alone and last", {"vellacort", "--shots"}, Mode::normal, "", 5},
      {"hold alone and last", {"vellacort", "--window-hold"}, Mode::normal, "", 5},
      {"another letter case is an ordinary argument",
       {"vellacort", "--Shots", "d", "--WINDOW-HOLD", "2"},
       Mode::normal,
       "",
       5},
      {"only the first switch counts", {"vellacort", "--window-hold", "1", "--window-hold", "9"}, Mode::hold, "", 1},
      {"the program's own path is searched too", {"--window-hold", "4"}, Mode::hold, "", 4},
      {"a directory that looks like a switch",
       {"vellacort", "--shots", "--window-hold"},
       Mode::shots,
       "--window-hold",
       5},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    const CommandLine read = CommandLine::read(c.arguments);
    EXPECT_EQ(read.mode, c.mode);
    EXPECT_EQ(read.shotsDirectory, c.directory);
    EXPECT_EQ(read.holdSeconds, c.seconds);
  }
}

TEST(CommandLineTest, AHoldThatIsNotAUsableNumberIsFiveSeconds) {
  const struct {
    const char* text;
    double seconds;
  } kCases[] = {
      {"2.5", 2.5}, {"0", 0},   {"+3", 3}, {"1e1", 10}, {".5", 0.5},  {"0x10", 16}, {"-0", 0},
      {"ten", 5},   {"", 5},    {" 2", 5}, {"\t2", 5},  {"\n2", 5},   {"\v2", 5},   {"\f2", 5},
      {"\r2", 5},   {"2 ", 5},  {"2s", 5}, {"2,5", 5},  {"inf", 5},   {"-inf", 5},  {"infinity", 5},
      {"nan", 5},   {"NaN", 5}, {"-1", 5}, {"-0.5", 5}, {"1e999", 5},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CommandLine::holdFor(c.text), c.seconds);
  }
  // A NUL inside the value would end it early for the C library.
  EXPECT_EQ(CommandLine::holdFor(std::string_view("2\0005", 3)), 5);
}

TEST(CommandLineTest, AnyShotsSwitchSkipsTheLaunchWork) {
  EXPECT_TRUE(CommandLine::skipsLaunchWork({"vellacort", "--shots"}));
  EXPECT_TRUE(CommandLine::skipsLaunchWork({"vellacort", "--shots", "d"}));
  EXPECT_FALSE(CommandLine::skipsLaunchWork({"vellacort", "--SHOTS"}));
  EXPECT_FALSE(CommandLine::skipsLaunchWork({"vellacort", "--window-hold", "2"}));
}

}  // namespace
}  // namespace vellacort::app
