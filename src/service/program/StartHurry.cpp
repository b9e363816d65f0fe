#include "service/program/StartHurry.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "platform/ThreadName.hpp"

namespace vellacort::service {

StartHurry::StartHurry(const sigset_t& stopping, Runtime& runtime) {
  signals_ = ::signalfd(-1, &stopping, SFD_CLOEXEC | SFD_NONBLOCK);
  over_ = ::eventfd(0, EFD_CLOEXEC);
  if (signals_ < 0 || over_ < 0) {
    return;
  }
  try {
    watch_ = std::thread([signals = signals_, over = over_, &runtime] {
      // A signal sent to the process stays pending for whichever thread
      // takes it: polled here, it is left for the stop.
      pollfd watched[2] = {{signals, POLLIN, 0}, {over, POLLIN, 0}};
      while (::poll(watched, 2, -1) < 0 && errno == EINTR) {
      }
      if ((watched[0].revents & POLLIN) != 0) {
        runtime.hurry();
      }
    });
    platform::ThreadName::set(watch_, "vc.starthurry");
  } catch (const std::system_error&) {
    // The start is not hurried.
  }
}

StartHurry::~StartHurry() {
  if (watch_.joinable()) {
    const std::uint64_t one = 1;
    (void)!::write(over_, &one, sizeof one);
    watch_.join();
  }
  for (const int fd : {signals_, over_}) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
}

}  // namespace vellacort::service
