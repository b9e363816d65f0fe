#include "platform/DirCloudPushes.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>

#include "platform/DirCloudFileSystem.hpp"
#include "platform/DirCloudFolder.hpp"
#include "platform/DirCloudLayout.hpp"
#include "platform/ThreadName.hpp"

namespace vellacort::platform {
namespace {

constexpr const char* kThreadName = "vc.cloudpush";
// kNowhere is where a watch of a folder not there starts: no number yet.
constexpr std::uint64_t kNowhere = std::numeric_limits<std::uint64_t>::max();
// What the folder's own watch hears: a write renames a new counter into
// place, the subscriptions' file comes and goes, and the folder itself
// may go away (moved, deleted, unmounted; IN_IGNORED comes with each, and
// when the system drops the watch for any other reason).
constexpr std::uint32_t kWatched =
    IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM | IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR;
constexpr std::uint32_t kFolderGone = IN_MOVE_SELF | IN_DELETE_SELF | IN_UNMOUNT | IN_IGNORED;
// What a records folder's watch hears: a record written in place (in
// pieces, by a sync program) or renamed in whole.
constexpr std::uint32_t kRecordsWatched = IN_MOVED_TO | IN_CLOSE_WRITE | IN_ONLYDIR | IN_DONT_FOLLOW;

}  // namespace

DirCloudPushes::DirCloudPushes(const DirCloudStore& database, Listener listener, Touched touched, Heard hearing,
                               std::shared_ptr<DirCloudDeadline> deadline)
    : database_(database.apart()),
      listener_(std::move(listener)),
      touched_(std::move(touched)),
      heard_(std::move(hearing)),
      deadline_(std::move(deadline)) {
  stopFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  checkFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stopFd_ < 0 || checkFd_ < 0) {
    const int error = errno;
    for (const int fd : {stopFd_, checkFd_}) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
    throw CloudDatabaseError(CloudDatabaseCode::internalError,
                             "the cloud folder's watch could not start: " + std::generic_category().message(error));
  }
  // The cursor is read after the watch exists, so no write falls between;
  // one read without a watch is caught up by the looks every kLookEvery.
  watch();
  deliver();
  heardIfWatched();
  try {
    thread_ = std::thread([this] { run(); });
  } catch (...) {
    unwatch(false);
    if (watchFd_ >= 0) {
      ::close(watchFd_);
    }
    ::close(stopFd_);
    ::close(checkFd_);
    throw CloudDatabaseError(CloudDatabaseCode::internalError, "the cloud folder's watch could not start");
  }
}

