// Runs the real vellacort-service binary and checks what it prints and how
// it exits, as a person at a terminal or the app would see it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "service/program/Commands.hpp"
#include "service/program/Program.hpp"
#include "support/Child.hpp"
#include "support/TestPaths.hpp"

namespace vellacort::service {
namespace {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string drain(int fd) {
  std::string text;
  std::array<char, 4096> buffer{};
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n <= 0) {
      break;
    }
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// runProgram runs the service binary with `arguments` on a home that does
// not exist, collecting both output streams.
Outcome runProgram(const std::vector<std::string>& arguments) {
  int out[2];
  int err[2];
  EXPECT_EQ(0, ::pipe(out));
  EXPECT_EQ(0, ::pipe(err));
  std::vector<std::string> all{testing::serviceBinary()};
  all.insert(all.end(), arguments.begin(), arguments.end());
  const e2e::ExecPlan plan(std::move(all), {{"VELLACORT_HOME", "/nonexistent/vellacort-test-home"}});
  const pid_t parent = ::getpid();
  pid_t child = ::fork();
  if (child == 0) {
    e2e::endsWithParent(parent);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    ::close(out[0]);
    ::close(err[0]);
    plan.exec();
  }
  ::close(out[1]);
  ::close(err[1]);
  Outcome outcome;
  // Output is small; reading one pipe then the other cannot block the child.
  outcome.out = drain(out[0]);
  outcome.err = drain(err[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

// The usage keeps its thirteen lines and its exact size, so a change to what
// the terminal prints is one made on purpose.
TEST(ProgramTest, UsageIsThirteenLinesOf550Bytes) {
  EXPECT_EQ(550u, Program::kUsage.size());
  EXPECT_EQ(std::string_view("usage: vellacort-service <command>"), Program::kUsage.substr(0, 34));
  std::size_t lines = 1;
  for (char c : Program::kUsage) {
    lines += c == '\n' ? 1 : 0;
  }
  EXPECT_EQ(13u, lines);
  EXPECT_NE('\n', Program::kUsage.back());
  EXPECT_TRUE(Program::kUsage.ends_with("\nThe home is ~/.local/share/Vellacort, or VELLACORT_HOME."));
}

TEST(ProgramTest, HelpPrintsTheUsageOnStandardOutput) {
  for (const char* verb : {"help", "--help", "-h"}) {
    SCOPED_TRACE(verb);
    Outcome outcome = runProgram({verb});
    EXPECT_EQ(0, outcome.status);
    EXPECT_EQ(std::string(Program::kUsage) + "\n", outcome.out);
    EXPECT_EQ("", outcome.err);
  }
}

TEST(ProgramTest, UnknownCommandPrintsUsageAndFailsOnStandardError) {
  for (const char* verb : {"HELP", "Serve", "frobnicate", ""}) {
    SCOPED_TRACE(verb);
    Outcome outcome = runProgram({verb, "--quiet"});
    EXPECT_EQ(1, outcome.status);
    EXPECT_EQ("", outcome.out);
    EXPECT_EQ(std::string(Program::kUsage) + "\nvellacort-service: unknown command: " + verb + "\n", outcome.err);
  }
}

TEST(ProgramTest, TheBridgeRefusesAClientNameWithNothingToKeep) {
  for (const char* name : {"\xe6\x97\xa5\xe6\x9c\xac", "---", "  "}) {
    SCOPED_TRACE(name);
    Outcome outcome = runProgram({"mcp", "--client", name});
    EXPECT_EQ(1, outcome.status);
    EXPECT_EQ("", outcome.out);
    EXPECT_EQ(std::string("vellacort-service: that client name has nothing a client name may hold: ") +
                  Commands::kClientRule + "\n",
              outcome.err);
  }
}

TEST(ProgramTest, FlagsAreFoundAnywhereAmongTheArguments) {
  Program::Invocation invocation{Home("/h"), {"/bin/vellacort-service", "init", "x", "--quiet"}, "init"};
  EXPECT_TRUE(invocation.hasFlag("--quiet"));
  EXPECT_FALSE(invocation.hasFlag("--json"));
  invocation.arguments = {"--json"};
  EXPECT_TRUE(invocation.hasFlag("--json"));  // element 0 counts too
}

}  // namespace
}  // namespace vellacort::service
