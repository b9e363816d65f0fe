#include "platform/Processes.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

extern char** environ;

namespace vellacort::platform {

Child::~Child() = default;
Processes::~Processes() = default;

namespace {

std::string fileName(const std::string& program) {
  const auto slash = program.rfind('/');
  return slash == std::string::npos ? program : program.substr(slash + 1);
}

ProcessError cannotRun(const std::string& program, int error) {
  return ProcessError("could not run " + fileName(program) + ": " + std::strerror(error));
}

bool isExecutableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string resolved(const std::string& program) {
  const char* path = std::getenv("PATH");
  auto found = Processes::find(program, path == nullptr ? "" : path);
  if (!found) {
    throw cannotRun(program, ENOENT);
  }
  return *found;
}

// The environment the program gets: the caller's, with the command's changes.
std::vector<std::string> environmentFor(const Command& command) {
  std::map<std::string, std::string> values;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string text(*entry);
    const auto equals = text.find('=');
    if (equals != std::string::npos) {
      values.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
  }
  for (const auto& [name, value] : command.environment) {
    if (value) {
      values[name] = *value;
    } else {
      values.erase(name);
    }
  }
  std::vector<std::string> entries;
  entries.reserve(values.size());
  for (const auto& [name, value] : values) {
    entries.push_back(name + "=" + value);
  }
  return entries;
}

// Spawned holds the argument and environment arrays alive across the spawn.
struct Spawned {
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
  std::vector<char*> argv;
  std::vector<char*> envp;

  explicit Spawned(const Command& command, const std::string& path) : environment(environmentFor(command)) {
    arguments.push_back(path);
    arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
    for (auto& argument : arguments) {
      argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    for (auto& entry : environment) {
      envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
  }
};

class FileActions {
 public:
  FileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
};

class Attributes {
 public:
  Attributes() { ::posix_spawnattr_init(&attributes_); }
  ~Attributes() { ::posix_spawnattr_destroy(&attributes_); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
};

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // release gives the descriptor up to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }
  void adopt(int fd) {
    reset();
    fd_ = fd;
  }
  void reset() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_;
};

struct Pipe {
  Descriptor read;
  Descriptor write;
};

void openPipe(Pipe& pipe, const std::string& program) {
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
    throw cannotRun(program, errno);
  }
  pipe.read.adopt(ends[0]);
  pipe.write.adopt(ends[1]);
}

int exitStatus(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1; }

// Reads what is ready on `fd` into `into`, keeping at most `limit` bytes.
// False once the writer has closed its end.
bool drain(int fd, std::string& into, std::size_t limit) {
  std::array<char, 4096> buffer{};
  const ssize_t got = ::read(fd, buffer.data(), buffer.size());
  if (got > 0) {
    const auto room = limit > into.size() ? limit - into.size() : 0;
    into.append(buffer.data(), std::min(room, static_cast<std::size_t>(got)));
    return true;
  }
  return got < 0 && (errno == EINTR || errno == EAGAIN);
}

// ErrorTail is the end of a child's standard error as a thread of its own
// reads it: every byte is passed on to the caller's standard error, where
// it went before, and the last line is kept. The thread ends when every
// holder of the pipe's writing end has closed it, the program and whatever
// it started, so it is never waited for.
class ErrorTail {
 public:
  static std::shared_ptr<ErrorTail> follow(int fd) {
    auto tail = std::make_shared<ErrorTail>();
    std::thread([fd, tail] {
      std::array<char, 4096> buffer{};
      for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
          continue;
        }
        if (got <= 0) {
          break;
        }
        for (ssize_t sent = 0; sent < got;) {
          const ssize_t wrote = ::write(STDERR_FILENO, buffer.data() + sent, static_cast<std::size_t>(got - sent));
          if (wrote <= 0 && errno != EINTR) {
            break;
          }
          sent += std::max<ssize_t>(wrote, 0);
        }
        tail->take(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
      }
      ::close(fd);
    }).detach();
    return tail;
  }

