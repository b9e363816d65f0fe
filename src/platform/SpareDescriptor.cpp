/*
 * Holds a descriptor on /dev/null that `lend` gives up while a callback runs.
 */
#include "platform/SpareDescriptor.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace vellacort::platform {

namespace {

int openSpare() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

}  // namespace

SpareDescriptor::SpareDescriptor() : fd_(openSpare()) {}

SpareDescriptor::~SpareDescriptor() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

void SpareDescriptor::lend(const std::function<void()>& use) {
  // Held while `use` runs, so `use` must not call `lend` or `held` on this object.
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  try {
    use();
  } catch (...) {
    fd_ = openSpare();
    throw;
  }
  fd_ = openSpare();
}

bool SpareDescriptor::held() const {
  std::lock_guard lock(mutex_);
  return fd_ >= 0;
}

}  // namespace vellacort::platform
