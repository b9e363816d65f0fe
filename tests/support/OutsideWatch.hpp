#pragma once
// OutsideWatch holds what stands in a folder outside the cloud folder and
// hears every open, read, write, move and removal of anything in it, for
// tests that plant links leading there and hold that nothing outside is
// ever touched. It looks (its snapshot) before it starts to listen, so its
// own looks are not heard; unchanged() looks again, so ask heard() first.
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace vellacort::testing {

class OutsideWatch {
 public:
  explicit OutsideWatch(std::filesystem::path dir)
      : dir_(std::move(dir)), fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_LE(0, fd_);
    before_ = snapshot();
    constexpr std::uint32_t kEvery = IN_ACCESS | IN_MODIFY | IN_ATTRIB | IN_OPEN | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;
    EXPECT_LE(0, ::inotify_add_watch(fd_, dir_.c_str(), kEvery));
    for (const auto& [path, line] : before_) {
      if (S_ISDIR(static_cast<mode_t>(std::stoul(line)))) {
        EXPECT_LE(0, ::inotify_add_watch(fd_, path.c_str(), kEvery));
      }
    }
  }
  ~OutsideWatch() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  OutsideWatch(const OutsideWatch&) = delete;
  OutsideWatch& operator=(const OutsideWatch&) = delete;

  // heard says what was heard (each event's mask and name), nothing when
  // nothing was.
  std::string heard() {
    alignas(inotify_event) char buffer[4096];
    std::string out;
    for (ssize_t got = 0; (got = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        out += std::to_string(event->mask) + ":" + (event->len > 0 ? event->name : "") + " ";
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return out;
  }
  // unchanged compares every entry's kind, mode, size, times and bytes
  // with what the watch began with.
  bool unchanged() const { return snapshot() == before_; }

 private:
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> out;
    // What is being watched may change while it is listed: a listing cut
    // short is a change too, not a throw.
    std::error_code error;
    auto it = std::filesystem::recursive_directory_iterator(dir_, error);
    for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      const std::filesystem::directory_entry& entry = *it;
      struct stat info {};
      ::lstat(entry.path().c_str(), &info);
      std::string line = std::to_string(info.st_mode) + " " + std::to_string(info.st_size) + " " +
                         std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + " " +
                         std::to_string(info.st_ctim.tv_sec) + "." + std::to_string(info.st_ctim.tv_nsec);
      if (S_ISREG(info.st_mode)) {
        std::ifstream in(entry.path(), std::ios::binary);
        line += " " + std::string(std::istreambuf_iterator<char>(in), {});
      }
      out[entry.path().string()] = line;
    }
    if (error) {
      out[""] = "listing cut short: " + error.message();
    }
    return out;
  }

  std::filesystem::path dir_;
  int fd_;
  std::map<std::string, std::string> before_;
};

}  // namespace vellacort::testing
