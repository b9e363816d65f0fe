#include "UnservedDisplay.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace vellacort::app {

UnservedDisplay::UnservedDisplay() {
  // Far from where the live tests' servers start, though the lock is what
  // keeps them off.
  int number = 1200 + static_cast<int>(::getpid() % 400);
  for (int tries = 0; tries < 200; ++tries, ++number) {
    const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
    std::error_code error;
    if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number), error) ||
        std::filesystem::exists(lock, error)) {
      continue;
    }
    const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
    if (fd < 0) {
      continue;
    }
    // The form an X server writes: its process id in ten columns.
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
    const bool written = ::write(fd, text, static_cast<std::size_t>(length)) == length;
    ::close(fd);
    // A socket that came up between the look and the claim belongs to a
    // server that took the number first.
    if (!written || std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number), error)) {
      ::unlink(lock.c_str());
      continue;
    }
    name_ = ":" + std::to_string(number);
    lock_ = lock;
    return;
  }
}

UnservedDisplay::~UnservedDisplay() {
  if (!lock_.empty()) {
    ::unlink(lock_.c_str());
  }
}

}  // namespace vellacort::app
