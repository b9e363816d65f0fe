#include "platform/ChildKeeper.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/ThreadName.hpp"

namespace vellacort::platform::ChildKeeper {
namespace {

// The keeper's end of the link once it has put its descriptors in order.
constexpr int kLink = 3;

// Children is a table of process descriptors, -1 where free.
using Children = std::array<int, kMostChildren>;

// Program is the program's side: its end of the link to the keeper now
// running (-1 while none runs), and a descriptor of each tied child it
// handed over, so a new keeper can be given them again. One lock guards
// both; it is held while a keeper is started anew, never while one waits.
struct Program {
  std::mutex mutex;
  int link = -1;
  Children kept{};
  bool runsAfresh = false;
  bool watching = false;
};

Program& program() {
  static Program* const shared = [] {
    auto* made = new Program();
    made->kept.fill(-1);
    return made;
  }();
  return *shared;
}

int pidfdOf(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

void signalTo(int pidfd, int signal) { ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0); }

long nowMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

// received takes one message from the program: 1 with the descriptor it
// carried in `fd` (-1 for none), 0 once the program has ended, -1 on an
// error to look past.
int received(int& fd) {
  char byte = 0;
  iovec part{&byte, 1};
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> space{};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = space.data();
  message.msg_controllen = space.size();
  const ssize_t got = ::recvmsg(kLink, &message, MSG_CMSG_CLOEXEC);
  if (got <= 0) {
    return got == 0 ? 0 : -1;
  }
  fd = -1;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS &&
        header->cmsg_len == CMSG_LEN(sizeof(int))) {
      std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
    }
  }
  return 1;
}

// watch polls the link (when `link`) and every child for up to `waitMs`
// (-1 for ever), closing the slots of the children that have ended, and
// gives the link's events (none when it was not ready).
short watch(Children& children, bool link, int waitMs) {
  std::array<pollfd, kMostChildren + 1> fds{};
  fds[0] = {link ? kLink : -1, POLLIN, 0};
  for (std::size_t i = 0; i < children.size(); ++i) {
    fds[i + 1] = {children[i], POLLIN, 0};
  }
  if (::poll(fds.data(), fds.size(), waitMs) <= 0) {
    return 0;
  }
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (children[i] >= 0 && fds[i + 1].revents != 0) {
      ::close(children[i]);
      children[i] = -1;
    }
  }
  return fds[0].revents;
}

bool anyLeft(const Children& children) {
  for (const int child : children) {
    if (child >= 0) {
      return true;
    }
  }
  return false;
}

// keepUntilEnd is the keeper's work on its link at kLink, with its descriptors in
// order: it holds what it is handed until the program ends, then ends
// every child still there. It calls nothing but system calls.
[[noreturn]] void keepUntilEnd() {
  ::prctl(PR_SET_NAME, "vellacort-keep", 0, 0, 0);
  Children children;
  children.fill(-1);
  while (true) {
    if (watch(children, true, -1) == 0) {
      continue;
    }
    int fd = -1;
    const int got = received(fd);
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
      break;
    }
    if (got < 0 || fd < 0) {
      continue;
    }
    std::size_t slot = 0;
    while (slot < children.size() && children[slot] >= 0) {
      ++slot;
    }
    if (slot < children.size()) {
      children[slot] = fd;
    } else {
      ::close(fd);
    }
  }
  // The program has ended.
  for (const int child : children) {
    if (child >= 0) {
      signalTo(child, SIGCONT);
      signalTo(child, SIGTERM);
    }
  }
  const long deadline = nowMs() + kGrace.count();
  for (long left = kGrace.count(); anyLeft(children) && left > 0; left = deadline - nowMs()) {
    watch(children, false, static_cast<int>(left));
  }
  for (const int child : children) {
    if (child >= 0) {
      signalTo(child, SIGKILL);
    }
  }
  ::_exit(0);
}

// keeper is the keeper's whole life, from just after its fork; it calls
// nothing but system calls, as a fork of a process with threads may.
// With `runsAfresh` the program's own file is run afresh as the keeper, so
// it holds none of what the program had grown to; where that fails, this
// copy keeps.
[[noreturn]] void keeper(int link, bool runsAfresh) {
  // A session of its own: no terminal's stop, interrupt or hang-up, and no
  // stop sent to the program's group, reaches it.
  ::setsid();
  const int nothing = ::open("/dev/null", O_RDWR);
  for (int stream = 0; stream < 3 && nothing >= 0; ++stream) {
    ::dup2(nothing, stream);
  }
  // The program's other descriptors (its sockets, its display) are not the
  // keeper's to hold open; the link stays open across the exec.
  ::dup2(link, kLink);
  if (::syscall(SYS_close_range, kLink + 1, ~0U, 0) != 0) {
    for (int fd = kLink + 1; fd < 4096; ++fd) {
      ::close(fd);
    }
  }
  if (runsAfresh) {
    char name[] = "vellacort-keep";
    char keeperSwitch[sizeof "--vellacort-keeper"] = "--vellacort-keeper";
    static_assert(std::string_view(kKeeperSwitch) == "--vellacort-keeper");
    char* arguments[] = {name, keeperSwitch, nullptr};
    char* environment[] = {nullptr};
    ::execve("/proc/self/exe", arguments, environment);
  }
  keepUntilEnd();
}