  std::string last() {
    const std::lock_guard lock(mutex_);
    return partial_.empty() ? line_ : partial_;
  }

 private:
  void take(std::string_view bytes) {
    const std::lock_guard lock(mutex_);
    for (const char c : bytes) {
      if (c == '\n') {
        if (!partial_.empty()) {
          line_ = std::move(partial_);
        }
        partial_.clear();
      } else if (partial_.size() < Child::kMostErrorLine) {
        partial_.push_back(c);
      }
    }
  }

  std::mutex mutex_;
  std::string line_;     // the last whole line that was not empty
  std::string partial_;  // what came after the last line feed
};

class SpawnedChild final : public Child {
 public:
  explicit SpawnedChild(pid_t pid, std::shared_ptr<ErrorTail> tail = nullptr) : pid_(pid), tail_(std::move(tail)) {}
  ~SpawnedChild() override { running(); }

  bool running() override {
    if (ended_) {
      return false;
    }
    int raw = 0;
    const pid_t got = ::waitpid(pid_, &raw, WNOHANG);
    if (got == pid_ || (got < 0 && errno == ECHILD)) {
      ended_ = true;
    }
    return !ended_;
  }

  void interrupt() override {
    if (running()) {
      ::kill(pid_, SIGINT);
    }
  }

  std::string lastErrorLine() override { return tail_ ? tail_->last() : std::string(); }

 private:
  pid_t pid_;
  bool ended_ = false;
  std::shared_ptr<ErrorTail> tail_;
};

class SystemProcesses final : public Processes {
 public:
  Finished run(const Command& command) override {
    const std::string path = resolved(command.program);
    Pipe out;
    Pipe err;
    openPipe(out, command.program);
    // Merged, both streams are one pipe, which keeps the order of the writes.
    if (!command.mergeErrors) {
      openPipe(err, command.program);
    }
    FileActions actions;
    ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(actions.get(), out.write.get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(actions.get(), command.mergeErrors ? out.write.get() : err.write.get(),
                                       STDERR_FILENO);
    // A group of its own, so a time-out ends whatever the program started too.
    Attributes attributes;
    ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETPGROUP);
    ::posix_spawnattr_setpgroup(attributes.get(), 0);
    Spawned spawned(command, path);
    pid_t pid = 0;
    const int error =
        ::posix_spawn(&pid, path.c_str(), actions.get(), attributes.get(), spawned.argv.data(), spawned.envp.data());
    if (error != 0) {
      throw cannotRun(command.program, error);
    }
    out.write.reset();
    err.write.reset();
    return collect(pid, out.read.get(), err.read.get(), command);
  }

  std::unique_ptr<Child> start(const Command& command) override {
    const std::string path = resolved(command.program);
    Spawned spawned(command, path);
    Pipe err;
    if (command.keepsLastError) {
      openPipe(err, command.program);
    }
    pid_t pid = 0;
    if (command.endsWithCaller) {
      pid = forkTied(command.program, path, spawned, err.write.get());
    } else {
      FileActions actions;
      if (command.keepsLastError) {
        ::posix_spawn_file_actions_adddup2(actions.get(), err.write.get(), STDERR_FILENO);
      }
      const int error =
          ::posix_spawn(&pid, path.c_str(), actions.get(), nullptr, spawned.argv.data(), spawned.envp.data());
      if (error != 0) {
        throw cannotRun(command.program, error);
      }
    }
    err.write.reset();
    return std::make_unique<SpawnedChild>(pid,
                                          command.keepsLastError ? ErrorTail::follow(err.read.release()) : nullptr);
  }

