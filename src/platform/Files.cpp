#include "platform/Files.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <type_traits>

#include "platform/FolderSteps.hpp"
#include "platform/HeldWalks.hpp"

namespace vellacort::platform {

namespace fs = std::filesystem;

bool FileError::lacking(int error) { return error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP; }

FileError::FileError(const char* verb, fs::path path, int error)
    : std::runtime_error("could not " + std::string(verb) + " " + path.string() + ": " + std::strerror(error)),
      verb_(verb),
      path_(std::move(path)),
      error_(error) {}

FileFault FileError::fault() const {
  switch (error_) {
    case ELOOP:
    case EMLINK:
      return FileFault::link;
    case EISDIR:
    case EINVAL:
    case ENXIO:
      return FileFault::notPlain;
    case EFBIG:
      return FileFault::tooLarge;
    default:
      return FileFault::failed;
  }
}

Fd::~Fd() {
  if (fd_ >= 0) {
    // A caller that failed reads errno after its holds are gone.
    const int saved = errno;
    ::close(fd_);
    errno = saved;
  }
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

int Fd::close() {
  if (fd_ < 0) {
    return 0;
  }
  const int result = ::close(fd_);
  fd_ = -1;
  return result == 0 ? 0 : errno;
}

namespace {

// Wiped clears a buffer when it goes out of scope, on every path.
struct Wiped {
  void* bytes;
  std::size_t size;
  ~Wiped() { OPENSSL_cleanse(bytes, size); }
};

// openPlainFile opens `path` with `flags` when it is a plain file of its own:
// never through a link, and never waiting on a fifo for its other end.
// What stands there is first held without being opened (O_PATH) and looked
// at, so a fifo, socket or device is refused without its driver ever
// hearing of it; the file is then opened again through that very hold
// (/proc/self/fd), so nothing another program puts in its place between the
// look and the open is ever opened. With `alone`, a plain file that has
// other names (a hard link, whose other name may lie anywhere on the same
// file system) is refused too. Returns -1 with errno set otherwise: ELOOP
// for a link, EISDIR for a folder, EINVAL for a fifo, socket or device,
// EMLINK for a file with other names.
int openPlainFile(int at, const char* name, int flags, mode_t mode = 0, bool alone = false) {
  const auto judge = [alone](const struct stat& info) {
    if (S_ISLNK(info.st_mode)) {
      return ELOOP;
    }
    if (S_ISDIR(info.st_mode)) {
      return EISDIR;
    }
    if (!S_ISREG(info.st_mode)) {
      return EINVAL;
    }
    return alone && info.st_nlink > 1 ? EMLINK : 0;
  };
  const auto judged = [&judge](int fd) {
    struct stat info {};
    const int error = ::fstat(fd, &info) != 0 ? errno : judge(info);
    if (error != 0) {
      ::close(fd);
      errno = error;
      return -1;
    }
    return fd;
  };
  // Twice at most: a file made by another between the look and a creating
  // open is looked at again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Fd held(::openat(at, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (held.get() < 0) {
      if (errno != ENOENT || (flags & O_CREAT) == 0) {
        return -1;
      }
      // Nothing there: only what this call makes is opened.
      const int fd = ::openat(at, name, flags | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, mode);
      if (fd < 0) {
        if (errno == EEXIST && (flags & O_EXCL) == 0 && attempt == 0) {
          continue;
        }
        return -1;
      }
      return judged(fd);
    }
    if ((flags & O_EXCL) != 0) {
      errno = EEXIST;
      return -1;
    }
    struct stat look {};
    if (::fstat(held.get(), &look) != 0) {
      return -1;
    }
    if (const int error = judge(look); error != 0) {
      errno = error;
      return -1;
    }
    char again[32];
    std::snprintf(again, sizeof again, "/proc/self/fd/%d", held.get());
    const int reopenFlags = (flags & ~(O_CREAT | O_EXCL | O_NOFOLLOW)) | O_CLOEXEC | O_NONBLOCK;
    int fd = ::open(again, reopenFlags);
    if (fd < 0 && errno == ENOENT) {
      // No /proc (a bare container): the name is opened again, and what was
      // opened is looked at once more below.
      fd = ::openat(at, name, reopenFlags | O_NOFOLLOW);
    }
    if (fd < 0) {
      return -1;
    }
    return judged(fd);
  }
  errno = EEXIST;
  return -1;
}

// readWhole reads all of `path`; a file someone else may have planted
// (`plainOnly`) is opened by openPlainFile (`alone` as it has it) and read
// to at most `limit` bytes.
template <class Bytes>
std::optional<Bytes> readWhole(int at, const char* name, const fs::path& path, bool plainOnly = false,
                               std::size_t limit = std::numeric_limits<std::size_t>::max(), bool alone = false,
                               struct stat* read = nullptr) {
  Fd fd(plainOnly ? openPlainFile(at, name, O_RDONLY, 0, alone) : ::openat(at, name, O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) {
      return std::nullopt;
    }
    throw FileError("read", path, errno);
  }
  Bytes out;
  struct stat info {};
  if (::fstat(fd.get(), &info) == 0) {
    if (read != nullptr) {
      *read = info;
    }
    if (S_ISDIR(info.st_mode)) {
      throw FileError("read", path, EISDIR);
    }
    if (info.st_size > 0 && static_cast<std::uintmax_t>(info.st_size) > limit) {
      throw FileError("read", path, EFBIG);
    }
    // Sized once, so a key file's bytes are not left behind in a smaller
    // buffer that growing freed.
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
      out.reserve(static_cast<std::size_t>(info.st_size));
    }
  }
  char buffer[65536];
  const Wiped wiped{buffer, sizeof buffer};
  for (;;) {
    // One byte past the cap is enough to tell a file that grew meanwhile.
    const std::size_t room = limit - std::min(limit, out.size());
    const std::size_t want = room < sizeof buffer ? room + 1 : sizeof buffer;
    const ssize_t got = ::read(fd.get(), buffer, want);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      const int error = errno;
      OPENSSL_cleanse(out.data(), out.size());
      throw FileError("read", path, error);
    }
    if (got == 0) {
      return out;
    }
    if (static_cast<std::size_t>(got) > room) {
      OPENSSL_cleanse(out.data(), out.size());
      throw FileError("read", path, EFBIG);
    }
    out.insert(out.end(), buffer, buffer + got);
  }
}

