#include "platform/DirCloudPushes.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/DirCloudLayout.hpp"
#include "platform/ThreadName.hpp"

namespace vellacort::platform {
namespace {

constexpr const char* kThreadName = "vc.cloudpush";

[[noreturn]] void failWatch(const std::filesystem::path& root, int err) {
  throw CloudDatabaseError(
      CloudDatabaseCode::internalError,
      "the cloud directory " + root.string() + " could not be watched: " + std::generic_category().message(err));
}

}  // namespace

DirCloudPushes::DirCloudPushes(const DirCloudStore& database, Listener listener, Touched touched)
    : database_(database.apart()), listener_(std::move(listener)), touched_(std::move(touched)) {
  watchFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watchFd_ < 0) {
    failWatch(database_.root(), errno);
  }
  stopFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stopFd_ < 0 || ::inotify_add_watch(watchFd_, database_.root().c_str(),
                                         IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR) < 0) {
    const int err = errno;
    ::close(watchFd_);
    if (stopFd_ >= 0) {
      ::close(stopFd_);
    }
    failWatch(database_.root(), err);
  }
  try {
    // Read after the watch exists, so no write falls between the two.
    cursor_ = database_.watchFrom();
    thread_ = std::thread([this] { run(); });
  } catch (...) {
    ::close(watchFd_);
    ::close(stopFd_);
    throw;
  }
}

DirCloudPushes::~DirCloudPushes() {
  const std::uint64_t one = 1;
  while (::write(stopFd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
  thread_.join();
  ::close(watchFd_);
  ::close(stopFd_);
}

void DirCloudPushes::run() {
  ThreadName::set(kThreadName);
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    pollfd fds[2] = {{watchFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    if (fds[1].revents != 0) {
      return;
    }
    bool counterMoved = false;
    bool subscriptionsTouched = false;
    for (;;) {
      const ssize_t got = ::read(watchFd_, buffer, sizeof buffer);
      if (got <= 0) {
        break;
      }
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // Every write renames a new counter file into place, so watching for
        // that one name sees every put and deletion, from this machine or a
        // sync tool. An overflowed queue lost events: look anyway, the cursor
        // knows what is new.
        const bool overflowed = (event->mask & IN_Q_OVERFLOW) != 0;
        const std::string_view name = event->len > 0 ? std::string_view(event->name) : std::string_view();
        if (overflowed || (name == DirCloudLayout::kSeqFile && (event->mask & (IN_MOVED_TO | IN_CLOSE_WRITE)) != 0)) {
          counterMoved = true;
        }
        if (overflowed || name == DirCloudLayout::kSubscriptionsFile) {
          subscriptionsTouched = true;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    if (counterMoved) {
      deliver();
    }
    if (subscriptionsTouched && touched_) {
      try {
        touched_();
      } catch (...) {
        // The listener's failure is its own.
      }
    }
  }
}

void DirCloudPushes::deliver() {
  try {
    auto [pushes, next] = database_.pushesAfter(cursor_);
    cursor_ = next;
    for (const auto& push : pushes) {
      try {
        listener_(push);
      } catch (...) {
        // A listener's failure is its own; the next push still comes.
      }
    }
  } catch (...) {
    // The directory could not be read this time; the next write looks again
    // from the same cursor.
  }
}

}  // namespace vellacort::platform
