#pragma once
// Files is the file toolkit of every component that keeps state on disk:
// an owner for a descriptor, reading a file whole, writing every byte,
// replacing a file whole and atomically, appending a line to a log after
// closing off a torn last line, and reading a log's last lines back from
// its end. The service's home (Home, LogFile),
// the directory cloud (DirCloudStore) and the program's last words go
// through it, so a fix to any of these lands in all of them.
//
// Each caller words a failure in its own sentences: the toolkit throws
// FileError, which says which step failed on which file and the system's
// reason, and the caller turns it into its own error type. Where the
// callers' policies differ (a log that must reach the disk before the call
// returns, one that may be written but not read) the caller says which it
// wants. A log is only ever a plain file of its own: a link planted in its
// place is never followed. Stateless; callable from any thread. Each
// file's writers serialise their own writes, so one temporary name per
// file is enough.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vellacort::platform {

// FileFault tells apart what stood in the way of a plain file's reader,
// so a caller that meets a file planted by someone else can set it aside
// instead of failing: a link in the file's place (ELOOP, or EMLINK for a
// file with other names where a Beneath refuses one), something other
// than a plain file (a folder, fifo, socket or device: EISDIR, EINVAL), a
// file past the reader's cap (EFBIG), or any other failure of the system.
enum class FileFault { failed, link, notPlain, tooLarge };

// FileError is a failed step on a file: verb() is "read" or "write",
// path() the file the step was on (the temporary file of a replacement,
// when that is where it failed), error() the system's errno and fault()
// its kind. what() is "could not <verb> <path>: <reason>"; callers
// normally word their own.
class FileError : public std::runtime_error {
 public:
  // The verbs of a file system that lacks a step of a write (a FAT drive
  // through FUSE: ENOSYS, ENOTSUP), so its sentence can name what it lacks.
  static constexpr const char* kSetPermissions = "set the permissions of";
  static constexpr const char* kRenameOver = "rename over";
  // lacking tells whether `error` says the file system lacks the step.
  static bool lacking(int error);

  FileError(const char* verb, std::filesystem::path path, int error);

  const char* verb() const { return verb_; }
  const std::filesystem::path& path() const { return path_; }
  int error() const { return error_; }
  FileFault fault() const;

 private:
  const char* verb_;
  std::filesystem::path path_;
  int error_;
};

// Fd owns an open file descriptor and closes it on every path.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ~Fd();
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  // Taking another's descriptor closes the one held.
  Fd& operator=(Fd&& other) noexcept;

  int get() const { return fd_; }
  // close closes now and gives 0, or the errno of the failed close; the
  // descriptor is gone either way.
  int close();
  // release gives the descriptor up to the caller, who closes it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Beneath is a place below a folder the caller trusts (`root`, the
// person's own, which may itself be reached through a link) that is
// reached without following any link below that folder: the folder that
// holds the place is walked to from the root's descriptor, each step
// refusing a link (openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS
// where the kernel has it, else one O_NOFOLLOW step at a time), and held
// open, so every step on the place (Files' calls that take a Beneath)
// happens in that very folder whatever is renamed meanwhile. A hard link
// is refused too: a plain file at the place that has other names, one of
// which may lie outside the folder, is never read or written (EMLINK, a
// link fault), only looked at, moved or removed. A walk that
// fails leaves no folder: every call on the place then fails with the
// walk's errno (ELOOP for a link, ENOTDIR for something else in a
// folder's place, ENOENT when a folder is missing, EACCES when a folder
// may not be entered), as one on the place itself would. `path` must lie
// lexically below `root` (EINVAL otherwise). Made and used on one thread.
class Beneath {
 public:
  Beneath(const std::filesystem::path& root, const std::filesystem::path& path);
  // The place `name` in a folder already held open at `folder` (which is
  // duplicated) and walked to as above; `path` is what failures name.
  Beneath(int folder, std::string name, std::filesystem::path path);

  // folder is the descriptor of the folder holding the place, or -1.
  int folder() const { return folder_.get(); }
  // error is the errno of a walk that failed, else 0.
  int error() const { return error_; }
  // name is the place's own name in its folder.
  const std::string& name() const { return name_; }
  // path is root and path together, for what a failure says.
  const std::filesystem::path& path() const { return path_; }

