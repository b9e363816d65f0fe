/*
 * Checks that a process is identified by its pid together with its start time, so that a pid given
 * out again does not pass for the earlier process. The tests look at the running process, at a
 * real child before and after it exits, and at a hand-written process table where a pid changes
 * owner. The last one uses the pair as a key in a hash set.
 */
#include "service/base/AgentProcess.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <unordered_set>

namespace vellacort::service {
namespace {

// A process table the test writes by hand, to stand for a pid the kernel
// has given to a newer process.
class FakeProcesses final : public platform::ProcessInfo {
 public:
  std::map<std::int32_t, std::uint64_t> started;
  // A pid that is not in the table has no start time, which stands for a process that does not
  // exist.
  std::optional<std::uint64_t> startTime(std::int32_t pid) const override {
    auto it = started.find(pid);
    return it == started.end() ? std::nullopt : std::optional(it->second);
  }
  std::optional<std::string> executablePath(std::int32_t) const override { return std::nullopt; }
};

TEST(AgentProcessTest, ThisProcessIsAlive) {
  const auto self = AgentProcess::of(static_cast<std::int32_t>(::getpid()));
  ASSERT_TRUE(self.has_value());
  EXPECT_EQ(::getpid(), self->pid);
  EXPECT_TRUE(self->isAlive());
  // The pid is alive but the start time is off by one, so it counts as another process. The extra
  // parentheses keep the macro from splitting its argument at the comma in the braces.
  EXPECT_FALSE((AgentProcess{self->pid, self->startedAt + 1}.isAlive()));
}

TEST(AgentProcessTest, AChildThatExitedIsNoLongerAliveAndItsPidNamesNoOne) {
  int release[2];
  ASSERT_EQ(0, ::pipe(release));
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child closes its own copy of the write end, or its read would never see the end of the
  // pipe. It blocks there until the parent closes the other copy, and leaves with _exit so that it
  // does not run the test program's exit handlers.
  if (pid == 0) {
    ::close(release[1]);
    char byte;
    while (::read(release[0], &byte, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(release[0]);
  const auto child = AgentProcess::of(static_cast<std::int32_t>(pid));
  ASSERT_TRUE(child.has_value());
  EXPECT_TRUE(child->isAlive());

  ::close(release[1]);
  // Reaping comes before the checks: an exited child that nobody has waited for still holds its
  // pid.
  ASSERT_EQ(pid, ::waitpid(pid, nullptr, 0));
  EXPECT_FALSE(child->isAlive());
  EXPECT_FALSE(AgentProcess::of(static_cast<std::int32_t>(pid)).has_value());
}

TEST(AgentProcessTest, AReusedPidIsNotTheSameProcess) {
  FakeProcesses processes;
  processes.started[4242] = 1'000'000;
  const auto first = AgentProcess::of(4242, processes);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->isAlive(processes));

  // The first process ends and a later one is given the same pid.
  processes.started[4242] = 9'000'000;
  EXPECT_FALSE(first->isAlive(processes));
  const auto second = AgentProcess::of(4242, processes);
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(second->isAlive(processes));

  processes.started.erase(4242);
  EXPECT_FALSE(second->isAlive(processes));
}

TEST(AgentProcessTest, SamePidAndAnotherStartTimeIsAnotherKey) {
  // {7, 100} is listed twice and kept once, which leaves three keys.
  std::unordered_set<AgentProcess> keys{{7, 100}, {7, 200}, {8, 100}, {7, 100}};
  EXPECT_EQ(3u, keys.size());
  EXPECT_TRUE(keys.contains({7, 200}));
  EXPECT_FALSE(keys.contains({7, 300}));
}

}  // namespace
}  // namespace vellacort::service