// startLocked starts a keeper with a new link and makes that link the
// program's; false when it could not. The program's lock is held.
bool startLocked(Program& own) {
  std::array<int, 2> ends{};
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends.data()) != 0) {
    return false;
  }
  // A first keeper copies the small program it is forked from; a later one
  // runs the program's file afresh when it may.
  const bool afresh = own.runsAfresh && own.link >= 0;
  // The keeper is the child of a child that ends at once, so the system,
  // not this program, is its parent and reaps it.
  const pid_t middle = ::fork();
  if (middle == 0) {
    if (::fork() == 0) {
      keeper(ends[1], afresh);
    }
    ::_exit(0);
  }
  ::close(ends[1]);
  if (middle < 0) {
    ::close(ends[0]);
    return false;
  }
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  if (own.link >= 0) {
    ::close(own.link);
  }
  own.link = ends[0];
  return true;
}

// handOver gives the keeper at `link` the child `pidfd` stands for.
void handOver(int link, int pidfd) {
  char byte = 0;
  iovec part{&byte, 1};
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> space{};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = space.data();
  message.msg_controllen = space.size();
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &pidfd, sizeof pidfd);
  // A keeper that has gone (killed) leaves the child to the next keeper.
  ::sendmsg(link, &message, MSG_NOSIGNAL);
}

// watchKeeper waits, on a thread of the program's own, for the keeper's end
// of the link to close while the program runs, then starts a new keeper and
// hands it every tied child still there.
void watchKeeper() {
  ThreadName::set("vc.keep");
  Program& own = program();
  while (true) {
    int link = -1;
    {
      const std::lock_guard lock(own.mutex);
      link = own.link;
    }
    // The keeper never writes: the link turns ready only as it closes.
    pollfd ready{link, POLLIN | POLLRDHUP, 0};
    if (::poll(&ready, 1, -1) <= 0) {
      continue;
    }
    const std::lock_guard lock(own.mutex);
    if (own.link != link) {
      continue;
    }
    if (!startLocked(own)) {
      // No keeper can be had now; the children keep their parent-death
      // signal, and the next look tries again.
      ::close(own.link);
      own.link = -1;
      return;
    }
    watch(own.kept, false, 0);  // forgets the children that have ended
    for (const int child : own.kept) {
      if (child >= 0) {
        handOver(own.link, child);
      }
    }
  }
}

}  // namespace

bool start(bool runsAfresh) {
  Program& own = program();
  const std::lock_guard lock(own.mutex);
  if (own.link >= 0) {
    return true;
  }
  if (!startLocked(own)) {
    return false;
  }
  own.runsAfresh = runsAfresh;
  if (!own.watching) {
    try {
      std::thread(watchKeeper).detach();
      own.watching = true;
    } catch (const std::system_error&) {
      // The first keeper keeps; one killed is not replaced.
    }
  }
  return true;
}

void runIfAsked(int argc, char** argv) {
  if (argc != 2 || std::string_view(argv[1]) != kKeeperSwitch) {
    return;
  }
  int type = 0;
  socklen_t size = sizeof type;
  if (::getsockopt(kLink, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_SEQPACKET) {
    ::_exit(2);
  }
  keepUntilEnd();
}

void keep(pid_t pid) {
  Program& own = program();
  const int pidfd = pidfdOf(pid);
  if (pidfd < 0) {
    return;
  }
  const std::lock_guard lock(own.mutex);
  if (own.link < 0) {
    ::close(pidfd);
    return;
  }
  handOver(own.link, pidfd);
  // Kept for a keeper started anew; when the table is full of children
  // that still run, this one has the keeper now running alone.
  watch(own.kept, false, 0);  // forgets the children that have ended
  for (int& child : own.kept) {
    if (child < 0) {
      child = pidfd;
      return;
    }
  }
  ::close(pidfd);
}

}  // namespace vellacort::platform::ChildKeeper