 private:
  Fd folder_{-1};
  int error_ = 0;
  std::string name_;
  std::filesystem::path path_;
};

// AppendOptions are the policies in which the logs that append lines differ.
struct AppendOptions {
  // tornEnd is written before the line when the file's last line is torn
  // (has no newline). It ends in "\n". A log whose reader could take a
  // fragment for a whole line (a number cut short is still a number) ends
  // the fragment with a mark that spoils it.
  std::string_view tornEnd = "\n";
  // durable syncs the line to the disk before the call returns.
  bool durable = true;
  // blindWhenUnreadable appends to a file that may be written but not read
  // (or whose last byte cannot be read) without looking for a torn line,
  // instead of failing.
  bool blindWhenUnreadable = false;
  // takeBack cuts the file back to the size it had when a write stops part
  // way (a full disk), so the line that failed leaves no fragment behind for
  // a reader to take for a line once the next append ends it. Only for a
  // log with one writer: the cut assumes nothing else appended meanwhile.
  bool takeBack = false;
};

// LastLines are the lines at the end of a log, as lastLines reads them.
struct LastLines {
  // The last complete non-empty lines, oldest first, without their newlines.
  std::vector<std::string> lines;
  // What follows the last newline, when anything does: a line a crash cut
  // short, or one being appended right now.
  std::optional<std::string> torn;
};

// TailReach bounds how lastLines reads back from a file's end.
struct TailReach {
  // block is how many bytes one read takes.
  std::size_t block = 65536;
  // most is the furthest back from the end any byte is read: a log's end is
  // read in the same bounded time however long the log has grown.
  std::size_t most = std::size_t{4} << 20;
};

