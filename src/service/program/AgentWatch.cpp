#include "service/program/AgentWatch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "platform/ThreadName.hpp"

namespace vellacort::service {

sigset_t AgentWatch::block() {
  sigset_t leaving;
  sigemptyset(&leaving);
  for (const int each : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal ignored when the program started (nohup, trap '' HUP) stays
    // ignored: blocked, it would be kept for the signalfd rather than
    // dropped, and end the bridge after all.
    struct sigaction was {};
    if (::sigaction(each, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) {
      continue;
    }
    sigaddset(&leaving, each);
  }
  ::pthread_sigmask(SIG_BLOCK, &leaving, nullptr);
  return leaving;
}

AgentWatch::AgentWatch(const sigset_t& leaving, int output)
    : leaving_(leaving),
      output_(output),
      signals_(::signalfd(-1, &leaving, SFD_CLOEXEC)),
      wakeup_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (signals_ < 0) {
    // Nothing could take them: they end the process as they always do,
    // rather than be held back for good.
    ::pthread_sigmask(SIG_UNBLOCK, &leaving_, nullptr);
  }
}

AgentWatch::~AgentWatch() {
  stop();
  if (signals_ >= 0) {
    ::close(signals_);
  }
  if (wakeup_ >= 0) {
    ::close(wakeup_);
  }
}

void AgentWatch::start(MCPBridge& bridge, std::chrono::milliseconds grace) {
  thread_ = std::thread([this, &bridge, grace] { watch(bridge, grace); });
  platform::ThreadName::set(thread_, "vc.mcp.watch");
}

void AgentWatch::outputGone() {
  gone_ = true;
  wake();
}

void AgentWatch::stop() {
  stopping_ = true;
  wake();
  if (thread_.joinable()) {
    thread_.join();
  }
}

void AgentWatch::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wakeup_, &one, sizeof one);
}

void AgentWatch::watch(MCPBridge& bridge, std::chrono::milliseconds grace) {
  for (;;) {
    // The output is asked for no event: only its hang-up or error shows.
    pollfd watched[3] = {{signals_, POLLIN, 0}, {output_, 0, 0}, {wakeup_, POLLIN, 0}};
    // Without a wake-up descriptor, stop is seen by looking again soon.
    const int ready = ::poll(watched, 3, wakeup_ < 0 ? 100 : -1);
    if (ready < 0) {
      if (errno != EINTR) {
        // A wait that failed (short of memory) is tried again shortly:
        // giving up would leave the three signals blocked in every thread.
        ::poll(nullptr, 0, 100);
      }
      if (stopping_) {
        return;
      }
      continue;
    }
    // A signal counts before anything else, the end of input included.
    if (watched[0].revents & POLLIN) {
      signalfd_siginfo info{};
      if (::read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        end(bridge, grace, static_cast<int>(info.ssi_signo));
      }
    }
    if ((watched[1].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 || gone_) {
      end(bridge, grace, 0);
    }
    if (stopping_) {
      return;
    }
    std::uint64_t woken = 0;
    [[maybe_unused]] const ssize_t drained = ::read(wakeup_, &woken, sizeof woken);
  }
}

void AgentWatch::end(MCPBridge& bridge, std::chrono::milliseconds grace, int signal) {
  // The withdrawals go out first. They wait on the service alone, never on
  // the agent's output, which may be full with nobody reading it. The
  // signals stay blocked meanwhile, so a second one cannot end the process
  // with a request still approvable on the phone; but a service that does
  // not answer is waited for a few seconds only, as whoever sent the
  // signal means the process to end.
  bridge.close();
  bridge.settle(kWithdrawals);
  // Then the calls get `grace` to end and write what they can, for a client
  // that reads on; a second signal cuts that short, as its sender has
  // waited long enough.
  int dying = signal;
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (!bridge.ended(kLook) && std::chrono::steady_clock::now() < deadline) {
    pollfd another{signals_, POLLIN, 0};
    if (signals_ >= 0 && ::poll(&another, 1, 0) > 0) {
      signalfd_siginfo info{};
      if (dying == 0 && ::read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        dying = static_cast<int>(info.ssi_signo);
      }
      break;
    }
  }
  if (dying != 0) {
    // The parent sees the death it caused, as with any program.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    ::sigaction(dying, &plain, nullptr);
    ::pthread_sigmask(SIG_UNBLOCK, &leaving_, nullptr);
    ::raise(dying);
  }
  std::_Exit(dying == 0 ? 0 : 128 + dying);
}

}  // namespace vellacort::service