// openForAppend opens an existing log for appending, readable too so a
// torn last line can be seen, or creates it owner-only; -1 with errno set
// when neither works. O_EXCL on creation keeps a racing creator's lines and
// tells a file this call made, whose mode it may set, from one it found.
int openForAppend(int at, const char* name, const AppendOptions& options, bool& readable, bool alone) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    readable = true;
    int fd = openPlainFile(at, name, O_RDWR | O_APPEND, 0, alone);
    if (fd < 0 && errno == EACCES && options.blindWhenUnreadable) {
      readable = false;
      fd = openPlainFile(at, name, O_WRONLY | O_APPEND, 0, alone);
    }
    if (fd >= 0 || errno != ENOENT) {
      return fd;
    }
    readable = true;
    fd = openPlainFile(at, name, O_RDWR | O_APPEND | O_CREAT | O_EXCL, 0600, alone);
    if (fd >= 0) {
      // The mask may have taken bits away; owner read and write is the rule.
      ::fchmod(fd, 0600);
      return fd;
    }
    if (errno != EEXIST) {
      return -1;
    }
  }
  return -1;
}

// endsTorn tells whether the file's last byte is not a newline, and sets
// `size` to the file's size when it learnt it (else leaves it). A file
// that cannot be looked at counts as whole when the caller allows that.
bool endsTorn(const Fd& fd, bool readable, const fs::path& path, const AppendOptions& options, off_t& size) {
  if (!readable) {
    return false;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    if (options.blindWhenUnreadable) {
      return false;
    }
    throw FileError("write", path, errno);
  }
  size = info.st_size;
  if (info.st_size == 0) {
    return false;
  }
  char last = '\n';
  const ssize_t got = ::pread(fd.get(), &last, 1, info.st_size - 1);
  if (got < 0 && !options.blindWhenUnreadable) {
    throw FileError("read", path, errno);
  }
  // A file cut shorter since fstat has no torn line of ours to end.
  return got == 1 && last != '\n';
}

