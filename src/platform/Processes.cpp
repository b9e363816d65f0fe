#include "platform/Processes.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/ChildKeeper.hpp"
#include "platform/FolderLock.hpp"
#include "platform/UnixSocket.hpp"

extern char** environ;

namespace vellacort::platform {

Child::~Child() = default;
Processes::~Processes() = default;

bool Child::letGo() { return false; }

void Child::end(std::chrono::milliseconds grace) {
  using Clock = std::chrono::steady_clock;
  const auto endedWithin = [this](std::chrono::milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    while (running() && !letGo()) {
      if (Clock::now() >= deadline) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  };
  if (!running() || letGo()) {
    return;
  }
  interrupt();
  if (!endedWithin(grace)) {
    kill();
    endedWithin(kKillWait);
  }
}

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
  void adopt(int fd) {
    reset();
    fd_ = fd;
  }
  // release gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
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

// ErrorTail reads a child's standard error on a thread of its own, passes
// every byte on to this process's standard error and keeps the last
// Child::kErrorTail of them. Reading never stops while the child writes, so
// the child never blocks on a full pipe.
class ErrorTail {
 public:
  // ErrorTail takes `fd`, the pipe's reading end.
  explicit ErrorTail(int fd) : fd_(fd) {
    std::array<int, 2> wake{};
    if (::pipe2(wake.data(), O_CLOEXEC) == 0) {
      wakeRead_.adopt(wake[0]);
      wakeWrite_.adopt(wake[1]);
    }
    reader_ = std::thread([this] { read(); });
  }
  ~ErrorTail() {
    [[maybe_unused]] const auto written = ::write(wakeWrite_.get(), "x", 1);
    reader_.join();
  }
  ErrorTail(const ErrorTail&) = delete;
  ErrorTail& operator=(const ErrorTail&) = delete;

  // settled gives the kept bytes once the pipe has closed or `wait` has
  // passed: a descendant still holding the pipe is not waited on.
  std::string settled(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    closed_.wait_for(lock, wait, [this] { return done_; });
    return kept_;
  }

 private:
  void read() {
    std::array<char, 4096> buffer{};
    while (true) {
      std::array<pollfd, 2> fds{pollfd{fd_.get(), POLLIN, 0}, pollfd{wakeRead_.get(), POLLIN, 0}};
      const int ready = ::poll(fds.data(), fds.size(), -1);
      if (ready < 0 && errno == EINTR) {
        continue;
      }
      if (ready < 0 || fds[1].revents != 0) {
        break;
      }
      const ssize_t got = ::read(fd_.get(), buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got <= 0) {
        break;
      }
      const std::string_view piece(buffer.data(), static_cast<std::size_t>(got));
      for (std::size_t at = 0; at < piece.size();) {
        const ssize_t out = ::write(STDERR_FILENO, piece.data() + at, piece.size() - at);
        if (out <= 0) {
          break;
        }
        at += static_cast<std::size_t>(out);
      }
      std::lock_guard lock(mutex_);
      kept_.append(piece);
      if (kept_.size() > Child::kErrorTail) {
        kept_.erase(0, kept_.size() - Child::kErrorTail);
      }
    }
    std::lock_guard lock(mutex_);
    done_ = true;
    closed_.notify_all();
  }

  Descriptor fd_;
  Descriptor wakeRead_;
  Descriptor wakeWrite_;
  std::mutex mutex_;
  std::condition_variable closed_;
  std::string kept_;
  bool done_ = false;
  std::thread reader_;
};

// kMostListed bounds the lines read of one of the system's lists.
constexpr std::size_t kMostListed = 100000;

// eachListeningLocal gives `each` the inode ("socket:[n]") and the path it
// is bound at (empty for none) of every listening local socket that
// `list` (a /proc net folder's "unix" list) names.
void eachListeningLocal(const std::string& list,
                        const std::function<void(const std::string& inode, const std::string& bound)>& each) {
  // __SO_ACCEPTCON in the list's flags marks a listening socket.
  constexpr unsigned long kAccepting = 0x10000;
  std::ifstream listed(list);
  std::string line;
  std::getline(listed, line);  // the heading
  for (std::size_t lines = 0; lines < kMostListed && std::getline(listed, line); ++lines) {
    std::istringstream fields(line);
    std::string slot;
    std::string references;
    std::string protocol;
    std::string flags;
    std::string type;
    std::string state;
    std::string inode;
    std::string bound;
    if (fields >> slot >> references >> protocol >> flags >> type >> state >> inode &&
        (std::strtoul(flags.c_str(), nullptr, 16) & kAccepting) != 0) {
      fields >> bound;
      each("socket:[" + inode + "]", bound);
    }
  }
}

// listeningSockets adds the inodes ("socket:[n]") of the listening local,
// TCP and TCP over IPv6 sockets that `net` (a process's /proc net folder)
// lists to `out`.
void listeningSockets(const std::string& net, std::set<std::string>& out) {
  eachListeningLocal(net + "/unix", [&](const std::string& inode, const std::string&) { out.insert(inode); });
  // State 0A in the TCP lists marks a listening socket.
  std::string line;
  for (const char* list : {"/tcp", "/tcp6"}) {
    std::ifstream tcp(net + list);
    std::getline(tcp, line);
    for (std::size_t lines = 0; lines < kMostListed && std::getline(tcp, line); ++lines) {
      std::istringstream fields(line);
      std::array<std::string, 10> field;
      bool read = true;
      for (auto& each : field) {
        read = read && static_cast<bool>(fields >> each);
      }
      if (read && field[3] == "0A") {
        out.insert("socket:[" + field[9] + "]");
      }
    }
  }
}

// lingers tells whether process `pid` has ended as far as it can, as
// Child::letGo says: its main thread is a zombie, and no descriptor its
// threads left hold is a listening socket. What the main thread had is
// gone with it, so the threads left are asked.
bool lingers(pid_t pid) {
  const std::string base = "/proc/" + std::to_string(pid);
  std::string stat;
  std::getline(std::ifstream(base + "/stat"), stat);
  const auto close = stat.rfind(')');
  if (close == std::string::npos || stat.size() < close + 3 || stat[close + 2] != 'Z') {
    return false;
  }
  std::error_code error;
  bool asked = false;
  for (const auto& task : std::filesystem::directory_iterator(base + "/task", error)) {
    if (task.path().filename() == std::to_string(pid)) {
      continue;
    }
    std::set<std::string> listening;
    listeningSockets(task.path().string() + "/net", listening);
    std::error_code unread;
    std::size_t looked = 0;
    for (const auto& fd : std::filesystem::directory_iterator(task.path() / "fd", unread)) {
      if (++looked > kMostListed) {
        return false;
      }
      std::error_code unlinked;
      if (listening.contains(std::filesystem::read_symlink(fd.path(), unlinked).string())) {
        return false;
      }
    }
    if (unread) {
      return false;
    }
    asked = true;
    break;  // the threads share their descriptors: one answers for all
  }
  return asked && !error;
}

class SpawnedChild final : public Child {
 public:
  // kLastWordsWait bounds the wait, once the program has ended, for the
  // last of what it wrote on standard error.
  static constexpr std::chrono::milliseconds kLastWordsWait{500};
  // kLingerProof is how long a program must look let go before it is
  // taken as such.
  static constexpr std::chrono::milliseconds kLingerProof{500};

  // SpawnedChild owns `pid`, which leads its own group when `leads`, and the
  // reading end `errors` of its standard error's pipe (-1 for none).
  SpawnedChild(pid_t pid, bool leads, int errors)
      : pid_(pid), leads_(leads), tail_(errors >= 0 ? std::make_unique<ErrorTail>(errors) : nullptr) {}
  ~SpawnedChild() override { running(); }

  bool running() override {
    if (ending_) {
      return false;
    }
    int raw = 0;
    const pid_t got = ::waitpid(pid_, &raw, WNOHANG);
    if (got == pid_ || (got < 0 && errno == ECHILD)) {
      Ending ending;
      if (got == pid_ && WIFEXITED(raw)) {
        ending.status = WEXITSTATUS(raw);
      } else if (got == pid_ && WIFSIGNALED(raw)) {
        ending.signal = WTERMSIG(raw);
      }
      if (tail_) {
        ending.errors = tail_->settled(kLastWordsWait);
      }
      ending_ = std::move(ending);
    }
    return !ending_;
  }

  void interrupt() override {
    if (running()) {
      send(SIGINT);
      send(SIGCONT);
    }
  }

  void kill() override {
    if (running()) {
      send(SIGKILL);
    }
  }

  std::optional<Ending> ending() const override { return ending_; }

  // A program ending as usual passes through the same look for a moment
  // (its main thread gone first, the others being torn down): only one
  // that looks so for kLingerProof has let go.
  bool letGo() override {
    if (!running() || !lingers(pid_)) {
      lingeringSince_.reset();
      return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!lingeringSince_) {
      lingeringSince_ = now;
    }
    return now - *lingeringSince_ >= kLingerProof;
  }

 private:
  void send(int signal) const {
    // The group takes it whole (what the program started too), unless the
    // program has left it.
    if (!leads_ || ::kill(-pid_, signal) != 0) {
      ::kill(pid_, signal);
    }
  }

  pid_t pid_;
  bool leads_;
  std::unique_ptr<ErrorTail> tail_;
  std::optional<Ending> ending_;
  std::optional<std::chrono::steady_clock::time_point> lingeringSince_;
};

// Watched is a process the caller did not start, held by a process
// descriptor, so no signal can reach another process that took its id.
// It may still be the caller's child (a shell started it, then became the
// caller): once it has ended it is reaped then, through its descriptor, so
// that no other child's ending is taken, and no zombie of it is left.
// kByDescriptor is waitid's P_PIDFD, which not every C library names.
constexpr int kByDescriptor = 3;

class Watched final : public Child {
 public:
  explicit Watched(int pidfd) : pidfd_(pidfd) {}

  bool running() override {
    if (!ended_) {
      pollfd fd{pidfd_.get(), POLLIN, 0};
      ended_ = ::poll(&fd, 1, 0) != 0;
      if (ended_) {
        // Not the caller's child: ECHILD, and nothing is taken.
        siginfo_t info{};
        ::waitid(static_cast<idtype_t>(kByDescriptor), static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOHANG);
      }
    }
    return !ended_;
  }
  void interrupt() override {
    if (running()) {
      send(SIGINT);
      send(SIGCONT);
    }
  }
  void kill() override {
    if (running()) {
      send(SIGKILL);
    }
  }
  std::optional<Ending> ending() const override { return ended_ ? std::optional<Ending>(Ending{}) : std::nullopt; }

 private:
  void send(int signal) const { ::syscall(SYS_pidfd_send_signal, pidfd_.get(), signal, nullptr, 0); }

  Descriptor pidfd_;
  bool ended_ = false;
};

// listeningInodes are the inodes of the listening local sockets bound at
// `path`, as the system lists them for the process `pid`: the list of its
// own network namespace, which need not be the caller's (a service started
// in a sandbox of its own), though its socket file is reached all the same.
std::set<std::string> listeningInodes(pid_t pid, const std::string& path) {
  std::set<std::string> inodes;
  eachListeningLocal("/proc/" + std::to_string(pid) + "/net/unix",
                     [&](const std::string& inode, const std::string& bound) {
                       if (bound == path) {
                         inodes.insert(inode);
                       }
                     });
  return inodes;
}

// holdsOne is true when the process `pid` has one of `sockets` open.
bool holdsOne(pid_t pid, const std::set<std::string>& sockets) {
  std::error_code error;
  const std::filesystem::path folder = "/proc/" + std::to_string(pid) + "/fd";
  for (std::filesystem::directory_iterator each(folder, error), done; !error && each != done; each.increment(error)) {
    std::error_code unreadable;
    const auto target = std::filesystem::read_symlink(each->path(), unreadable);
    if (!unreadable && sockets.contains(target.string())) {
      return true;
    }
  }
  return false;
}

// runs is true when the process `pid` runs the file `program` (an update
// may have replaced the file since, which the system marks " (deleted)").
bool runs(pid_t pid, const std::string& program) {
  std::error_code error;
  const std::string file = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
  const std::string wanted = std::filesystem::weakly_canonical(program, error).string();
  return !file.empty() && !wanted.empty() && (file == wanted || file == wanted + " (deleted)");
}

// ownedByCaller is true when the process `pid` is this user's.
bool ownedByCaller(pid_t pid) {
  struct stat info {};
  return ::stat(("/proc/" + std::to_string(pid)).c_str(), &info) == 0 && info.st_uid == ::getuid();
}

// commandName is the command name the kernel keeps for `pid`, or nothing.
// It keeps it in 16 bytes with its line feed; a few more are read so a
// longer one would show as cut, never run on.
std::string commandName(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::array<char, 32> name{};
  comm.read(name.data(), name.size());
  std::string said(name.data(), static_cast<std::size_t>(std::max<std::streamsize>(0, comm.gcount())));
  if (!said.empty() && said.back() == '\n') {
    said.pop_back();
  }
  return said;
}

// kMostProcesses bounds the processes looked through for a listener.
constexpr std::size_t kMostProcesses = 65536;

// listeningAt is the process of this user's that holds a listening socket
// bound at `path`, found by looking through every process's descriptors
// (each network namespace's list of sockets read once): for a listener
// whose queue is full, which no connect reaches to ask. Nothing when none
// does, or more than one does.
std::optional<pid_t> listeningAt(const std::string& path) {
  std::map<std::string, std::set<std::string>> byNetwork;
  std::optional<pid_t> found;
  std::error_code error;
  std::size_t looked = 0;
  for (std::filesystem::directory_iterator each("/proc", error), done;
       !error && each != done && looked < kMostProcesses; each.increment(error), ++looked) {
    const std::string name = each->path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    const auto pid = static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10));
    if (pid == ::getpid() || !ownedByCaller(pid)) {
      continue;
    }
    std::error_code unreadable;
    const std::string network = std::filesystem::read_symlink(each->path() / "ns" / "net", unreadable).string();
    if (unreadable) {
      continue;
    }
    auto listed = byNetwork.find(network);
    if (listed == byNetwork.end()) {
      listed = byNetwork.emplace(network, listeningInodes(pid, path)).first;
    }
    if (!listed->second.empty() && holdsOne(pid, listed->second)) {
      if (found) {
        return std::nullopt;  // shared: not one process's to name
      }
      found = pid;
    }
  }
  return found;
}

