#include "platform/DirCloudFolder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/DirCloudLayout.hpp"

namespace vellacort::platform::DirCloudFolder {

namespace fs = std::filesystem;

namespace {

// kParentNotThere ends the sentence of a root that may be made but has no
// folder to be made in.
constexpr const char* kParentNotThere = " cannot be made: its parent folder is not there — a drive not mounted?";

}  // namespace

std::optional<Identity> identityOf(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return std::nullopt;
  }
  return Identity{info.st_dev, info.st_ino};
}

bool isDirectory(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

bool isMountPoint(const fs::path& root) {
  struct stat here {};
  struct stat above {};
  return ::stat(root.c_str(), &here) == 0 && ::stat((root / "..").c_str(), &above) == 0 &&
         (here.st_dev != above.st_dev || here.st_ino == above.st_ino);
}

bool holdsCloud(const fs::path& root) {
  std::error_code error;
  // Not the lock file alone: a call cut short as a drive went may leave
  // it in the bare mount point.
  for (const char* own : {DirCloudLayout::kSeqFile, DirCloudLayout::kZonesDir, DirCloudLayout::kSubscriptionsFile}) {
    if (fs::exists(fs::symlink_status(root / own, error))) {
      return true;
    }
  }
  return false;
}

bool there(const fs::path& root, const std::function<bool()>& mountPoint, const std::function<bool()>& mayFill) {
  // The memory is asked first: a folder that may be filled costs no look
  // inside it.
  return isDirectory(root) && !(mountPoint && mountPoint() && !isMountPoint(root)) &&
         (!mayFill || mayFill() || holdsCloud(root));
}

CloudDatabaseError notThere(const fs::path& root) {
  return {CloudDatabaseCode::networkUnavailable, "the cloud folder " + root.string() + kNotThereTail};
}

CloudDatabaseError moved(const fs::path& root) {
  return {CloudDatabaseCode::networkFailure, "the cloud folder " + root.string() + kMovedTail};
}

CloudDatabaseError empty(const fs::path& root) {
  return {CloudDatabaseCode::networkUnavailable, "the cloud folder " + root.string() + kEmptyTail};
}

void requireThere(const fs::path& root, const std::function<bool()>& mountPoint, const std::function<bool()>& mayFill) {
  if (!there(root, mountPoint)) {
    // The bare mount point of a drive not mounted: nothing of the folder's.
    throw notThere(root);
  }
  if (mayFill && !mayFill() && !holdsCloud(root)) {
    throw empty(root);
  }
}

void requireSomething(const fs::path& root) {
  struct stat info {};
  if (::stat(root.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
    throw notThere(root);
  }
}

void open(const fs::path& root, const Rules& rules) {
  std::error_code error;
  if (fs::exists(root, error)) {
    if (fs::is_directory(root, error)) {
      requireThere(root, rules.mountPoint, rules.mayFill);  // a drive's bare mount point is not the folder
    }
  } else if (!error) {
    if (rules.mayMake && !rules.mayMake()) {
      requireSomething(root);
    }
    // Only in a folder that is there: a parent missing is a drive not
    // mounted yet, and a folder made in its mount point would hide it.
    const fs::path named = root.has_filename() ? root : root.parent_path();  // "/a/cloud/" names "/a/cloud"
    const fs::path parent = named.parent_path().empty() ? fs::path(".") : named.parent_path();
    if (!isDirectory(parent)) {
      throw CloudDatabaseError(CloudDatabaseCode::networkUnavailable,
                               "the cloud folder " + root.string() + kParentNotThere);
    }
    if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) {
      DirCloudLayout::failIo("make", root, errno);
    }
  }
  if (!fs::is_directory(root, error)) {
    throw CloudDatabaseError(CloudDatabaseCode::internalError,
                             "the cloud directory " + root.string() + " is not a directory");
  }
  DirCloudLayout::failWhereRefused(root, root);
  if (::access(root.c_str(), W_OK | X_OK) != 0) {
    DirCloudLayout::failIo("use", root, errno);
  }
  if (rules.found) {
    rules.found(isMountPoint(root));
  }
}

}  // namespace vellacort::platform::DirCloudFolder