std::optional<LastLines> lastLinesAt(int at, const char* name, const fs::path& path, std::size_t count,
                                     const TailReach& reach, bool alone = false) {
  Fd fd(openPlainFile(at, name, O_RDONLY, 0, alone));
  if (fd.get() < 0) {
    if (errno == ENOENT) {
      return std::nullopt;
    }
    throw FileError("read", path, errno);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    throw FileError("read", path, errno);
  }
  // Lines appended from here on are not this call's to give.
  const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
  const std::uint64_t floor = size > reach.most ? size - reach.most : 0;
  const std::uint64_t block = std::max<std::size_t>(reach.block, 1);

  // Walking back from the end: the bytes after the last newline are the
  // torn tail; then each newline with something after it (up to the next
  // newline) closes one complete line.
  struct Block {
    std::uint64_t at;
    std::string bytes;
  };
  std::vector<Block> read;  // newest first
  std::uint64_t start = size;
  std::uint64_t from = size;  // where the lines to give begin, once known
  bool found = false;
  bool inTorn = true;
  bool content = false;
  std::size_t complete = 0;
  std::optional<std::uint64_t> earliestNewline;
  while (!found && start > floor) {
    const std::uint64_t at = start - std::min(block, start - floor);
    std::string bytes(static_cast<std::size_t>(start - at), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::pread(fd.get(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(at + got));
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        // A log only grows; one cut shorter under the reader is not read on.
        throw FileError("read", path, n < 0 ? errno : EIO);
      }
      got += static_cast<std::size_t>(n);
    }
    for (std::size_t i = bytes.size(); i-- > 0;) {
      if (bytes[i] != '\n') {
        content = true;
        continue;
      }
      earliestNewline = at + i;
      if (inTorn) {
        inTorn = false;
      } else if (content) {
        ++complete;
      }
      content = false;
      if (complete == count) {
        from = at + i + 1;
        found = true;
        break;
      }
    }
    read.push_back({at, std::move(bytes)});
    start = at;
  }
  if (!found) {
    // At the file's start the first line needs no newline before it; short
    // of it, a line that begins beyond the reach is not given at all.
    from = start == 0 ? 0 : (earliestNewline ? *earliestNewline + 1 : size);
  }

  std::string region;
  region.reserve(static_cast<std::size_t>(size - from));
  for (auto it = read.rbegin(); it != read.rend(); ++it) {
    const std::uint64_t end = it->at + it->bytes.size();
    if (end > from) {
      const std::uint64_t skip = from > it->at ? from - it->at : 0;
      region.append(it->bytes, static_cast<std::size_t>(skip));
    }
  }
  LastLines out;
  std::string_view rest = region;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) {
      out.torn = std::string(rest);
      break;
    }
    if (end > 0) {
      out.lines.emplace_back(rest.substr(0, end));
    }
    rest.remove_prefix(end + 1);
  }
  if (out.lines.size() > count) {
    out.lines.erase(out.lines.begin(), out.lines.end() - static_cast<std::ptrdiff_t>(count));
  }
  return out;
}

