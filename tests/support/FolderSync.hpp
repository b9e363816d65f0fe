#pragma once
// FolderSync keeps two folders in step as a two-way sync program does, in
// an order of its own: each pass (every `every`) it finds the files
// changed on each side since the last pass and copies them to the other
// side, the counter ("seq") first and then every other file in name order,
// pausing `between` after the counter, and writing each record in place in
// two pieces with that pause between them; what was removed on one side is
// removed on the other, and a file changed on both sides keeps the newer.
// So the side it copies to sees a counter before the records it counts,
// and a record half written; never a record or deletion past the counter
// (a deletion log copied before its counter is met as a counter gone back,
// which is not what its tests are about). The folders' locks, the writers' temporary
// files and what was set aside are not carried.
//
// One thread runs the passes; destroying the object stops it and waits.
// `copied` counts the files copied or removed, for tests that wait on a
// pass.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace vellacort::testing {

class FolderSync {
 public:
  struct Options {
    std::chrono::milliseconds every{100};
    std::chrono::milliseconds between{300};
  };

  FolderSync(std::filesystem::path a, std::filesystem::path b) : FolderSync(std::move(a), std::move(b), Options()) {}
  FolderSync(std::filesystem::path a, std::filesystem::path b, Options options)
      : a_(std::move(a)), b_(std::move(b)), options_(options), thread_([this] { run(); }) {}
  ~FolderSync() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    woken_.notify_all();
    thread_.join();
  }
  FolderSync(const FolderSync&) = delete;
  FolderSync& operator=(const FolderSync&) = delete;

  std::uint64_t copied() const { return copied_; }

 private:
  struct Seen {
    std::string bytes;
    std::int64_t modified = 0;  // ns
  };
  using Side = std::map<std::string, Seen>;  // by path relative to the side's folder

  static bool carried(const std::string& relative) {
    const std::string name = std::filesystem::path(relative).filename().string();
    return name != "lock" && !name.ends_with(".tmp") && name != ".incoming" && !name.ends_with("~") &&
           relative.find("~/") == std::string::npos;
  }

  // read takes what a side holds, the counter last: a writer numbers the
  // counter before the files that take its numbers, so the counter read
  // after them counts all they hold, and the counter the pass copies first
  // is never older than what it copies after it. The other side's writer
  // renames and removes while this reads, so nothing here may throw on an
  // entry gone meanwhile; a listing cut short gives nothing, since a file
  // missing from it would be taken for one removed and removed across.
  static std::optional<Side> read(const std::filesystem::path& root) {
    Side out;
    std::error_code error;
    auto it = std::filesystem::recursive_directory_iterator(root, error);
    for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      const std::string relative = it->path().lexically_relative(root).string();
      if (relative != "seq") {
        take(it->path(), relative, out);
      }
    }
    if (error) {
      return std::nullopt;
    }
    take(root / "seq", "seq", out);
    return out;
  }

  static void take(const std::filesystem::path& path, const std::string& relative, Side& out) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !carried(relative)) {
      return;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      return;  // gone since: as if never listed
    }
    Seen seen{{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()},
              std::int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec};
    out.emplace(relative, std::move(seen));
  }

  // nap waits `length`, or less when stopping; false when stopping.
  bool nap(std::chrono::milliseconds length) {
    std::unique_lock lock(mutex_);
    woken_.wait_for(lock, length, [&] { return stopping_; });
    return !stopping_;
  }

  // put writes `bytes` at `path` in place; a record in two pieces.
  bool put(const std::filesystem::path& path, const std::string& bytes) {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
      return true;
    }
    const bool record = path.parent_path().filename() == "records";
    const std::size_t first = record ? bytes.size() / 2 : bytes.size();
    bool going = ::write(fd, bytes.data(), first) >= 0;
    if (going && record) {
      going = nap(options_.between);
      going = going && ::write(fd, bytes.data() + first, bytes.size() - first) >= 0;
    }
    ::close(fd);
    return going || !stopping();
  }

  bool stopping() {
    const std::lock_guard lock(mutex_);
    return stopping_;
  }

  // carry makes `to`'s file at `relative` what `from` holds (nothing: removed).
  bool carry(const std::filesystem::path& to, const std::string& relative, const std::optional<Seen>& from) {
    ++copied_;
    if (!from) {
      std::error_code ignored;
      std::filesystem::remove(to / relative, ignored);
      return true;
    }
    if (!put(to / relative, from->bytes)) {
      return false;
    }
    return relative != "seq" || nap(options_.between);
  }

  void pass() {
    const std::optional<Side> readA = read(a_);
    const std::optional<Side> readB = read(b_);
    if (!readA || !readB) {
      return;  // the next pass reads again
    }
    const Side& a = *readA;
    const Side& b = *readB;
    std::vector<std::string> names;
    for (const Side* side : {&a, &b, static_cast<const Side*>(&last_)}) {
      for (const auto& [name, seen] : *side) {
        names.push_back(name);
      }
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    // The counter first, as a program that copies in name order with the
    // root's files first does.
    std::stable_partition(names.begin(), names.end(), [](const std::string& name) { return name == "seq"; });
    for (const auto& name : names) {
      const auto find = [&](const Side& side) -> std::optional<Seen> {
        const auto found = side.find(name);
        return found == side.end() ? std::nullopt : std::optional<Seen>(found->second);
      };
      const std::optional<Seen> inA = find(a);
      const std::optional<Seen> inB = find(b);
      const std::optional<Seen> before = find(last_);
      const auto same = [](const std::optional<Seen>& x, const std::optional<Seen>& y) {
        return x.has_value() == y.has_value() && (!x || x->bytes == y->bytes);
      };
      if (same(inA, inB)) {
        inA ? (void)(last_[name] = *inA) : (void)last_.erase(name);
        continue;
      }
      const bool aMoved = !same(inA, before);
      const bool bMoved = !same(inB, before);
      const bool fromA = aMoved && (!bMoved || !inB || (inA && inA->modified >= inB->modified));
      const std::optional<Seen>& winner = fromA ? inA : inB;
      if (!carry(fromA ? b_ : a_, name, winner)) {
        return;
      }
      winner ? (void)(last_[name] = *winner) : (void)last_.erase(name);
    }
  }

  void run() {
    while (nap(options_.every)) {
      pass();
    }
  }

  const std::filesystem::path a_;
  const std::filesystem::path b_;
  const Options options_;
  Side last_;  // what both sides held after the last pass; only the thread touches it
  std::atomic<std::uint64_t> copied_{0};
  std::mutex mutex_;  // guards stopping_
  std::condition_variable woken_;
  bool stopping_ = false;
  std::thread thread_;  // last: it runs over everything above
};

}  // namespace vellacort::testing
