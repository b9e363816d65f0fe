/*
 * Resolves the home folder from the environment, creates it, checks the way to it, and reads,
 * replaces, overwrites or sets aside the files directly inside it. Most failures leave as
 * HomeError, built by fileError from a saved errno or worded on the spot; overwrite returns the
 * errno instead and setAside returns nothing. No state is shared beyond the path, so the order of
 * calls matters only on disk: checkReach stops quietly at the first folder that does not exist,
 * and ensure makes what is missing.
 */
#include "service/base/Home.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <openssl/crypto.h>

#include "platform/Files.hpp"
#include "platform/UserDirs.hpp"

namespace vellacort::service {

namespace {

std::string reason(int error) { return std::strerror(error); }

HomeError fileError(const std::string& what, const std::filesystem::path& path, int error) {
  return HomeError("could not " + what + " " + path.string() + " — " + reason(error), HomeError::Kind::failed,
                   reason(error));
}

// ownGroupAlone says whether `group` is this user's own private group: the
// user's primary group, named as the user is, with no other member listed.
// Systems that give each user such a group often set a umask that leaves
// new folders group-writable, and nobody else can write through it.
bool ownGroupAlone(gid_t group) {
  if (group != ::getegid()) {
    return false;
  }
  // Both lookups share this buffer. One that fails, also because an entry needs more than these
  // 16384 bytes, answers false, so the caller treats the folder as shared rather than private.
  std::vector<char> buffer(16384);
  struct passwd user {};
  struct passwd* foundUser = nullptr;
  if (::getpwuid_r(::geteuid(), &user, buffer.data(), buffer.size(), &foundUser) != 0 || foundUser == nullptr) {
    return false;
  }
  // Copied out because pw_name points into `buffer`, which getgrgid_r is about to overwrite.
  const std::string name = user.pw_name;
  struct group entry {};
  struct group* foundGroup = nullptr;
  if (::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &foundGroup) != 0 || foundGroup == nullptr ||
      name != entry.gr_name) {
    return false;
  }
  // gr_mem ends with a null pointer, and an empty list passes. The user may be listed in their own
  // group; one other name is enough to refuse.
  for (char** member = entry.gr_mem; *member != nullptr; ++member) {
    if (name != *member) {
      return false;
    }
  }
  return true;
}

}  // namespace

Home Home::resolve(const std::function<std::optional<std::string>(const char*)>& environment) {
  if (auto value = environment(kEnvironmentKey); value && !value->empty()) {
    return Home(std::filesystem::absolute(*value));
  }
  if (auto data = environment("XDG_DATA_HOME"); data && !data->empty() && (*data)[0] == '/') {
    return Home(std::filesystem::path(*data) / "Vellacort");
  }
  return Home(platform::UserDirs::home(environment) / ".local" / "share" / "Vellacort");
}

Home Home::standard() { return resolve(platform::UserDirs::process()); }

std::optional<std::string> Home::readText(std::string_view name, std::size_t limit) const {
  const auto target = file(name);
  try {
    return platform::Files::readPlain(target, limit);
  } catch (const platform::FileError& error) {
    // The reason goes in twice: inside the full sentence, and alone as why(), for callers that
    // word their own.
    const auto refusal = [&](const std::string& why, HomeError::Kind kind) {
      return HomeError("could not read " + target.string() + " — " + why, kind, why);
    };
    switch (error.fault()) {
      case platform::FileFault::link:
        throw refusal("it is a link, and a link in the home is never followed", HomeError::Kind::link);
      case platform::FileFault::notPlain:
        throw refusal("it is not a plain file", HomeError::Kind::notPlain);
      case platform::FileFault::tooLarge:
        throw refusal("it is larger than " + std::to_string(limit) + " bytes", HomeError::Kind::tooLarge);
      // A failure of the system is not a refusal: it leaves the switch and is reported with its
      // errno and kind `failed`.
      case platform::FileFault::failed:
        break;
    }
    throw fileError("read", target, error.error());
  }
}

std::optional<std::vector<std::uint8_t>> Home::read(std::string_view name, std::size_t limit) const {
  auto text = readText(name, limit);
  if (!text) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes(text->begin(), text->end());
  // The text may be a key file's: its copy goes wiped.
  OPENSSL_cleanse(text->data(), text->size());
  return bytes;
}