// peerOf is the process that listens at `path`, as the socket says: nothing
// when none answers the connect or it is another user's. A listener whose
// queue is full (one that stopped accepting long enough ago) answers no
// connect: it is found by what it holds instead.
std::optional<pid_t> peerOf(const std::string& path) {
  const auto address = UnixSocket::address(path);
  if (!address) {
    return std::nullopt;
  }
  Descriptor socket(UnixSocket::open());
  // A listener that has stopped accepting must not hold the caller: with a
  // full queue the connect fails at once instead of waiting.
  if (socket.get() < 0 || ::fcntl(socket.get(), F_SETFL, O_NONBLOCK) != 0) {
    return std::nullopt;
  }
  if (!UnixSocket::connect(socket.get(), *address)) {
    return errno == EAGAIN ? listeningAt(path) : std::nullopt;
  }
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.pid <= 0 ||
      peer.uid != ::getuid()) {
    return std::nullopt;
  }
  return peer.pid;
}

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
    Pipe errors;
    if (command.keepsErrors) {
      openPipe(errors, command.program);
    }
    pid_t pid = 0;
    if (command.endsWithCaller) {
      pid = forkTied(command.program, path, spawned, errors.write.get());
      ChildKeeper::keep(pid);
    } else {
      FileActions actions;
      if (command.keepsErrors) {
        ::posix_spawn_file_actions_adddup2(actions.get(), errors.write.get(), STDERR_FILENO);
      }
      const int error =
          ::posix_spawn(&pid, path.c_str(), actions.get(), nullptr, spawned.argv.data(), spawned.envp.data());
      if (error != 0) {
        throw cannotRun(command.program, error);
      }
    }
    errors.write.reset();
    // The child's tail owns the reading end from here.
    return std::make_unique<SpawnedChild>(pid, command.endsWithCaller, errors.read.release());
  }

 private:
  // forkTied starts the program with a parent-death signal, which only code
  // running in the child between fork and exec can ask for. The child calls
  // nothing but what is safe after a fork in a threaded process; an exec that
  // fails sends its errno back through a pipe that the exec closes.
  // `errors`, when not -1, becomes the program's standard error. The program
  // leads a group of its own, made on both sides of the fork so that no
  // signal to the group can come before it exists.
  static pid_t forkTied(const std::string& program, const std::string& path, Spawned& spawned, int errors) {
    Pipe failed;
    openPipe(failed, program);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
      throw cannotRun(program, errno);
    }
    if (pid == 0) {
      ::setpgid(0, 0);
      const int nothing = ::open("/dev/null", O_RDONLY);
      if (nothing >= 0 && nothing != STDIN_FILENO) {
        ::dup2(nothing, STDIN_FILENO);
        ::close(nothing);
      }
      if (errors >= 0) {
        ::dup2(errors, STDERR_FILENO);
      }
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
      ::execve(path.c_str(), spawned.argv.data(), spawned.envp.data());
      const int error = errno;
      [[maybe_unused]] const auto written = ::write(failed.write.get(), &error, sizeof error);
      ::_exit(127);
    }
    ::setpgid(pid, pid);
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