DirCloudPushes::~DirCloudPushes() {
  const std::uint64_t one = 1;
  while (::write(stopFd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
  thread_.join();
  if (watchFd_ >= 0) {
    ::close(watchFd_);
  }
  ::close(stopFd_);
  ::close(checkFd_);
}

void DirCloudPushes::checkFolder() {
  if (sameFolder()) {
    return;
  }
  const std::uint64_t one = 1;
  while (::write(checkFd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

template <class Look>
auto DirCloudPushes::look(Look look) const -> std::invoke_result_t<Look&> {
  if (deadline_) {
    return deadline_->run(std::move(look), DirCloudDeadline::Turn::yields);
  }
  return look();
}

DirCloudPushes::Looked DirCloudPushes::statOf(const std::filesystem::path& path, bool link) const {
  return look([path, link] {
    Looked out;
    out.result = link ? ::lstat(path.c_str(), &out.info) : ::stat(path.c_str(), &out.info);
    out.error = out.result == 0 ? 0 : errno;
    return out;
  });
}

std::pair<int, int> DirCloudPushes::watchOf(const std::filesystem::path& path, std::uint32_t mask) const {
  // The watch is added to the instance as it stands now; one the worker
  // adds after its caller gave up is on the same folder, and the next
  // watch of it gives the same number back.
  return look([fd = watchFd_, path, mask] {
    const int made = ::inotify_add_watch(fd, path.c_str(), mask);
    return std::pair{made, made < 0 ? errno : 0};
  });
}

std::optional<DirCloudPushes::Stamp> DirCloudPushes::counterStamp() const {
  try {
    const Looked found = statOf(database_.root() / DirCloudLayout::kSeqFile, true);
    if (found.result != 0) {
      return std::nullopt;
    }
    return Stamp::of(found.info);
  } catch (const CloudDatabaseError&) {
    return std::nullopt;  // not answering: the whole look says so
  }
}

void DirCloudPushes::watchedAs(std::optional<DirCloudFolder::Identity> identity) {
  const std::lock_guard lock(identityMutex_);
  identity_ = identity;
}

void DirCloudPushes::tell(const Hearing& hearing) {
  if (told_ == hearing) {
    return;
  }
  told_ = hearing;
  if (heard_) {
    try {
      heard_(hearing);
    } catch (...) {
      // The listener's failure is its own.
    }
  }
}

void DirCloudPushes::heardIfWatched() {
  if (watched_ >= 0) {
    tell({true, true, {}});
  }
}

void DirCloudPushes::touch() {
  if (touched_) {
    try {
      touched_();
    } catch (...) {
      // The listener's failure is its own.
    }
  }
}

bool DirCloudPushes::watch() {
  if (watched_ >= 0) {
    return false;
  }
  const std::string& root = database_.root().string();
  try {
    if (const Looked found = statOf(root); found.result != 0 && (found.error == ENOENT || found.error == ENOTDIR)) {
      tell({false, false, "the cloud folder " + root + DirCloudFolder::kNotThereTail});
      return false;
    }
  } catch (const CloudDatabaseError& error) {
    tell({false, false, error.what()});  // not answering: the road says so
    return false;
  }
  // On a file system whose changes are not heard a watch would stay
  // silent: none is made, and the folder is looked at.
  std::optional<std::string> why;
  try {
    why = look([root = database_.root(), typeOf = database_.options().fileSystem] {
      return DirCloudFileSystem::notHeard(root, typeOf);
    });
  } catch (const CloudDatabaseError& error) {
    tell({false, false, error.what()});
    return false;
  }
  if (why) {
    tell({false, true, std::move(*why)});
    return false;
  }
  if (watchFd_ < 0) {
    watchFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watchFd_ < 0) {
      tell({false, true, DirCloudFileSystem::whyNotWatched(errno, true)});
      return false;
    }
  }
  int made = -1;
  int error = 0;
  try {
    std::tie(made, error) = watchOf(root, kWatched);
  } catch (const CloudDatabaseError& failure) {
    tell({false, false, failure.what()});
    return false;
  }
  if (made < 0) {
    tell({false, error != ENOENT && error != ENOTDIR,
          error == ENOENT || error == ENOTDIR ? "the cloud folder " + root + DirCloudFolder::kNotThereTail
                                              : DirCloudFileSystem::whyNotWatched(error, false)});
    return false;
  }
  // The identity of what the watch is on: a folder put in its place
  // between the two looks is found different at the next check.
  Looked watchedNow;
  try {
    watchedNow = statOf(root);
  } catch (const CloudDatabaseError& failure) {
    ::inotify_rm_watch(watchFd_, made);
    tell({false, false, failure.what()});
    return false;
  }
  if (watchedNow.result != 0) {
    ::inotify_rm_watch(watchFd_, made);
    tell({false, false, "the cloud folder " + root + DirCloudFolder::kNotThereTail});
    return false;
  }
  watched_ = made;
  watchedAs(DirCloudFolder::Identity{watchedNow.info.st_dev, watchedNow.info.st_ino});
  return true;
}

void DirCloudPushes::unwatch(bool dropped) {
  for (const auto& [folder, records] : records_) {
    ::inotify_rm_watch(watchFd_, records.watch);
  }
  records_.clear();
  if (watched_ < 0) {
    return;
  }
  if (!dropped) {
    ::inotify_rm_watch(watchFd_, watched_);
  }
  watched_ = -1;
  watchedAs(std::nullopt);
}

void DirCloudPushes::follow(const std::vector<std::filesystem::path>& folders) {
  if (watched_ < 0) {
    return;  // looked at every kLookEvery anyway
  }
  // A folder no longer looked in, or another folder at its place (a zone
  // made afresh), is let go.
  for (auto it = records_.begin(); it != records_.end();) {
    bool same = std::find(folders.begin(), folders.end(), it->first) != folders.end();
    if (same) {
      const Looked found = statOf(it->first, true);
      same = found.result == 0 && found.info.st_dev == it->second.device && found.info.st_ino == it->second.inode;
    }
    if (!same) {
      ::inotify_rm_watch(watchFd_, it->second.watch);
      it = records_.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& folder : folders) {
    if (records_.count(folder) != 0) {
      continue;
    }
    const Looked found = statOf(folder, true);
    if (found.result != 0 || !S_ISDIR(found.info.st_mode)) {
      continue;
    }
    if (const int made = watchOf(folder, kRecordsWatched).first; made >= 0) {
      records_[folder] = {made, found.info.st_dev, found.info.st_ino};
    }
  }
}

bool DirCloudPushes::sameFolder() const {
  std::optional<DirCloudFolder::Identity> identity;
  {
    const std::lock_guard lock(identityMutex_);
    identity = identity_;
  }
  // Without a watch the thread looks every kLookEvery by itself.
  if (!identity) {
    return true;
  }
  try {
    return look([root = database_.root()] { return DirCloudFolder::identityOf(root); }) == identity;
  } catch (const CloudDatabaseError&) {
    return true;  // not answering: nothing is known to have changed, and the road's own looks say so
  }
}

void DirCloudPushes::run() {
  ThreadName::set(kThreadName);
  alignas(inotify_event) char buffer[4096];
  constexpr std::size_t kAgain = std::size(kLookAgain);
  againTaken_ = kAgain;
  // The constructor has just looked. Without a watch the next look is due
  // kLookEvery after the last one began, whatever wakes the thread
  // meanwhile: on a network drive every look costs the drive's time, and
  // the road's own looks wait their turn behind it.
  auto lookAt = std::chrono::steady_clock::now() + kLookEvery;
  auto wholeAt = lookAt;  // when an unheard folder is next looked at whole, moved or not
  for (;;) {
    // Every kLookEvery: with a watch, the folder's identity is checked
    // (no event tells of a bind mount taken away while its file system
    // stays mounted elsewhere); without one, the folder is looked at.
    const auto now = std::chrono::steady_clock::now();
    auto due = watched_ >= 0 ? now + kLookEvery : lookAt;
    if (watched_ >= 0 && againTaken_ < kAgain) {
      due = std::min(due, againAt_);
    }
    const auto wait =
        std::clamp(std::chrono::ceil<std::chrono::milliseconds>(due - now), std::chrono::milliseconds(0), kLookEvery);
    pollfd fds[3] = {{stopFd_, POLLIN, 0}, {checkFd_, POLLIN, 0}, {watchFd_, POLLIN, 0}};
    const int ready = ::poll(fds, watchFd_ >= 0 ? 3 : 2, static_cast<int>(wait.count()));
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    if (fds[0].revents != 0) {
      return;
    }
    if (fds[1].revents != 0) {
      std::uint64_t asked = 0;
      while (::read(checkFd_, &asked, sizeof asked) < 0 && errno == EINTR) {
      }
    }
    bool counterMoved = false;
    bool subscriptionsTouched = false;
    bool gone = false;
    bool dropped = false;
    for (; watchFd_ >= 0;) {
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
        if (event->wd == watched_ && (event->mask & kFolderGone) != 0) {
          gone = true;
          dropped = dropped || (event->mask & IN_IGNORED) != 0;
        } else if (event->wd != watched_) {
          // A records folder: a record landed, or the folder went (its
          // watch is dropped, and made again after the next look).
          for (auto it = records_.begin(); it != records_.end(); ++it) {
            if (it->second.watch == event->wd) {
              counterMoved = true;
              if ((event->mask & IN_IGNORED) != 0) {
                records_.erase(it);
              }
              break;
            }
          }
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    // At each event and each check its owner asks for: the folder watched
    // is still the one at the path, else it is watched again there; without
    // a watch (every kLookEvery), the folder is looked at all the same.
    if (watched_ >= 0 && (gone || !sameFolder())) {
      unwatch(dropped);
    }
    if (watched_ < 0) {
      // Looks again are for a heard folder: unheard, the next look is the
      // one due anyway.
      againTaken_ = kAgain;
      const auto at = std::chrono::steady_clock::now();
      if (at < lookAt) {
        continue;
      }
      lookAt = at + kLookEvery;
      if (watch()) {
        deliver();
        heardIfWatched();
        touch();
        continue;
      }
      const std::optional<Stamp> stamp = counterStamp();
      if (stamp && stamp == stampLooked_ && cursor_ && !missed_ && at < wholeAt) {
        continue;  // nothing written since the last whole look
      }
      wholeAt = at + kWholeLookEvery;
      deliver();
      // Taken before the look: a write during it has the next look whole.
      stampLooked_ = stamp;
      missed_ = againTaken_ < kAgain;
      againTaken_ = kAgain;
      continue;
    }
    if (!counterMoved && againTaken_ < kAgain && std::chrono::steady_clock::now() >= againAt_) {
      // A look again: the numbers a look missed may have landed since.
      deliver(true);
      if (++againTaken_ < kAgain) {
        againAt_ = againFrom_ + kLookAgain[againTaken_];
      }
    } else if (counterMoved) {
      deliver();
    }
    if (subscriptionsTouched) {
      touch();
    }
  }
}

void DirCloudPushes::deliver(bool again) {
  try {
    if (!cursor_) {
      // Writes made before the folder was first there push nothing.
      if (const std::uint64_t from = look([database = database_] { return database.watchFrom(); }); from != kNowhere) {
        cursor_ = from;
        follow(look([database = database_, from] { return database.pushesAfter(from); }).records);
      }
      return;
    }
    auto [pushes, next, whole, records] =
        look([database = database_, after = *cursor_] { return database.pushesAfter(after); });
    cursor_ = next;
    follow(records);
    if (!whole && !again) {
      againTaken_ = 0;
      againFrom_ = std::chrono::steady_clock::now();
      againAt_ = againFrom_ + kLookAgain[0];
    }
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
