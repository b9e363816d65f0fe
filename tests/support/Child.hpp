#pragma once
// Child runs a program as a child process with its standard input and
// output piped, for end-to-end tests that drive a real program line by
// line (the MCP bridge over JSON-RPC), and for tests that look a running,
// ended or reaped process up by its pid. Everything the child needs (its
// arguments and environment) is prepared before the fork, so the child
// only redirects its streams and execs. Every read waits at most a bounded
// time; a child still running at the end is killed and reaped. A child dies
// with the test: were the test to crash, a child left running would hold
// the test runner's output open until its time-out.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace vellacort::e2e {

// endsWithParent, called in a child between fork and exec, has the system
// kill the child as soon as `parent` (the test, which forked it from the
// thread that runs its tests) ends, whatever ends it. A parent gone before
// the request was made sends nothing: the child then ends at once. Only
// calls safe after a fork in a threaded process.
inline void endsWithParent(pid_t parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) {
    ::_exit(127);
  }
}

// ExecPlan holds a program's arguments and environment (this process's,
// with `environment` set over it) ready for execve. It is built before a
// fork, so the child does nothing but redirect its streams and exec: no
// allocation and no environment lock between fork and exec.
class ExecPlan {
 public:
  ExecPlan(std::vector<std::string> arguments, const std::map<std::string, std::string>& environment)
      : args_(std::move(arguments)) {
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      if (!environment.contains(std::string(text.substr(0, text.find('='))))) {
        env_.emplace_back(text);
      }
    }
    for (const auto& [name, value] : environment) {
      env_.push_back(name + "=" + value);
    }
    for (auto& a : args_) {
      argv_.push_back(a.data());
    }
    argv_.push_back(nullptr);
    for (auto& e : env_) {
      envp_.push_back(e.data());
    }
    envp_.push_back(nullptr);
  }
  // The pointers point into the strings held here: never copied or moved.
  ExecPlan(const ExecPlan&) = delete;
  ExecPlan& operator=(const ExecPlan&) = delete;

  // exec replaces the calling (child) process, or ends it with status 127.
  [[noreturn]] void exec() const {
    ::execve(argv_[0], argv_.data(), envp_.data());
    ::_exit(127);
  }

 private:
  std::vector<std::string> args_;
  std::vector<std::string> env_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

class Child {
 public:
  // kKilledWait bounds the wait for a killed child to be gone.
  static constexpr std::chrono::milliseconds kKilledWait{60000};

  // Child starts `arguments[0]` with the rest as its arguments and this
  // process's environment with `environment` set over it, and the signals
  // in `ignored` ignored, as nohup or `trap '' HUP` leave them.
  Child(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment = {},
        const std::vector<int>& ignored = {}) {
    const ExecPlan plan(arguments, environment);
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      return;
    }
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      endsWithParent(parent);
      // A test run under nohup must not hand its programs an ignored
      // hang-up: the signals a program is stopped with reach it as usual.
      ::signal(SIGHUP, SIG_DFL);
      ::signal(SIGINT, SIG_DFL);
      ::signal(SIGTERM, SIG_DFL);
      for (const int each : ignored) {
        ::signal(each, SIG_IGN);
      }
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      plan.exec();
    }
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Child() {
    closeInput();
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      // A killed child still waiting in the kernel (on a file system whose
      // server hangs) cannot end: the test says so and goes on rather than
      // hang with it.
      if (!exited(kKilledWait, false)) {
        std::cerr << "child " << pid_ << " did not end within " << kKilledWait.count()
                  << " ms of SIGKILL; left behind\n";
      } else {
        ::waitpid(pid_, nullptr, 0);
      }
    }
    if (out_ >= 0) {
      ::close(out_);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // write sends `bytes` to the child's standard input.
  bool write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(in_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // line gives the child's next output line, or nothing when the output
  // ends or no line comes within `wait`.
  std::optional<std::string> line(std::chrono::milliseconds wait = std::chrono::milliseconds(20000)) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      const auto newline = buffered_.find('\n');
      if (newline != std::string::npos) {
        std::string out = buffered_.substr(0, newline);
        buffered_.erase(0, newline + 1);
        return out;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        return std::nullopt;
      }
      pollfd ready{out_, POLLIN, 0};
      const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
      if (polled < 0 && errno == EINTR) {
        continue;
      }
      if (polled <= 0) {
        return std::nullopt;
      }
      char chunk[8192];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        return std::nullopt;
      }
      buffered_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // rest gives everything the child writes from here until its output
  // ends, or what came within `wait`.
  std::string rest(std::chrono::milliseconds wait = std::chrono::milliseconds(20000)) {
    std::string out;
    while (auto next = line(wait)) {
      out += *next + "\n";
    }
    out += buffered_;
    buffered_.clear();
    return out;
  }

  // narrowOutput makes the child's output pipe as small as the system lets
  // it be (a page), so a line longer than that fills it; before the child
  // has written anything.
  bool narrowOutput() { return out_ >= 0 && ::fcntl(out_, F_SETPIPE_SZ, 1) > 0; }

  // outputFull tells whether the child's output pipe holds all it can, so
  // the child's next write there blocks. A pipe of many pages may block
  // with pages part full: narrow it first.
  bool outputFull() const {
    int unread = 0;
    const int room = out_ < 0 ? -1 : ::fcntl(out_, F_GETPIPE_SZ);
    return room > 0 && ::ioctl(out_, FIONREAD, &unread) == 0 && unread >= room;
  }

  // signal sends `number` to the child.
  void signal(int number) {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, number);
    }
  }

  void closeInput() {
    if (in_ >= 0) {
      ::close(in_);
      in_ = -1;
    }
  }

  // closeOutput closes this end of the child's output, as a parent that
  // stops reading does; the child's next write fails.
  void closeOutput() {
    if (out_ >= 0) {
      ::close(out_);
      out_ = -1;
    }
  }

  // ended closes the child's input and waits until the child has ended,
  // leaving it unreaped, so its pid still names it (as a zombie) until
  // finish. It gives false when the child has not ended within `wait`.
  bool ended(std::chrono::milliseconds wait = std::chrono::milliseconds(10000)) {
    closeInput();
    return exited(wait);
  }

  // exited is ended with the child's input left open. Unless `drain` is
  // false, it reads the child's output meanwhile, so a child blocked on a
  // full pipe can end.
  bool exited(std::chrono::milliseconds wait = std::chrono::milliseconds(10000), bool drain = true) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) {
        return true;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        return false;
      }
      pollfd ready{drain ? out_ : -1, POLLIN, 0};
      if (::poll(&ready, 1, 20) > 0) {
        char chunk[8192];
        const ssize_t n = ::read(out_, chunk, sizeof chunk);
        if (n > 0) {
          buffered_.append(chunk, static_cast<std::size_t>(n));
        }
      }
    }
  }

  // finish closes the child's input and reaps it, giving its exit status
  // (128 and the signal when a signal ended it), or -1 when it has not
  // ended within `wait`, after which it is killed.
  int finish(std::chrono::milliseconds wait = std::chrono::milliseconds(10000)) {
    if (!ended(wait)) {
      return -1;
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int in_ = -1;
  int out_ = -1;
  std::string buffered_;
};

}  // namespace vellacort::e2e