std::unique_ptr<Child> Processes::listener(const std::string& socketPath, const std::string& program) {
  const auto pid = peerOf(socketPath);
  if (!pid) {
    return nullptr;
  }
  // The descriptor is taken before the checks and the process must still
  // run after them, so what was checked is the process it holds, not one
  // that took its id meanwhile.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0));
  if (pidfd < 0) {
    return nullptr;
  }
  auto watched = std::make_unique<Watched>(pidfd);
  if (!runs(*pid, program) || !holdsOne(*pid, listeningInodes(*pid, socketPath)) || !watched->running()) {
    return nullptr;
  }
  return watched;
}

std::optional<Processes::Holder> Processes::holder(const std::string& socketPath) {
  const auto pid = peerOf(socketPath);
  if (!pid) {
    return std::nullopt;
  }
  return Holder{.pid = *pid, .name = commandName(*pid)};
}

std::optional<Processes::Locker> Processes::locker(const std::string& folder) {
  const auto pid = FolderLock::holder(folder);
  if (!pid || !ownedByCaller(*pid)) {
    return std::nullopt;
  }
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0));
  if (pidfd < 0) {
    return std::nullopt;
  }
  auto watched = std::make_unique<Watched>(pidfd);
  if (FolderLock::holder(folder) != pid || !watched->running()) {
    return std::nullopt;
  }
  return Locker{.holder = Holder{.pid = *pid, .name = commandName(*pid)}, .process = std::move(watched)};
}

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
