/*
 * Checks how ProcessInfo finds a process's start time and executable path, first on made-up stat
 * lines and then on live processes. The parser turns ticks into microseconds and gives nothing for
 * a line it cannot use or a process that has ended. The live tests use this process and cat
 * children, whose exit the test controls, so each reading is taken in a known state.
 */
#include "platform/ProcessInfo.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/Child.hpp"

namespace vellacort::platform {
namespace {

TEST(ProcessInfoTest, ReadsTheStartTimeFieldOfAStatLine) {
  // Fields 3..21 are filler here; the 22nd is the start time in ticks.
  const std::string filler = " 1 1 1 0 -1 4194560 100 0 0 0 5 3 0 0 20 0 1 0 ";
  // The state letter is field 3 and filler adds eighteen values, so the number after it is the
  // 22nd. At 100 ticks a second 12345 ticks are 123.45 s, or 123450000 microseconds; 1 tick at 3 a
  // second is cut down to 333333. The command runs to the last closing parenthesis, so "(a) b (c)"
  // is one name.
  const struct {
    const char* why;
    std::string stat;
    std::uint64_t hz;
    std::optional<std::uint64_t> micros;
  } kCases[] = {
      {"a plain command", "42 (cat) S" + filler + "12345 8192 100\n", 100, 123450000},
      {"a command with spaces and parentheses", "42 (a) b (c) R" + filler + "7 8192\n", 100, 70000},
      {"ticks that do not divide a second evenly", "42 (x) S" + filler + "1 8192\n", 3, 333333},
      {"the start time as the last field", "42 (x) S" + filler + "250", 250, 1000000},
      {"a zombie", "42 (cat) Z" + filler + "12345 0\n", 100, std::nullopt},
      {"a dead process", "42 (cat) X" + filler + "12345 0\n", 100, std::nullopt},
      {"no command name", "42 cat S" + filler + "12345\n", 100, std::nullopt},
      {"too few fields", "42 (cat) S 1 1 1\n", 100, std::nullopt},
      {"a start time that is not a number", "42 (cat) S" + filler + "12a45 0\n", 100, std::nullopt},
      {"a negative start time", "42 (cat) S" + filler + "-5 0\n", 100, std::nullopt},
      {"no ticks per second", "42 (cat) S" + filler + "12345 0\n", 0, std::nullopt},
      {"empty", "", 100, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.micros, ProcessInfo::startTimeFromStat(c.stat, c.hz));
  }
}

TEST(ProcessInfoTest, KnowsThisProcess) {
  const auto& info = ProcessInfo::system();
  const auto started = info.startTime(static_cast<std::int32_t>(::getpid()));
  ASSERT_TRUE(started.has_value());
  // Two readings must agree exactly, as the start time does not change while the process lives.
  EXPECT_EQ(started, info.startTime(static_cast<std::int32_t>(::getpid())));
  EXPECT_EQ(std::filesystem::canonical("/proc/self/exe").string(),
            info.executablePath(static_cast<std::int32_t>(::getpid())));
}

TEST(ProcessInfoTest, HasNothingForPidsThatNameNoRunningProcess) {
  const auto& info = ProcessInfo::system();
  EXPECT_EQ(std::nullopt, info.startTime(0));
  EXPECT_EQ(std::nullopt, info.startTime(-1));
  EXPECT_EQ(std::nullopt, info.executablePath(0));

  // cat runs until its input closes, so the test decides when it ends.
  e2e::Child child({"/bin/cat"});
  ASSERT_TRUE(child.started());
  const auto pid = static_cast<std::int32_t>(child.pid());
  const auto started = info.startTime(pid);
  ASSERT_TRUE(started.has_value());
  // A child starts no earlier than its parent.
  EXPECT_GE(*started, *info.startTime(static_cast<std::int32_t>(::getpid())));

  ASSERT_TRUE(child.ended());
  // This must be checked before finish, while the exited child still has its pid: it is a zombie,
  // the Z state the parser refuses.
  EXPECT_EQ(std::nullopt, info.startTime(pid)) << "an exited, unreaped child still counts as running";
  EXPECT_EQ(0, child.finish());
  EXPECT_EQ(std::nullopt, info.startTime(pid));
  EXPECT_EQ(std::nullopt, info.executablePath(pid));
}

TEST(ProcessInfoTest, NamesARemovedExecutableWithoutTheDeletedMark) {
  const auto folder = std::filesystem::temp_directory_path() / ("vc-exe-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  // The space in the name checks that such a path comes back whole.
  const auto copy = folder / "cat copy";
  std::filesystem::copy_file("/bin/cat", copy, std::filesystem::copy_options::overwrite_existing);
  {
    // The inner scope ends the child object's life before its folder is removed.
    e2e::Child child({copy.string()});
    // An echoed line means the copy runs, not the test program it forked from.
    ASSERT_TRUE(child.write("x\n"));
    ASSERT_EQ("x", child.line());
    const auto pid = static_cast<std::int32_t>(child.pid());
    ASSERT_EQ(copy.string(), ProcessInfo::system().executablePath(pid));
    // Linux lets a running program's file be removed and then adds " (deleted)" to the target of
    // its /proc exe link; the path must come back without that.
    std::filesystem::remove(copy);
    EXPECT_EQ(copy.string(), ProcessInfo::system().executablePath(pid));
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vellacort::platform
