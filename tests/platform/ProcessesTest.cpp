#include "platform/Processes.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/SentenceOf.hpp"
#include "support/TempDir.hpp"

namespace vellacort::platform {
namespace {

using namespace std::chrono_literals;
using testing::sentenceOf;

std::string script(const testing::TempDir& dir, const std::string& name, const std::string& body) {
  const std::string path = dir.path().string() + "/" + name;
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

TEST(ProcessesTest, FindLooksOnlyOnAbsolutePathEntries) {
  testing::TempDir dir;
  const std::string tool = script(dir, "tool", "exit 0");
  std::ofstream(dir.path().string() + "/plain") << "not executable";
  struct Case {
    std::string name;
    std::string path;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"tool", dir.path().string(), tool},
      {"tool", "relative:" + dir.path().string() + "/", tool},
      {"tool", "", std::nullopt},
      {"tool", ".", std::nullopt},
      {"tool", "::", std::nullopt},
      {"plain", dir.path().string(), std::nullopt},
      {tool, "", tool},
      {"./tool", dir.path().string(), std::nullopt},
      {"", dir.path().string(), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Processes::find(c.name, c.path), c.want) << c.name << " on " << c.path;
  }
}

TEST(ProcessesTest, RunKeepsBothStreamsAndTheExitStatusWithInputClosed) {
  testing::TempDir dir;
  // `cat` would wait for ever on an open terminal; with input closed it ends.
  const std::string tool = script(dir, "tool", "cat; echo \"out $1 $2\"; echo err >&2; exit 3");
  const Finished finished = Processes::system().run({.program = tool, .arguments = {"a b", "$HOME"}, .timeout = 10s});
  EXPECT_EQ(finished.status, 3);
  EXPECT_FALSE(finished.timedOut);
  EXPECT_EQ(finished.out, "out a b $HOME\n");
  EXPECT_EQ(finished.err, "err\n");
}

TEST(ProcessesTest, MergedStreamsKeepTheOrderTheProgramWroteIn) {
  testing::TempDir dir;
  const std::string tool = script(dir, "tool", "echo one; echo two >&2; echo three; echo four >&2; exit 1");
  const Finished finished =
      Processes::system().run({.program = tool, .timeout = 10s, .outputLimit = 13, .mergeErrors = true});
  EXPECT_EQ(finished.status, 1);
  EXPECT_EQ(finished.out, "one\ntwo\nthree");
  EXPECT_EQ(finished.err, "");
}

TEST(ProcessesTest, EnvironmentChangesAreSetAndRemoved) {
  testing::TempDir dir;
  const std::string tool = script(dir, "tool", "echo \"${SET_ME-unset} ${HOME-unset}\"");
  const Finished finished = Processes::system().run(
      {.program = tool, .environment = {{"SET_ME", std::string("yes")}, {"HOME", std::nullopt}}});
  EXPECT_EQ(finished.out, "yes unset\n");
}

TEST(ProcessesTest, OutputPastTheLimitIsDroppedWithoutBlockingTheProgram) {
  testing::TempDir dir;
  const std::string tool = script(dir, "tool", "head -c 300000 /dev/zero; echo done >&2");
  const Command command{.program = tool, .timeout = 10s, .outputLimit = 1000};
  const Finished finished = Processes::system().run(command);
  EXPECT_EQ(finished.status, 0);
  EXPECT_EQ(finished.out.size(), 1000u);
  EXPECT_EQ(finished.err, "done\n");
}

// alive is true while `pid` runs; a zombie no one has reaped yet has ended.
bool alive(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) {
    return false;
  }
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST(ProcessesTest, AProgramOutlivingItsTimeOutIsKilledWithWhatItStarted) {
  testing::TempDir dir;
  const std::string pidFile = dir.path().string() + "/descendant";
  const std::string tool = script(dir, "tool", "sleep 30 & echo $! > " + pidFile + "; wait");
  const Finished finished = Processes::system().run({.program = tool, .timeout = 300ms});
  EXPECT_TRUE(finished.timedOut);
  EXPECT_EQ(finished.status, -1);
  std::string pid;
  std::ifstream(pidFile) >> pid;
  ASSERT_FALSE(pid.empty());
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (alive(pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(alive(pid)) << "the program's own child outlived the time-out";
}

TEST(ProcessesTest, AMissingProgramIsAnErrorSentenceNamingIt) {
  for (const std::string& program : {std::string("/nonexistent/vellacort-nothing"), std::string("vellacort-nothing")}) {
    SCOPED_TRACE(program);
    EXPECT_EQ("could not run vellacort-nothing: No such file or directory",
              sentenceOf<ProcessError>([&] { (void)Processes::system().run({.program = program}); }));
  }
}

TEST(ProcessesTest, AStartedChildRunsUntilInterrupted) {
  testing::TempDir dir;
  const std::string tool = script(dir, "tool", "exec sleep 30");
  auto child = Processes::system().start({.program = tool});
  EXPECT_TRUE(child->running());
  child->interrupt();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (child->running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(child->running());
}

// waitEnded waits, with a generous deadline, for `child` to end.
bool waitEnded(Child& child) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (child.running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  return !child.running();
}

// A child tied to its caller is sent SIGTERM when the thread that started
// it ends; one started the plain way from such a thread keeps running.
TEST(ProcessesTest, AChildTiedToItsCallerEndsWithTheThreadThatStartedIt) {
  testing::TempDir dir;
  const std::string tool = script(dir, "tool", "exec sleep 30");
  std::unique_ptr<Child> tied;
  std::unique_ptr<Child> loose;
  std::thread([&] {
    tied = Processes::system().start({.program = tool, .endsWithCaller = true});
    loose = Processes::system().start({.program = tool});
  }).join();
  ASSERT_TRUE(tied && loose);
  EXPECT_TRUE(waitEnded(*tied));
  EXPECT_TRUE(loose->running());
  loose->interrupt();
  EXPECT_TRUE(waitEnded(*loose));
}

// The caller's blocked SIGTERM is its own: the program is still sent the
// signal, and takes it, when that thread ends.
TEST(ProcessesTest, ATiedChildEndsEvenWhenItsCallerBlocksSIGTERM) {
  testing::TempDir dir;
  const std::string tool = script(dir, "tool", "exec sleep 30");
  std::unique_ptr<Child> tied;
  std::thread([&] {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &term, nullptr);
    tied = Processes::system().start({.program = tool, .endsWithCaller = true});
  }).join();
  ASSERT_TRUE(tied);
  EXPECT_TRUE(waitEnded(*tied));
  if (tied->running()) {
    tied->interrupt();
    waitEnded(*tied);
  }
}

// A child started to keep its last line of standard error gives that
// line once it has written it, tied to its caller or not, whether or not
// its last line ends in a line feed; a long line is kept to its bound, and
// a child started the plain way gives none.
TEST(ProcessesTest, AChildKeepsTheLastLineItWroteOnStandardError) {
  testing::TempDir dir;
  const std::string two = script(dir, "two", "echo first >&2; echo 'the second' >&2; echo out; exit 3");
  const std::string unended = script(dir, "unended", "echo first >&2; printf 'no line feed' >&2");
  const std::string blank = script(dir, "blank", "echo kept >&2; echo >&2");
  const std::string longer = script(dir, "longer", "head -c 5000 /dev/zero | tr '\\0' x >&2");
  const struct {
    const char* why;
    std::string program;
    bool tied;
    std::string last;
  } kCases[] = {
      {"two lines", two, false, "the second"},
      {"two lines, tied", two, true, "the second"},
      {"a last line with no line feed", unended, false, "no line feed"},
      {"an empty last line", blank, true, "kept"},
      {"a long line", longer, false, std::string(Child::kMostErrorLine, 'x')},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    auto child = Processes::system().start({.program = c.program, .endsWithCaller = c.tied, .keepsLastError = true});
    ASSERT_TRUE(waitEnded(*child));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (child->lastErrorLine() != c.last && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(c.last, child->lastErrorLine());
  }
  auto plain = Processes::system().start({.program = two});
  ASSERT_TRUE(waitEnded(*plain));
  EXPECT_EQ("", plain->lastErrorLine());
}

TEST(ProcessesTest, ATiedChildThatCannotStartIsAnErrorSentence) {
  testing::TempDir dir;
  const std::string path = dir.path().string() + "/not-a-program";
  std::ofstream(path) << "\x7f\x01garbage";
  ::chmod(path.c_str(), 0755);
  EXPECT_EQ("could not run not-a-program: Exec format error", sentenceOf<ProcessError>([&] {
              (void)Processes::system().start({.program = path, .endsWithCaller = true});
            }));
}

}  // namespace
}  // namespace vellacort::platform
