/*
 * Runs real programs, mostly small shell scripts written into a temporary directory, and checks
 * what comes back: exit status, kept output, error sentences, and how a child's life ends. Short
 * commands go through `run`, which returns a Finished; longer-lived ones go through `start`, which
 * returns a Child that is then interrupted, ended or killed. Timing is not assumed: the tests poll
 * `running`, a marker file or the state letter in /proc until a deadline of 10 or 20 seconds, so a
 * slow machine delays a test rather than failing it. Scripts leave pid or marker files behind so
 * that a test knows what it may look at next.
 */
#include "platform/Processes.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/ProcText.hpp"
#include "support/SentenceOf.hpp"
#include "support/TempDir.hpp"

namespace vellacort::platform {
namespace {

using namespace std::chrono_literals;
using testing::sentenceOf;

// The stream is a temporary, closed at the end of its statement. That matters because Linux
// refuses to execute a file still open for writing. The body goes in as it is, so the shell
// expands whatever the caller leaves unquoted.
std::string script(const testing::TempDir& dir, const std::string& name, const std::string& body) {
  const std::string path = dir.path().string() + "/" + name;
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

// Each result must be the exact path: an entry ending in a slash still gives `dir/tool` with one
// slash. An empty entry does not mean the current folder, as it would in a shell. An absolute name
// needs no search path, while `./tool` and the empty name are refused even though the folder
// listed is a good one.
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
  // `a b` stays one word in $1, and `$HOME` arrives as those five characters in $2: no shell reads
  // the arguments on their way to the program. The time-out turns a `cat` left waiting on its
  // input into a failure instead of a hang.
  const Finished finished = Processes::system().run({.program = tool, .arguments = {"a b", "$HOME"}, .timeout = 10s});
  EXPECT_EQ(finished.status, 3);
  EXPECT_FALSE(finished.timedOut);
  EXPECT_EQ(finished.out, "out a b $HOME\n");
  EXPECT_EQ(finished.err, "err\n");
}

TEST(ProcessesTest, MergedStreamsKeepTheOrderTheProgramWroteIn) {
  testing::TempDir dir;
  const std::string tool = script(dir, "tool", "echo one; echo two >&2; echo three; echo four >&2; exit 1");
  // The limit cuts inside the third line: `one` and `two` take 4 bytes each with their line feeds,
  // `three` takes 5, and 4 + 4 + 5 = 13. The line feed after it and `four` are dropped, yet the
  // program still runs on to its exit status of 1.
  const Finished finished =
      Processes::system().run({.program = tool, .timeout = 10s, .outputLimit = 13, .mergeErrors = true});
  EXPECT_EQ(finished.status, 1);
  EXPECT_EQ(finished.out, "one\ntwo\nthree");
  EXPECT_EQ(finished.err, "");
}

TEST(ProcessesTest, EnvironmentChangesAreSetAndRemoved) {
  testing::TempDir dir;
  // `${X-unset}` gives `unset` only when X is absent, not when it is empty, so this tells a
  // removed variable from one set to an empty string.
  const std::string tool = script(dir, "tool", "echo \"${SET_ME-unset} ${HOME-unset}\"");
  const Finished finished = Processes::system().run(
      {.program = tool, .environment = {{"SET_ME", std::string("yes")}, {"HOME", std::nullopt}}});
  EXPECT_EQ(finished.out, "yes unset\n");
}

TEST(ProcessesTest, OutputPastTheLimitIsDroppedWithoutBlockingTheProgram) {
  testing::TempDir dir;
  // 300000 bytes are more than a pipe holds by default on Linux (65536), so the script reaches its
  // `echo` only if the output is still read after the limit is met.
  const std::string tool = script(dir, "tool", "head -c 300000 /dev/zero; echo done >&2");
  const Command command{.program = tool, .timeout = 10s, .outputLimit = 1000};
  const Finished finished = Processes::system().run(command);
  // Status 0 and the `done` line show that the program got to its end. The limit reached on one
  // stream takes nothing from the other.
  EXPECT_EQ(finished.status, 0);
  EXPECT_EQ(finished.out.size(), 1000u);
  EXPECT_EQ(finished.err, "done\n");
}

// alive is true while `pid` runs; a zombie no one has reaped yet has ended.
bool alive(const std::string& pid) {
  const std::string line = testing::procText("/proc/" + pid + "/stat");
  // The name in parentheses may itself hold spaces and parentheses, so the last `)` is the one to
  // look for. In `41 (a) b) S 1` the state is the letter two places after it, `S`.
  const auto close = line.rfind(')');
  // A text with no `)`, such as an empty one, counts as ended, and the size check keeps the index
  // inside a line that was cut short.
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST(ProcessesTest, AProgramOutlivingItsTimeOutIsKilledWithWhatItStarted) {
  testing::TempDir dir;
  const std::string pidFile = dir.path().string() + "/descendant";
  // The shell puts `sleep` in the background and waits for it, so two processes are running when
  // the time is up. Killing the shell alone would leave the `sleep` going for the rest of its 30
  // seconds.
  const std::string tool = script(dir, "tool", "sleep 30 & echo $! > " + pidFile + "; wait");
  const Finished finished = Processes::system().run({.program = tool, .timeout = 300ms});
  EXPECT_TRUE(finished.timedOut);
  EXPECT_EQ(finished.status, -1);
  std::string pid;
  std::ifstream(pidFile) >> pid;
  // The script must have written the pid within its 300 ms; without it the checks below would have
  // no process to look at.
  ASSERT_FALSE(pid.empty());
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The `sleep` is the shell's child, not this program's, so it cannot be waited for here and is
  // looked up in /proc instead.
  while (alive(pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(alive(pid)) << "the program's own child outlived the time-out";
}

TEST(ProcessesTest, AMissingProgramIsAnErrorSentenceNamingIt) {
  // One name is a path and the other has to be searched for. Both must give the same sentence,
  // which holds the last part of the path and not the folder.
  for (const std::string& program : {std::string("/nonexistent/vellacort-nothing"), std::string("vellacort-nothing")}) {
    SCOPED_TRACE(program);
    EXPECT_EQ("could not run vellacort-nothing: No such file or directory",
              sentenceOf<ProcessError>([&] { (void)Processes::system().run({.program = program}); }));
  }
}

TEST(ProcessesTest, AStartedChildRunsUntilInterrupted) {
  testing::TempDir dir;
  // `exec` puts `sleep` in the shell's place under the same pid, so the interrupt reaches `sleep`
  // itself and no second process is left behind.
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
  // Asked once more after the loop, so a child that ended just as the deadline passed still counts
  // as ended.
  return !child.running();
}

// A child tied to its caller is sent SIGTERM when the thread that started
// it ends; one started the plain way from such a thread keeps running.
TEST(ProcessesTest, AChildTiedToItsCallerEndsWithTheThreadThatStartedIt) {
  testing::TempDir dir;
  const std::string tool = script(dir, "tool", "exec sleep 30");
  std::unique_ptr<Child> tied;
  std::unique_ptr<Child> loose;
  // Both children come from the same thread, so the option is the only difference between them.
  // The join makes sure that the thread is over and both pointers are set before they are read.
  std::thread([&] {
    tied = Processes::system().start({.program = tool, .endsWithCaller = true});
    loose = Processes::system().start({.program = tool});
  }).join();
  ASSERT_TRUE(tied && loose);
  // The tied child is waited for first: once it has ended, the loose one has outlived the same
  // thread, and finding it running means something.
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
    // A signal mask belongs to one thread, so the test's main thread is not affected. It is
    // inherited through fork and exec, though, and a child that kept this one would leave SIGTERM
    // pending and sleep on.
    sigaddset(&term, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &term, nullptr);
    tied = Processes::system().start({.program = tool, .endsWithCaller = true});
  }).join();
  ASSERT_TRUE(tied);
  EXPECT_TRUE(waitEnded(*tied));
  // Reached with a running child only when the expectation above failed; it keeps the `sleep` from
  // outliving the test.
  if (tied->running()) {
    tied->interrupt();
    waitEnded(*tied);
  }
}

// A child started to keep its standard error gives its last bytes in its
// ending, tied to its caller or not, whether or not they end in a line
// feed; a long stream is kept to its bound, and a child started the plain
// way keeps none.
TEST(ProcessesTest, AChildKeepsTheEndOfItsStandardErrorForItsEnding) {
  testing::TempDir dir;
  const std::string two = script(dir, "two", "echo first >&2; echo 'the second' >&2; echo out; exit 3");
  const std::string unended = script(dir, "unended", "echo first >&2; printf 'no line feed' >&2");
  // `tr` turns the zero bytes into 5000 letters x, so the kept end can be compared as kErrorTail
  // times x. That holds as long as kErrorTail is no more than 5000.
  const std::string longer = script(dir, "longer", "head -c 5000 /dev/zero | tr '\\0' x >&2");
  const struct {
    const char* why;
    std::string program;
    bool tied;
    std::string errors;
  } kCases[] = {
      {"two lines", two, false, "first\nthe second\n"},
      {"two lines, tied", two, true, "first\nthe second\n"},
      {"a last line with no line feed", unended, false, "first\nno line feed"},
      {"more than is kept", longer, true, std::string(Child::kErrorTail, 'x')},
  };
  const auto errorsOf = [](Child& child) {
    const auto ending = child.ending();
    return ending ? ending->errors : std::string("(no ending)");
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    auto child = Processes::system().start({.program = c.program, .endsWithCaller = c.tied, .keepsErrors = true});
    ASSERT_TRUE(waitEnded(*child));
    // The pipe's reader may still be taking the last bytes as the program
    // is reaped.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (errorsOf(*child) != c.errors && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(c.errors, errorsOf(*child));
  }
  auto plain = Processes::system().start({.program = two});
  ASSERT_TRUE(waitEnded(*plain));
  EXPECT_EQ("", errorsOf(*plain));
}

TEST(ProcessesTest, ATiedChildThatCannotStartIsAnErrorSentence) {
  testing::TempDir dir;
  const std::string path = dir.path().string() + "/not-a-program";
  // The text begins neither with `#!` nor as an ELF file does, so the kernel refuses it when it is
  // executed. The mode set next makes sure that the refusal is about the format and not about
  // permission.
  std::ofstream(path) << "\x7f\x01garbage";
  ::chmod(path.c_str(), 0755);
  EXPECT_EQ("could not run not-a-program: Exec format error", sentenceOf<ProcessError>([&] {
              (void)Processes::system().start({.program = path, .endsWithCaller = true});
            }));
}

// Ending a child never waits on it for ever: one that ignores the interrupt
// is killed after the grace, and a stopped one is continued and takes it.
// Its standard error reaches the Ending, last bytes kept.
TEST(ProcessesTest, EndingAChildNeverWaitsOnItForEver) {
  testing::TempDir dir;
  const std::string ready = (dir.path() / "ready").string();
  // An ignored signal stays ignored through `exec`, so `sleep` is deaf to the interrupt too. The
  // ready file is made after the trap is set: waiting for it rules out an interrupt that arrives
  // while the shell would still die of it.
  const std::string deaf = script(dir, "deaf", "trap '' INT; : > " + ready + "; exec sleep 30");
  auto ignoring = Processes::system().start({.program = deaf, .endsWithCaller = true});
  const auto readyBy = std::chrono::steady_clock::now() + 20s;
  while (!std::filesystem::exists(ready) && std::chrono::steady_clock::now() < readyBy) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(std::filesystem::exists(ready));
  ignoring->end(200ms);
  EXPECT_FALSE(ignoring->running());
  // SIGKILL with no exit status shows that the grace of 200 ms ran out and the kill followed.
  EXPECT_EQ(ignoring->ending(), (Ending{.status = {}, .signal = SIGKILL, .errors = {}}));

  const std::string pidFile = (dir.path() / "pid").string();
  // The shell writes its pid before it stops itself, so the file can be read while the process
  // stands still.
  const std::string stopper = script(dir, "stopper", "echo $$ > " + pidFile + "; kill -STOP $$; exec sleep 30");
  auto stopped = Processes::system().start({.program = stopper, .endsWithCaller = true});
  const auto isStopped = [&] {
    std::string pid;
    std::ifstream(pidFile) >> pid;
    const std::string line = testing::procText("/proc/" + pid + "/stat");
    const auto name = line.rfind(')');
    // `T` is the state of a stopped process. Ending the child before it gets there would test an
    // ordinary interrupt.
    return !pid.empty() && name != std::string::npos && line.size() > name + 2 && line[name + 2] == 'T';
  };
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!isStopped() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(isStopped());
  const std::string talker = script(dir, "talker", "echo first >&2; printf 'last words\\n' >&2; exit 3");
  auto talking = Processes::system().start({.program = talker, .endsWithCaller = true, .keepsErrors = true});
  EXPECT_TRUE(waitEnded(*talking));
  ASSERT_TRUE(talking->ending());
  EXPECT_EQ(talking->ending()->status, 3);
  EXPECT_EQ(talking->ending()->errors, "first\nlast words\n");
  stopped->end(20s);
  EXPECT_FALSE(stopped->running());
  // A stopped process does not act on SIGINT until it is continued. SIGINT as the cause, not
  // SIGKILL, shows that it was woken and took the signal within the 20 seconds.
  EXPECT_EQ(stopped->ending()->signal, SIGINT) << "the stopped child was not continued to take the interrupt";
}

// A program whose main thread has ended while another thread still runs,
// with no socket it listens on, looks let go; one that ends as usual looks
// so for a moment too, and only one that stays so is let go.
TEST(ProcessesTest, OnlyAProgramThatStaysHeldAfterItsMainThreadEndedIsLetGo) {
  const auto python = Processes::find("python3", "/usr/bin:/bin");
  if (!python) {
    GTEST_SKIP() << "python3 is not installed";
  }
  const struct {
    const char* why;
    const char* hold;  // how long the thread left runs on
    bool letGo;
  } kCases[] = {
      {"a thread ending as usual a little after the main one", "0.3", false},
      {"a thread that stays", "30", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    testing::TempDir dir;
    const std::string pidFile = (dir.path() / "pid").string();
    // Python takes the shell's place through `exec`, writes its pid, starts a thread that sleeps
    // for `hold` seconds, then ends its main thread alone with `pthread_exit`. The process lives
    // on until the other thread is done.
    const std::string program =
        script(dir, "held",
               "exec " + *python + " -c 'import ctypes, os, threading, time\n" + "open(\"" + pidFile +
                   "\", \"w\").write(str(os.getpid()))\n" + "threading.Thread(target=lambda: time.sleep(" + c.hold +
                   ")).start()\n" + "ctypes.CDLL(None).pthread_exit(None)'");
    auto child = Processes::system().start({.program = program, .endsWithCaller = true});
    const auto mainEnded = [&] {
      std::string pid;
      std::ifstream(pidFile) >> pid;
      const std::string line = testing::procText("/proc/" + pid + "/stat");
      const auto name = line.rfind(')');
      // Linux shows `Z` for a process whose main thread has ended, even while other threads run
      // and it cannot be reaped yet.
      return !pid.empty() && name != std::string::npos && line.size() > name + 2 && line[name + 2] == 'Z';
    };
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The loop also stops when the child is gone, since the 0.3 second case may be over between
    // two looks.
    while (!mainEnded() && child->running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    const auto started = std::chrono::steady_clock::now();
    child->end(20s);
    if (c.letGo) {
      EXPECT_TRUE(child->running());
      // `end` was allowed 20 seconds; coming back in under 10 with the child still running shows
      // that it let go instead of waiting out the grace.
      EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
      // A child let go is still this test's to finish, or its thread would sleep on for up to 30
      // seconds.
      child->kill();
      EXPECT_TRUE(waitEnded(*child));
    } else {
      EXPECT_FALSE(child->running()) << "a program ending as usual was taken as let go";
      ASSERT_TRUE(child->ending());
      EXPECT_EQ(child->ending()->status, 0);
    }
  }
}

}  // namespace
}  // namespace vellacort::platform