void Home::writeAtomically(std::string_view name, const std::vector<std::uint8_t>& data) const {
  writeAtomically(name, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

void Home::writeAtomically(std::string_view name, std::string_view data) const {
  const auto target = file(name);
  try {
    platform::Files::writeAtomically(target, data);
  } catch (const platform::FileError& error) {
    throw fileError("write", target, error.error());
  }
}

int Home::overwrite(std::string_view name, std::string_view data) const {
  // Opened without O_TRUNC: the old bytes stay until they are written over, and a file of the
  // wrong size is turned away below with its content untouched.
  const int fd = platform::Files::openPlain(file(name), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    return errno;
  }
  struct stat info {};
  int error = 0;
  if (::fstat(fd, &info) != 0) {
    error = errno;
  } else if (static_cast<std::uint64_t>(info.st_size) != data.size()) {
    error = EINVAL;
  } else {
    // pwrite may write less than asked, so the loop goes on from `done`. With 100 bytes of data
    // and a first write of 60, the second call writes the last 40 at offset 60.
    for (std::size_t done = 0; done < data.size();) {
      const ssize_t wrote = ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(done));
      if (wrote < 0 && errno == EINTR) {
        continue;
      }
      // A write of zero bytes sets no errno and would repeat forever, so it ends the loop as EIO.
      if (wrote <= 0) {
        error = wrote < 0 ? errno : EIO;
        break;
      }
      done += static_cast<std::size_t>(wrote);
    }
  }
  // A close error counts only when nothing failed earlier, so the caller gets the first cause.
  if (::close(fd) != 0 && error == 0) {
    error = errno;
  }
  return error;
}

std::optional<std::string> Home::setAside(std::string_view name, std::int64_t at) const {
  std::string aside(name);
  aside += kSetAsideMark;
  aside += std::to_string(at);
  const auto from = file(name);
  const auto to = file(aside);
  int moved = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  if (moved != 0 && errno == EINVAL) {
    // A file system that cannot promise not to replace: a plain move.
    moved = ::rename(from.c_str(), to.c_str());
  }
  if (moved != 0) {
    return std::nullopt;
  }
  return aside;
}

const Home& Home::ensure() const {
  struct stat info {};
  // stat follows links, so a home that is itself a link to a folder is accepted, and the chmod
  // below acts on the folder it points to.
  if (::stat(path_.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) {
      throw HomeError("the home " + path_.string() + " exists and is not a folder");
    }
    if (::chmod(path_.c_str(), 0700) != 0) {
      throw fileError("set the permissions of", path_, errno);
    }
    return *this;
  }
  // Make each missing folder from the top down with mode 0700, as the
  // home's parents are made with it.
  std::filesystem::path built;
  // For "/home/u/.local" this tries "/", "/home", "/home/u" and "/home/u/.local" in turn. Folders
  // already there answer EEXIST and keep their modes; only those made here are set to 0700.
  for (const auto& part : path_) {
    built /= part;
    if (::mkdir(built.c_str(), 0700) != 0) {
      if (errno == EEXIST) {
        continue;
      }
      throw fileError("make", built, errno);
    }
    ::chmod(built.c_str(), 0700);  // the umask may have narrowed it further
  }
  // EEXIST above says only that something has the name, not that it is a folder, so the finished
  // path is looked at once more.
  if (::stat(path_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    throw HomeError("the home " + path_.string() + " exists and is not a folder");
  }
  if (::chmod(path_.c_str(), 0700) != 0) {
    throw fileError("set the permissions of", path_, errno);
  }
  return *this;
}

// Walks the path one part at a time. `at` is the folder reached so far, free of links, and `rest`
// queues the parts still to come; a link puts the parts of its target at the front of the queue. A
// folder is checked before the walk enters it.
void Home::checkReach() const {
  // The system follows at most 40 links in one path; so does this walk.
  constexpr int kMostLinks = 40;
  const uid_t own = ::geteuid();
  const std::filesystem::path whole = std::filesystem::absolute(path_);
  const auto refuse = [&](const std::filesystem::path& folder) {
    return HomeError("the home " + path_.string() + " is reached through " + folder.string() +
                     ", which another user may change — put the home where only you can change the folders above it");
  };
  // check refuses the folder `at`, as lstat described it; `last` is whether
  // it is the home itself.
  const auto check = [&](const std::filesystem::path& at, const struct stat& info, bool last) {
    // Root may own the folders above the home but not the home itself, which must be this user's.
    const bool owned = info.st_uid == own || (info.st_uid == 0 && !last);
    // The group database is consulted only when the group may write and others may not.
    const bool shared = (info.st_mode & S_IWOTH) != 0 || ((info.st_mode & S_IWGRP) != 0 && !ownGroupAlone(info.st_gid));
    // A folder like /tmp with mode 1777 is shared but sticky, so it passes above the home and is
    // refused as the home. One with mode 0775 passes when its group is the user's own private one.
    if (!owned || (shared && (last || (info.st_mode & S_ISVTX) == 0))) {
      throw refuse(at);
    }
  };
  const std::filesystem::path below = whole.relative_path();
  std::deque<std::filesystem::path> rest(below.begin(), below.end());
  std::filesystem::path at = whole.root_path();
  struct stat info {};
  if (::lstat(at.c_str(), &info) != 0) {
    throw fileError("look at", at, errno);
  }
  check(at, info, rest.empty());
  int links = 0;
  while (!rest.empty()) {
    const std::filesystem::path part = rest.front();
    rest.pop_front();
    if (part.empty() || part == ".") {
      continue;
    }
    if (part == "..") {
      // `at` holds no link, so its parent is the folder above it.
      at = at.parent_path();
      continue;
    }
    const std::filesystem::path next = at / part;
    if (::lstat(next.c_str(), &info) != 0) {
      // Nothing can exist below a missing folder, so there is nothing further to check.
      if (errno == ENOENT) {
        return;
      }
      throw fileError("look at", next, errno);
    }
    if (S_ISLNK(info.st_mode)) {
      // In a sticky folder another user's link is theirs to change.
      if (info.st_uid != own && info.st_uid != 0) {
        throw refuse(next);
      }
      // The count covers the whole walk, so links that point at each other end here instead of
      // looping forever.
      if (++links > kMostLinks) {
        throw HomeError("the home " + path_.string() + " is reached through too many links");
      }
      std::error_code error;
      const std::filesystem::path target = std::filesystem::read_symlink(next, error);
      if (error) {
        throw fileError("look at", next, error.value());
      }
      // A relative target starts from the folder that holds the link, which `at` still is. With
      // /home/u/data linking to ../srv, the queue gets "..", "srv" and the walk goes to /home,
      // then /home/srv. An absolute target starts again at the root, already checked above.
      if (target.is_absolute()) {
        at = target.root_path();
      }
      const std::filesystem::path relative = target.relative_path();
      rest.insert(rest.begin(), relative.begin(), relative.end());
      continue;
    }
    if (!S_ISDIR(info.st_mode)) {
      // Not a folder: ensure() says so.
      return;
    }
    check(next, info, rest.empty());
    at = next;
  }
}

}  // namespace vellacort::service