void writeAtomicallyAt(int at, const char* name, const fs::path& path, std::string_view data, const char* scratchName,
                       const fs::path& scratch, unsigned mode, bool durable = true) {
  // A stale temporary from an earlier failed write may carry looser modes
  // or be a link; start from nothing so O_CREAT's 0600 is what the file gets.
  ::unlinkat(at, scratchName, 0);
  Fd fd(::openat(at, scratchName, O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) {
    throw FileError("write", scratch, errno);
  }
  const auto fail = [&](int error, const char* verb = "write") {
    fd.close();
    ::unlinkat(at, scratchName, 0);
    return FileError(verb, scratch, error);
  };
  if (::fchmod(fd.get(), 0600) != 0) {
    const int error = errno;
    throw fail(error, FileError::lacking(error) ? FileError::kSetPermissions : "write");
  }
  if (const int error = Files::writeAll(fd.get(), data); error != 0) {
    throw fail(error);
  }
  if (durable && ::fsync(fd.get()) != 0) {
    throw fail(errno);
  }
  if (mode != 0600 && ::fchmod(fd.get(), static_cast<mode_t>(mode & 0777)) != 0) {
    const int error = errno;
    throw fail(error, FileError::lacking(error) ? FileError::kSetPermissions : "write");
  }
  if (const int error = fd.close(); error != 0) {
    throw fail(error);
  }
  if (::renameat(at, scratchName, at, name) != 0) {
    const int error = errno;
    ::unlinkat(at, scratchName, 0);
    throw FileError(FileError::lacking(error) ? FileError::kRenameOver : "write", path, error);
  }
}

void appendLineAt(int at, const char* name, const fs::path& path, std::string_view line, const AppendOptions& options,
                  bool alone = false) {
  bool readable = false;
  Fd fd(openForAppend(at, name, options, readable, alone));
  if (fd.get() < 0) {
    throw FileError("write", path, errno);
  }
  // Where the file ended before this line, for taking a failed write back.
  // The size is only learnt when it can be, and only a log with one writer
  // asks for it, so nothing else moved the end since.
  off_t before = -1;
  const bool torn = endsTorn(fd, readable, path, options, before);
  if (struct stat info{}; options.takeBack && before < 0 && ::fstat(fd.get(), &info) == 0) {
    before = info.st_size;
  }
  const bool measured = options.takeBack && before >= 0;
  int error = 0;
  if (torn) {
    std::string mended;
    mended.reserve(options.tornEnd.size() + line.size());
    mended += options.tornEnd;
    mended += line;
    error = Files::writeAll(fd.get(), mended);
  } else {
    error = Files::writeAll(fd.get(), line);
  }
  if (error != 0) {
    if (measured) {
      // A cut that fails too leaves a torn tail, which the next append
      // ends before its own line.
      [[maybe_unused]] const int cut = ::ftruncate(fd.get(), before);
    }
    throw FileError("write", path, error);
  }
  if (options.durable && ::fsync(fd.get()) != 0) {
    throw FileError("write", path, errno);
  }
  if (const int closed = fd.close(); closed != 0) {
    throw FileError("write", path, closed);
  }
}

// unreached tells whether the walk to `place`'s folder failed, and then
// sets errno to the walk's, so a call on the place fails as one on the
// place itself would.
bool unreached(const Beneath& place) {
  if (place.folder() >= 0) {
    return false;
  }
  errno = place.error();
  return true;
}

// failUnreached fails a step on a place whose folder could not be reached.
template <class Result>
Result failUnreached(const char* verb, const Beneath& place) {
  if constexpr (std::is_same_v<Result, int>) {
    return place.error();
  } else {
    if (place.error() == ENOENT && std::string_view(verb) == "read") {
      return std::nullopt;
    }
    throw FileError(verb, place.path(), place.error());
  }
}

// enterable looks a name up in the folder `name` (opened only as a path,
// which asks nothing of it) to learn whether it may be entered.
int enterable(int at, const char* name, int follow) {
  const Fd folder(::openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC | follow));
  if (folder.get() < 0) {
    return errno;
  }
  const Fd inside(::openat(folder.get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  return inside.get() < 0 ? errno : 0;
}

// walkBeneath opens the folder `relative` below the open folder `from`,
// following no link on the way; -1 with errno set otherwise.
int walkBeneath(int from, const fs::path& relative) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#ifdef SYS_openat2
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long opened = ::syscall(SYS_openat2, from, relative.c_str(), &how, sizeof how);
  if (opened >= 0) {
    return static_cast<int>(opened);
  }
  // An older kernel, or a sandbox that forbids the call: step by step.
  if (errno != ENOSYS && errno != EPERM && errno != E2BIG) {
    return -1;
  }
#endif
  Fd at(::dup(from));
  if (at.get() < 0) {
    return -1;
  }
  for (const auto& step : relative) {
    const std::string name = step.string();
    if (name.empty() || name == "." || name == ".." || name == "/") {
      errno = EINVAL;
      return -1;
    }
    Fd next(::openat(at.get(), name.c_str(), flags));
    if (next.get() < 0) {
      return -1;
    }
    at = std::move(next);
  }
  const int out = at.get();
  at.release();
  return out;
}

}  // namespace

