#pragma once
// Home names the service's home directory, the one folder that holds every
// file of the service: it resolves where the folder is, makes sure it
// exists with owner-only permissions, reads a file whole, replaces a file
// whole and atomically with owner-only permissions, and sets a damaged
// file aside where nothing overwrites it. Every component that keeps
// state on disk goes through it, and the app uses the same Home to find
// the service's socket.
//
// A plain value: it holds no handles, takes no lock, and each file has one
// writer that serialises its own writes.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellacort::service {

// HomeError is a failed file operation on the home; its sentence names the
// file and the reason. kind() tells a file refused for what stands in its
// place (a link, something other than a plain file, a file past its
// reader's cap) from any other failure, so a component can word its own
// refusal or set the thing aside.
class HomeError : public std::runtime_error {
 public:
  enum class Kind { failed, link, notPlain, tooLarge };

  explicit HomeError(const std::string& sentence) : std::runtime_error(sentence) {}
  // A refusal, or a failure of the system: `why` is the reason alone ("it
  // is not a plain file", "No space left on device"), which names no path
  // and which a component puts in a sentence of its own.
  HomeError(const std::string& sentence, Kind kind, std::string why)
      : std::runtime_error(sentence), kind_(kind), why_(std::move(why)) {}

  Kind kind() const { return kind_; }
  // refused tells whether the file was refused for what it is, not for a
  // failure of the system.
  bool refused() const { return kind_ != Kind::failed; }
  const std::string& why() const { return why_; }

 private:
  Kind kind_ = Kind::failed;
  std::string why_;
};

class Home {
 public:
  static constexpr const char* kEnvironmentKey = "VELLACORT_HOME";
  // kSocketFile is the service's local socket in the home: the service
  // listens there, and the terminal commands, the MCP bridge and the app
  // find it there.
  static constexpr const char* kSocketFile = "vellacort.sock";
  // kServiceLock is the folder in the home that a serving service holds
  // locked for its life, so no second service serves the home beside it,
  // whatever became of its socket; the app finds the holder by its lock.
  // A folder, not the home itself, whose lock is the app's own.
  static constexpr const char* kServiceLock = "service.lock";
  // kSetAsideMark joins a file's name and the epoch seconds at which it was
  // set aside: "devices.json.bad-1700000000".
  static constexpr const char* kSetAsideMark = ".bad-";

  explicit Home(std::filesystem::path path) : path_(std::move(path)) {}

  // standard is this process's home: VELLACORT_HOME when set and not
  // empty (taken literally, relative to the current directory), else
  // $XDG_DATA_HOME/Vellacort when XDG_DATA_HOME is an absolute path, else
  // ~/.local/share/Vellacort.
  static Home standard();
  // resolve is standard() over a given environment lookup, for tests.
  static Home resolve(const std::function<std::optional<std::string>(const char*)>& environment);

  const std::filesystem::path& path() const { return path_; }
  // file is the path of `name` directly inside the home.
  std::filesystem::path file(std::string_view name) const { return path_ / std::string(name); }

  // read gives the whole content of `name`, or nothing when the file does
  // not exist. Anything in the home may have been planted by another
  // program, so only a plain file of its own of at most `limit` bytes is
  // read: a link in its place is never followed, a fifo never waited on,
  // and each caller caps the file at far more than it ever writes. A file
  // that exists but cannot be read (permissions, a folder, a link, a fifo,
  // too large) throws HomeError, whose sentence is "could not read <path>
  // — <why>": callers that make a file on absence must never overwrite
  // one they merely failed to read. The buffers the bytes pass through
  // are wiped, so a key file leaves no copy behind.
  std::optional<std::vector<std::uint8_t>> read(std::string_view name, std::size_t limit) const;
  std::optional<std::string> readText(std::string_view name, std::size_t limit) const;

  // writeAtomically replaces `name` with `data`: "<name>.tmp" is created
  // with mode 0600 before any byte is written, synced, then renamed over
  // the target, so readers see the old content or the new, never half.
  // On any failure the temporary file is removed and HomeError is thrown.
  void writeAtomically(std::string_view name, std::string_view data) const;
  void writeAtomically(std::string_view name, const std::vector<std::uint8_t>& data) const;

  // overwrite writes `data` over the plain file `name` of exactly that
  // size, in place: it needs no new room on the disk, so it still works
  // when the disk is full, where writeAtomically's new file cannot be
  // made; in exchange a crash mid-write can leave it torn, so only a file
  // whose reader checks what it reads is written so. Never through a link,
  // never into a fifo. Returns 0, or the errno of what failed (ENOENT when
  // there is no such file, EINVAL when it is of another size).
  int overwrite(std::string_view name, std::string_view data) const;

  // setAside moves `name` out of its place to "<name>.bad-<at>", never over
  // anything already there, so that no later write replaces what it held
  // and a person can still look at it. Returns the new name, or nothing
  // when the file could not be moved and is still in its place.
  std::optional<std::string> setAside(std::string_view name, std::int64_t at) const;

  // ensure makes the directory (and missing parents) with mode 0700, or
  // sets an existing one to 0700; it throws HomeError when that fails or
  // when the path exists and is not a directory. Returns the same home.
  const Home& ensure() const;

  // checkReach refuses (HomeError) a home another user could swap while the
  // service runs: every folder the path passes through, from the root down
  // to the home, links followed as the system follows them (a link is only
  // ever changed by whoever may write the folder that holds it), must
  // belong to this user or to root, and none may be written by another user
  // (others, or a group other than the user's own private group), except a
  // sticky one above the home, as /tmp is, where nobody may rename what
  // another made; a link on the way must be this user's or root's. "the home <home> is reached
  // through <folder>, which another user may change — put the home where
  // only you can change the folders above it"; "the home <home> is reached
  // through too many links"; "could not look at <path> — <reason>". What
  // does not exist yet is left to ensure(), which makes it this user's.
  void checkReach() const;

 private:
  std::filesystem::path path_;
};

}  // namespace vellacort::service