 private:
  // forkTied starts the program with a parent-death signal, which only code
  // running in the child between fork and exec can ask for. The child calls
  // nothing but what is safe after a fork in a threaded process; an exec that
  // fails sends its errno back through a pipe that the exec closes.
  static pid_t forkTied(const std::string& program, const std::string& path, Spawned& spawned, int errorsTo) {
    Pipe failed;
    openPipe(failed, program);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
      throw cannotRun(program, errno);
    }
    if (pid == 0) {
      // The caller's way with SIGTERM is not the program's: a handler it set
      // would catch the parent-death signal before the exec and let the
      // program start orphaned anyway, and a mask it blocked with would
      // outlive the exec and hold the signal back for good.
      struct sigaction plain {};
      plain.sa_handler = SIG_DFL;
      sigemptyset(&plain.sa_mask);
      ::sigaction(SIGTERM, &plain, nullptr);
      sigset_t term;
      sigemptyset(&term);
      sigaddset(&term, SIGTERM);
      ::pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      // The caller may have ended before the request was made: then no
      // signal comes, and the program must not start at all.
      if (::getppid() != parent) {
        ::_exit(127);
      }
      if (errorsTo >= 0) {
        ::dup2(errorsTo, STDERR_FILENO);
      }
      ::execve(path.c_str(), spawned.argv.data(), spawned.envp.data());
      const int error = errno;
      [[maybe_unused]] const auto written = ::write(failed.write.get(), &error, sizeof error);
      ::_exit(127);
    }
    failed.write.reset();
    int error = 0;
    ssize_t got = 0;
    do {
      got = ::read(failed.read.get(), &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof error)) {
      int raw = 0;
      ::waitpid(pid, &raw, 0);
      throw cannotRun(program, error);
    }
    return pid;
  }

  static Finished collect(pid_t pid, int outFd, int errFd, const Command& command) {
    using Clock = std::chrono::steady_clock;
    const bool timed = command.timeout.count() > 0;
    const auto deadline = Clock::now() + command.timeout;
    Finished finished;
    bool outOpen = true;
    bool errOpen = errFd >= 0;
    bool exited = false;
    int raw = 0;
    while (true) {
      if (!exited) {
        const pid_t got = ::waitpid(pid, &raw, WNOHANG);
        exited = got == pid;
      }
      // Once the program has ended, what it left in the pipes is read, but a
      // descendant still holding them open is not waited for.
      if (exited && !(outOpen || errOpen)) {
        break;
      }
      int slice = 100;
      if (timed) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 && !exited) {
          ::kill(-pid, SIGKILL);
          ::waitpid(pid, &raw, 0);
          finished.timedOut = true;
          finished.status = -1;
          return finished;
        }
        slice = static_cast<int>(std::min<long long>(slice, std::max<long long>(left, 1)));
      }
      std::array<pollfd, 2> fds{pollfd{outOpen ? outFd : -1, POLLIN, 0}, pollfd{errOpen ? errFd : -1, POLLIN, 0}};
      const int ready = ::poll(fds.data(), fds.size(), exited ? 0 : slice);
      if (ready < 0 && errno != EINTR) {
        break;
      }
      if (ready <= 0 && exited) {
        break;
      }
      if (outOpen && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        outOpen = drain(outFd, finished.out, command.outputLimit);
      }
      if (errOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        errOpen = drain(errFd, finished.err, command.outputLimit);
      }
    }
    if (!exited) {
      ::waitpid(pid, &raw, 0);
    }
    finished.status = exitStatus(raw);
    return finished;
  }
};

}  // namespace

Processes& Processes::system() {
  static SystemProcesses processes;
  return processes;
}

std::optional<std::string> Processes::find(const std::string& name, const std::string& path) {
  if (name.empty()) {
    return std::nullopt;
  }
  if (name.find('/') != std::string::npos) {
    if (name.front() != '/' || !isExecutableFile(name)) {
      return std::nullopt;
    }
    return name;
  }
  std::size_t begin = 0;
  while (begin <= path.size()) {
    auto end = path.find(':', begin);
    if (end == std::string::npos) {
      end = path.size();
    }
    const std::string entry = path.substr(begin, end - begin);
    if (!entry.empty() && entry.front() == '/') {
      std::string candidate = entry;
      if (candidate.back() != '/') {
        candidate += '/';
      }
      candidate += name;
      if (isExecutableFile(candidate)) {
        return candidate;
      }
    }
    begin = end + 1;
  }
  return std::nullopt;
}

}  // namespace vellacort::platform
