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

namespace vellacort::platform::ChildKeeper {
namespace {

// The program's end of the link to its keeper, -1 while none runs.
std::atomic<int> programEnd{-1};

// The keeper's end of the link once it has put its descriptors in order.
constexpr int kLink = 3;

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

// Children is the keeper's table of process descriptors, -1 where free.
using Children = std::array<int, kMostChildren>;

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

// keeper is the keeper's whole life, from just after its fork; it calls
// nothing but system calls, as a fork of a process with threads may.
[[noreturn]] void keeper(int link) {
  // A session of its own: no terminal's stop, interrupt or hang-up, and no
  // stop sent to the program's group, reaches it.
  ::setsid();
  ::prctl(PR_SET_NAME, "vellacort-keep", 0, 0, 0);
  const int nothing = ::open("/dev/null", O_RDWR);
  for (int stream = 0; stream < 3 && nothing >= 0; ++stream) {
    ::dup2(nothing, stream);
  }
  // The program's other descriptors (its sockets, its display) are not the
  // keeper's to hold open.
  ::dup2(link, kLink);
  if (::syscall(SYS_close_range, kLink + 1, ~0U, 0) != 0) {
    for (int fd = kLink + 1; fd < 4096; ++fd) {
      ::close(fd);
    }
  }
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

}  // namespace

bool start() {
  static std::mutex once;
  std::lock_guard lock(once);
  if (programEnd.load() >= 0) {
    return true;
  }
  std::array<int, 2> ends{};
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends.data()) != 0) {
    return false;
  }
  // The keeper is the child of a child that ends at once, so the system,
  // not this program, is its parent and reaps it.
  const pid_t middle = ::fork();
  if (middle == 0) {
    if (::fork() == 0) {
      keeper(ends[1]);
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
  programEnd.store(ends[0]);
  return true;
}

void keep(pid_t pid) {
  const int link = programEnd.load();
  if (link < 0) {
    return;
  }
  const int pidfd = pidfdOf(pid);
  if (pidfd < 0) {
    return;
  }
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
  // A keeper that has gone (killed) leaves the child its parent-death
  // signal alone.
  ::sendmsg(link, &message, MSG_NOSIGNAL);
  ::close(pidfd);
}

}  // namespace vellacort::platform::ChildKeeper
