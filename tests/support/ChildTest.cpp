#include "support/Child.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/Poll.hpp"
#include "support/ProcText.hpp"

namespace vellacort::e2e {
namespace {

using namespace std::chrono_literals;

// running: the process is there and not a zombie (an orphan's new parent
// need not reap it).
bool running(pid_t pid) {
  const std::string stat = testing::procText("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t nameEnd = stat.rfind(')');
  return nameEnd != std::string::npos && stat.size() > nameEnd + 2 && stat[nameEnd + 2] != 'Z';
}

// A test program that dies (a crash, an exception out of a thread) takes
// the programs it started with it, at once: one left running would hold
// the test runner's output open until the runner's time-out.
TEST(ChildTest, AChildEndsWithTheTestProgramThatStartedItHoweverThatEnds) {
  int told[2];
  ASSERT_EQ(0, ::pipe(told));
  const pid_t test = ::fork();
  ASSERT_LE(0, test);
  if (test == 0) {
    // The test program: starts a long program, says its pid, and crashes.
    ::close(told[0]);
    Child sleeper({"/bin/sleep", "600"});
    const pid_t pid = sleeper.pid();
    [[maybe_unused]] const auto written = ::write(told[1], &pid, sizeof pid);
    ::raise(SIGKILL);
  }
  ::close(told[1]);
  pid_t sleeper = -1;
  const bool heard = ::read(told[0], &sleeper, sizeof sleeper) == static_cast<ssize_t>(sizeof sleeper);
  ::close(told[0]);
  ::waitpid(test, nullptr, 0);
  ASSERT_TRUE(heard && sleeper > 0) << "the test program started nothing";
  const bool gone = testing::pollUntil([&] { return !running(sleeper); }, 10s);
  if (!gone) {
    ::kill(sleeper, SIGKILL);
  }
  EXPECT_TRUE(gone) << "the child outlived the test program that started it";
}

}  // namespace
}  // namespace vellacort::e2e
