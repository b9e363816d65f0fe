#include "platform/DirCloudLayout.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string_view>
#include <system_error>

#include "crypto/Hex.hpp"
#include "crypto/Random.hpp"
#include "platform/CloudDatabase.hpp"
#include "platform/Decimal.hpp"
#include "platform/DirCloudLimits.hpp"
#include "platform/Files.hpp"

namespace vellacort::platform::DirCloudLayout {

namespace fs = std::filesystem;

namespace {

// hexValue reads one digit of a name this store wrote: lower case only.
int hexValue(char c) { return c >= 'A' && c <= 'F' ? -1 : crypto::hexDigitValue(c); }

}  // namespace

std::string hexOf(std::string_view text) {
  return crypto::toHex({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

std::optional<std::string> textOfHex(std::string_view hex) {
  if (hex.empty() || hex.size() % 2 != 0) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hexValue(hex[i]);
    const int low = hexValue(hex[i + 1]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

bool isUsableName(std::string_view name) { return !name.empty() && name.size() <= DirCloudLimits::kMaxNameBytes; }

fs::path zoneDir(const fs::path& root, const std::string& zone) { return root / kZonesDir / hexOf(zone); }

fs::path rootOfZone(const fs::path& zone) { return zone.parent_path().parent_path(); }

std::optional<Incarnation> zoneIncarnation(const fs::path& root, const fs::path& zone) {
  const auto text = readFile(root, zone / kEpochFile);
  if (!text) {
    return std::nullopt;
  }
  const std::string_view whole = *text;
  const std::size_t end = whole.find('\n');
  Incarnation out{std::string(whole.substr(0, end)), 0};
  if (out.epoch.empty()) {
    return std::nullopt;
  }
  if (end != std::string_view::npos) {
    std::string_view mark = whole.substr(end + 1);
    if (const std::size_t close = mark.find('\n'); close != std::string_view::npos) {
      mark = mark.substr(0, close);
    }
    out.mark = Decimal::readUnsigned(mark).value_or(0);
  }
  return out;
}

void writeIncarnation(const fs::path& root, const fs::path& zone, const Incarnation& incarnation, bool durable) {
  writeAtomically(root, zone / kEpochFile, incarnation.epoch + "\n" + std::to_string(incarnation.mark) + "\n", {},
                  durable);
}

std::optional<std::string> zoneEpoch(const fs::path& root, const std::string& zone) {
  if (!isUsableName(zone)) {
    return std::nullopt;
  }
  auto incarnation = zoneIncarnation(root, zoneDir(root, zone));
  if (!incarnation) {
    return std::nullopt;
  }
  return std::move(incarnation->epoch);
}

Incarnation requireIncarnation(const fs::path& root, const std::string& zone) {
  auto incarnation = isUsableName(zone) ? zoneIncarnation(root, zoneDir(root, zone)) : std::nullopt;
  if (!incarnation) {
    throw CloudDatabaseError(CloudDatabaseCode::zoneNotFound, "the record zone " + zone + " has not been made");
  }
  return std::move(*incarnation);
}

std::string requireZone(const fs::path& root, const std::string& zone) {
  return std::move(requireIncarnation(root, zone).epoch);
}

void failIo(const char* doing, const fs::path& path, int err) {
  // A file system that lacks a step every write takes fails every write
  // alike: its sentence says what it lacks, short enough to be shown whole,
  // rather than a path and the system's word for the error.
  if (FileError::lacking(err)) {
    const std::string_view verb = doing;
    const char* lacks = verb == FileError::kSetPermissions ? "set a file's permissions"
                        : verb == FileError::kRenameOver   ? "rename a file over another"
                                                           : nullptr;
    if (lacks != nullptr) {
      throw CloudDatabaseError(CloudDatabaseCode::internalError,
                               std::string("the cloud folder's file system cannot ") + lacks +
                                   ", which every write needs (a FAT drive?): choose a folder on another drive");
    }
  }
  throw CloudDatabaseError(CloudDatabaseCode::internalError, "the cloud directory could not " + std::string(doing) +
                                                                 " " + path.string() + ": " +
                                                                 std::generic_category().message(err));
}

void failUnmended(const std::string& file, const std::string& what) {
  throw CloudDatabaseError(CloudDatabaseCode::damaged, "the cloud folder's " + file + " " + what +
                                                           ", and it could not be set aside; remove it from the "
                                                           "cloud folder");
}

void failWhereRefused(const fs::path& root, const fs::path& path) {
  // refusal says how a folder refuses this service, or gives nothing; it
  // is listed only once it may be entered.
  const auto refusal = [](int entered, const std::function<int()>& listed) -> const char* {
    if (entered == EACCES || entered == EPERM) {
      return "may not be entered";
    }
    if (entered != 0) {
      return nullptr;  // no folder there: judged by its own name
    }
    const int error = listed();
    return error == EACCES || error == EPERM ? "may not be read" : nullptr;
  };
  const auto fail = [](const std::string& folder, const char* how) {
    throw CloudDatabaseError(CloudDatabaseCode::damaged,
                             folder + " " + how + " by this service; give the service's user access to it again");
  };
  // A folder is opened for listing by the walk to what it holds, which
  // the call holds for its length (HeldWalks) and makes anyway: the look
  // costs no step of its own where each crosses the network. Any name
  // below it will do; only the folder is reached.
  const auto opened = [&](const fs::path& folder) { return Beneath(root, folder / kLockFile).error(); };
  const auto rootListed = [&] { return opened(root); };
  const int rootEntered = Files::mayEnter(root);
  if (const char* how = refusal(rootEntered, rootListed)) {
    fail("the cloud folder", how);
  }
  const fs::path relative = path.lexically_relative(root);
  if (rootEntered != 0 || relative.empty() || relative == "." || *relative.begin() == "..") {
    return;
  }
  fs::path at = root;
  for (const auto& step : relative) {
    at /= step;
    const Beneath place(root, at);
    const auto listed = [&] { return opened(at); };
    const int entered = Files::mayEnter(place);
    if (const char* how = refusal(entered, listed)) {
      fail("the cloud folder's " + relativeName(root, at), how);
    }
    if (entered != 0) {
      return;
    }
  }
}

namespace {

// failFile fails a step on a file: where a folder on its way refuses this
// service, in words that name that folder; else as failIo.
[[noreturn]] void failFile(const fs::path& root, const fs::path& path, const FileError& error) {
  if (error.error() == EACCES || error.error() == EPERM) {
    failWhereRefused(root, path.parent_path());
  }
  failIo(error.verb(), error.path(), error.error());
}

}  // namespace

std::optional<std::string> readFile(const fs::path& root, const fs::path& path, std::size_t limit) {
  try {
    return Files::readPlain(Beneath(root, path), limit);
  } catch (const FileError& error) {
    failFile(root, path, error);
  }
}

void writeAtomically(const fs::path& root, const fs::path& path, std::string_view data, const std::string& temporary,
                     bool durable) {
  try {
    Files::writeAtomically(Beneath(root, path), data, temporary, 0600, durable);
  } catch (const FileError& error) {
    failFile(root, path, error);
  }
}

void syncFolder(const fs::path& root) {
  const Fd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0 || ::syncfs(fd.get()) != 0) {
    failIo("sync", root, errno);
  }
}

void appendLine(const fs::path& root, const fs::path& path, const std::string& line) {
  try {
    Files::appendLine(Beneath(root, path), line + "\n");
  } catch (const FileError& error) {
    failFile(root, path, error);
  }
}

void makeDirectory(const fs::path& root, const fs::path& path) {
  if (const int error = Files::makeFolder(Beneath(root, path), 0700); error != 0 && error != EEXIST) {
    failIo("make", path, error);
  }
}

std::vector<fs::path> zoneFolders(const fs::path& root) {
  std::vector<fs::path> out;
  const fs::path zones = root / kZonesDir;
  const int fd = Files::openFolder(Beneath(root, zones));
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT || error == ELOOP || error == ENOTDIR) {
      return out;  // no zones; what stands in the folder's place is set aside when a zone is used
    }
    if (error == EACCES || error == EPERM) {
      failWhereRefused(root, zones);
    }
    failIo("read", zones, error);
  }
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(fd), ::closedir);
  if (!listing) {
    const int error = errno;
    ::close(fd);
    failIo("read", zones, error);
  }
  for (;;) {
    errno = 0;
    const dirent* item = ::readdir(listing.get());
    if (item == nullptr) {
      if (errno != 0) {
        failIo("read", zones, errno);
      }
      return out;
    }
    const std::string_view name(item->d_name);
    struct stat info {};
    if (name == "." || name == ".." ||
        ::fstatat(::dirfd(listing.get()), item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode)) {
      continue;
    }
    out.push_back(zones / item->d_name);
  }
}

bool setAside(const fs::path& root, const fs::path& path) {
  // A numbered name or two is the common case; past those, a random one
  // that no one planted beforehand.
  constexpr int kNumbered = 16;
  constexpr int kRandom = 4;
  constexpr std::size_t kLongestName = 255;
  const Beneath place(root, path);
  for (int attempt = 0; attempt < kNumbered + kRandom; ++attempt) {
    std::string suffix = kAsideSuffix;
    if (attempt > 0) {
      suffix += attempt < kNumbered ? std::to_string(attempt + 1) : crypto::Random::hex(8);
    }
    std::string name = place.name();
    if (name.size() + suffix.size() > kLongestName) {
      name.resize(kLongestName - suffix.size());
    }
    const int error = Files::moveUnder(place, name + suffix);
    if (error == 0) {
      return true;
    }
    if (error != EEXIST && error != ENOTEMPTY) {
      return false;
    }
  }
  return false;
}

Entry entryAt(const fs::path& root, const fs::path& path) {
  struct stat info {};
  if (const int error = Files::statOf(Beneath(root, path), info); error != 0) {
    // A link or a file on the way is judged where it stands, by its own name.
    return error == ENOENT || error == ENOTDIR || error == ELOOP ? Entry::missing : Entry::other;
  }
  if (S_ISDIR(info.st_mode)) {
    return Entry::folder;
  }
  return S_ISREG(info.st_mode) ? Entry::plain : Entry::other;
}

Damage damageAt(const fs::path& root, const fs::path& path, Entry kind, bool small, bool opened) {
  const Beneath place(root, path);
  struct stat info {};
  if (const int error = Files::statOf(place, info); error != 0) {
    // A folder on the way that refuses this service is no damage here:
    // failWhereRefused names it.
    return error == ENOENT || error == ENOTDIR || error == ELOOP || error == EACCES || error == EPERM
               ? Damage::none
               : Damage::wrongKind;
  }
  const Entry at = S_ISDIR(info.st_mode) ? Entry::folder : S_ISREG(info.st_mode) ? Entry::plain : Entry::other;
  if (at != kind) {
    return Damage::wrongKind;
  }
  if (kind != Entry::plain) {
    return Damage::none;
  }
  if (info.st_nlink > 1) {
    return Damage::hardLink;
  }
  if (small && static_cast<std::uint64_t>(info.st_size) > kSmallFileBytes) {
    return Damage::tooLarge;
  }
  if (!opened) {
    return Damage::none;
  }
  const Fd fd(Files::openPlain(place, O_RDONLY));
  return fd.get() < 0 && errno == EACCES ? Damage::unreadable : Damage::none;
}

std::string relativeName(const fs::path& root, const fs::path& path) {
  return path.lexically_relative(root).generic_string();
}

}  // namespace vellacort::platform::DirCloudLayout