Beneath::Beneath(const fs::path& root, const fs::path& path) : path_(path) {
  const fs::path relative = path.lexically_relative(root);
  const fs::path name = relative.filename();
  if (relative.empty() || *relative.begin() == ".." || name.empty() || name == "." || name == "..") {
    error_ = EINVAL;
    return;
  }
  name_ = name.string();
  const fs::path between = relative.parent_path();
  // Reached by its own walk, or from the folders this thread's call holds.
  if (const auto held =
          HeldWalks::reach(root, between, [](int at, const fs::path& relative) { return walkBeneath(at, relative); })) {
    folder_ = Fd(*held);
    error_ = *held < 0 ? errno : 0;
    FolderSteps::step();
    return;
  }
  // The root is the person's own and may be reached through a link.
  Fd top(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  FolderSteps::step();
  if (top.get() < 0) {
    error_ = errno;
    return;
  }
  if (between.empty()) {
    folder_ = std::move(top);
    return;
  }
  Fd folder(walkBeneath(top.get(), between));
  FolderSteps::step();
  if (folder.get() < 0) {
    error_ = errno;
    return;
  }
  folder_ = std::move(folder);
}

Beneath::Beneath(int folder, std::string name, fs::path path)
    : folder_(::fcntl(folder, F_DUPFD_CLOEXEC, 0)), name_(std::move(name)), path_(std::move(path)) {
  FolderSteps::step();
  if (folder_.get() < 0) {
    error_ = errno;
  } else if (name_.empty() || name_ == "." || name_ == ".." || name_.find('/') != std::string::npos) {
    folder_.close();
    error_ = EINVAL;
  }
}

namespace Files {

std::optional<std::string> readText(const fs::path& path) {
  return readWhole<std::string>(AT_FDCWD, path.c_str(), path);
}

std::optional<std::vector<std::uint8_t>> readBytes(const fs::path& path) {
  return readWhole<std::vector<std::uint8_t>>(AT_FDCWD, path.c_str(), path);
}

std::optional<std::string> readPlain(const fs::path& path, std::size_t limit) {
  return readWhole<std::string>(AT_FDCWD, path.c_str(), path, true, limit);
}

std::optional<std::string> readPlain(const Beneath& place, std::size_t limit, struct stat* read) {
  if (unreached(place)) {
    return failUnreached<std::optional<std::string>>("read", place);
  }
  return readWhole<std::string>(place.folder(), place.name().c_str(), place.path(), true, limit, true, read);
}

std::optional<std::string> readLog(const fs::path& path) {
  return readWhole<std::string>(AT_FDCWD, path.c_str(), path, true);
}

int openPlain(const fs::path& path, int flags, unsigned mode) {
  return openPlainFile(AT_FDCWD, path.c_str(), flags, static_cast<mode_t>(mode));
}

int openPlain(const Beneath& place, int flags, unsigned mode) {
  if (unreached(place)) {
    return -1;
  }
  return openPlainFile(place.folder(), place.name().c_str(), flags, static_cast<mode_t>(mode), true);
}

std::optional<LastLines> lastLines(const fs::path& path, std::size_t count, const TailReach& reach) {
  return lastLinesAt(AT_FDCWD, path.c_str(), path, count, reach);
}

std::optional<LastLines> lastLines(const Beneath& place, std::size_t count, const TailReach& reach) {
  if (unreached(place)) {
    return failUnreached<std::optional<LastLines>>("read", place);
  }
  return lastLinesAt(place.folder(), place.name().c_str(), place.path(), count, reach, true);
}

int statOf(const Beneath& place, struct stat& info) {
  if (unreached(place)) {
    return place.error();
  }
  return ::fstatat(place.folder(), place.name().c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int openFolder(const Beneath& place) {
  if (unreached(place)) {
    return -1;
  }
  return ::openat(place.folder(), place.name().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int mayEnter(const Beneath& place) {
  if (unreached(place)) {
    return place.error();
  }
  return enterable(place.folder(), place.name().c_str(), O_NOFOLLOW);
}

int mayEnter(const fs::path& folder) { return enterable(AT_FDCWD, folder.c_str(), 0); }

int mayWrite(const Beneath& place) {
  if (unreached(place)) {
    return place.error();
  }
  return ::faccessat(place.folder(), place.name().c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int mayWrite(const fs::path& path) { return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno; }

int makeFolder(const Beneath& place, unsigned mode) {
  if (unreached(place)) {
    return place.error();
  }
  return ::mkdirat(place.folder(), place.name().c_str(), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

int removeFile(const Beneath& place) {
  if (unreached(place)) {
    return place.error();
  }
  return ::unlinkat(place.folder(), place.name().c_str(), 0) == 0 ? 0 : errno;
}

int moveUnder(const Beneath& place, const std::string& name) {
  if (unreached(place)) {
    return place.error();
  }
  const int folder = place.folder();
  if (name.empty() || name.find('/') != std::string::npos) {
    return EINVAL;
  }
  // What moves may be a folder a call holds: its walks start afresh.
  HeldWalks::forget();
  if (::renameat2(folder, place.name().c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) {
    return errno;
  }
  // A file system without RENAME_NOREPLACE: the caller's lock keeps its
  // own writers apart, so a look before the rename is the best there is.
  struct stat info {};
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    return EEXIST;
  }
  if (errno != ENOENT) {
    return errno;
  }
  return ::renameat(folder, place.name().c_str(), folder, name.c_str()) == 0 ? 0 : errno;
}

bool isOdd(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

int writeAll(int fd, std::string_view data) noexcept {
  while (!data.empty()) {
    const ssize_t put = ::write(fd, data.data(), data.size());
    if (put < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(put));
  }
  return 0;
}

void writeAtomically(const fs::path& path, std::string_view data, const fs::path& temporary, unsigned mode) {
  fs::path scratch = temporary;
  if (scratch.empty()) {
    scratch = path;
    scratch += ".tmp";
  }
  writeAtomicallyAt(AT_FDCWD, path.c_str(), path, data, scratch.c_str(), scratch, mode);
}

void writeAtomically(const Beneath& place, std::string_view data, const std::string& temporary, unsigned mode,
                     bool durable) {
  if (unreached(place)) {
    throw FileError("write", place.path(), place.error());
  }
  const std::string name = temporary.empty() ? place.name() + ".tmp" : temporary;
  writeAtomicallyAt(place.folder(), place.name().c_str(), place.path(), data, name.c_str(),
                    place.path().parent_path() / name, mode, durable);
}

void appendLine(const fs::path& path, std::string_view line, const AppendOptions& options) {
  appendLineAt(AT_FDCWD, path.c_str(), path, line, options);
}

void appendLine(const Beneath& place, std::string_view line, const AppendOptions& options) {
  if (unreached(place)) {
    throw FileError("write", place.path(), place.error());
  }
  appendLineAt(place.folder(), place.name().c_str(), place.path(), line, options, true);
}

}  // namespace Files
}  // namespace vellacort::platform