namespace Files {

// readText gives the whole content of `path`, or nothing when there is no
// such file. A file that exists but cannot be read (permissions, a
// directory) throws FileError("read", path, ...): callers that make a file
// on absence must never overwrite one they merely failed to read. Key files
// pass through here: the stack buffer the bytes pass through is wiped, and
// the result is sized from the file's length so it is not regrown.
std::optional<std::string> readText(const std::filesystem::path& path);
// readBytes is readText as bytes.
std::optional<std::vector<std::uint8_t>> readBytes(const std::filesystem::path& path);
// readPlain gives the whole content of `path` when it is a plain file of
// its own of at most `limit` bytes, or nothing when there is no such file.
// Every file someone else may have planted is read through here (the logs,
// the shared cloud folder): a link in its place is never followed, a
// folder, fifo, socket or device is refused without being opened (what
// stands there is looked at first, so no device's driver is asked and no
// fifo waited on), and a file past `limit` is refused before a byte of it is read (and
// again if it grows while being read), so no reader holds more than
// `limit` bytes. Throws FileError("read", path, ...), whose fault() says
// which of these it met.
std::optional<std::string> readPlain(const std::filesystem::path& path, std::size_t limit);
// readLog is readPlain without a cap, for a log the caller keeps bounded.
std::optional<std::string> readLog(const std::filesystem::path& path);
// openPlain opens `path` with open(2)'s `flags` (and `mode`, with O_CREAT)
// when it is a plain file of its own, as readPlain reads one: never
// through a link and never waiting on a fifo. Returns the descriptor, or
// -1 with errno set (ELOOP, EISDIR, EINVAL as FileError's faults have them).
int openPlain(const std::filesystem::path& path, int flags, unsigned mode = 0);

// The same, on a place reached without following a link (Beneath); `read`,
// when given, is told what the file read is (its fstat, left alone when
// there is none), so its times cost no second look by name.
std::optional<std::string> readPlain(const Beneath& place, std::size_t limit, struct stat* read = nullptr);
int openPlain(const Beneath& place, int flags, unsigned mode = 0);

// lastLines gives the last `count` complete non-empty lines of the log
// `path` and its torn tail, read back from the end block by block, never
// further back than `reach.most` bytes: a line that starts before that is
// not given, nor any line before it. The file is opened as readLog opens
// it: nothing when it does not exist, FileError("read", ...) when it
// cannot be read or is not a plain file.
std::optional<LastLines> lastLines(const std::filesystem::path& path, std::size_t count, const TailReach& reach = {});

std::optional<LastLines> lastLines(const Beneath& place, std::size_t count, const TailReach& reach = {});

// statOf fills `info` for what stands at `place`, a link never followed:
// 0, or the errno of the failed look.
int statOf(const Beneath& place, struct stat& info);
// openFolder opens the folder at `place` for listing (O_DIRECTORY, a
// link refused with ELOOP): the descriptor, or -1 with errno set.
int openFolder(const Beneath& place);
// mayEnter tells whether names may be looked up in the folder at `place`
// (`folder`, which may be reached through a link): its search permission
// as the system judges it for this process, capabilities and access lists
// counted. 0, or the errno (EACCES or EPERM when it may not be entered,
// ELOOP or ENOTDIR when no folder stands there).
int mayEnter(const Beneath& place);
int mayEnter(const std::filesystem::path& folder);
// mayWrite tells whether what stands at `place` may be written (a file) or
// written into (a folder), as the system judges it for this process,
// writing nothing and opening nothing: 0, or the errno (EPERM for an
// immutable file, EROFS on a read-only file system, EACCES when its
// permissions refuse). Below a root a link is judged itself, never
// followed; `path` may be reached through a link.
int mayWrite(const Beneath& place);
int mayWrite(const std::filesystem::path& path);
// makeFolder makes the folder at `place` with `mode`: 0, or the errno
// (EEXIST when something stands there).
int makeFolder(const Beneath& place, unsigned mode);
// removeFile unlinks what stands at `place` (never a folder): 0, or the errno.
int removeFile(const Beneath& place);
// moveUnder renames what stands at `place` to `name` in the same folder,
// never replacing what stands there (EEXIST then): 0, or the errno.
int moveUnder(const Beneath& place, const std::string& name);

// isOdd tells whether something other than a plain file stands at `path`
// (a link, a folder, a fifo, a socket, a device), without following a
// link; false when nothing does or it cannot be looked at.
bool isOdd(const std::filesystem::path& path);

// writeAll writes every byte of `data` to `fd`, retrying short writes and
// interrupts. Returns 0, or the errno of the write that failed; a caller
// with nowhere to report a failure (a dying program's last words) may
// ignore it.
int writeAll(int fd, std::string_view data) noexcept;

// writeAtomically replaces `path` with `data`, so readers see the old
// content or the new, never half: `temporary` (by default "<path>.tmp";
// any stale file of that name is removed first) is created exclusively
// with mode 0600, never through a link, before any byte is written, then
// synced, given `mode` and renamed over `path`. On any failure the
// temporary file is removed and FileError("write", ...) names the temporary
// file, or `path` when the rename failed. A caller replacing a file another
// program owns passes that file's mode, so its readers keep their access.
void writeAtomically(const std::filesystem::path& path, std::string_view data,
                     const std::filesystem::path& temporary = {}, unsigned mode = 0600);
// The same on a place reached without following a link, through the
// temporary `temporary` in the same folder (by default "<name>.tmp").
// Without `durable` the temporary file is not synced: a caller replacing
// many files syncs them all at once afterwards (syncfs).
void writeAtomically(const Beneath& place, std::string_view data, const std::string& temporary = {},
                     unsigned mode = 0600, bool durable = true);

// appendLine adds `line` (which ends in "\n") to the log `path`, first
// ending a torn last line with options.tornEnd, in one write so the two
// never part. A file that does not exist yet is created with mode 0600; one
// that exists is only ever appended to, never replaced, even when it cannot
// be opened. Only a plain file is written: a link in its place is never
// followed (ELOOP), and a folder, fifo, socket or device is refused (EISDIR,
// EINVAL, ENXIO) without waiting on it. Throws FileError: "read" when the
// last byte could not be read, "write" for any other step (with
// options.takeBack, a failed write leaves the file as it found it).
void appendLine(const std::filesystem::path& path, std::string_view line, const AppendOptions& options = {});
void appendLine(const Beneath& place, std::string_view line, const AppendOptions& options = {});

}  // namespace Files
}  // namespace vellacort::platform
