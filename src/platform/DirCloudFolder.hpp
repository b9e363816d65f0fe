#pragma once
// DirCloudFolder is the directory cloud's root as a place: whether it is
// there, what stands there when it is (its device and inode), and when it
// may be made. DirCloudStore asks it before every call and DirCloudPushes
// checks with it that the folder watched is still the one at the path.
//
// Its rule: the root is the person's. It is made only when its owner
// allows (the first time the service sets it up, or any time for a tool
// or a phone simulator) and only in a parent folder that is there, never
// with its parents: a folder made in a bare mount point would hide the
// drive. A root that stood there once and is gone (a drive not mounted, a
// folder moved away) is "not there", and nothing is made or written at its
// path until it is back. A root that was a mount point when its owner
// used it is there only while a drive is mounted at it, so the bare mount
// point an unmounted drive leaves is not taken for it. A root its owner
// may not fill (one used before, whose drive may be mounted at it) that
// holds none of the cloud's files is not there either: it is the bare
// mount point of a drive not mounted yet, until the cloud's files are
// seen in it. The folder at the
// path is known by its device and inode: another folder put in its place
// (a copy, a remount, a bind mount taken away) is another folder.
//
// Functions over the path, callable from any thread: all of them only
// look, but open, which makes the root when its rules allow. The root may
// be reached through a link (the person's choice); nothing below it is
// looked at or made here.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "platform/CloudDatabase.hpp"

namespace vellacort::platform::DirCloudFolder {

// kNotThereTail ends the sentence of a root that is not there.
inline constexpr const char* kNotThereTail = " is not there — a drive or synced folder not mounted, or moved?";
// kEmptyTail ends the sentence of a root not filled since it holds none of
// the cloud's files.
inline constexpr const char* kEmptyTail = " is empty — its drive may not be mounted yet";
// kMovedTail ends the sentence of a call during which a folder of the
// store was moved or replaced (a sync program putting a copy in its place).
inline constexpr const char* kMovedTail = " was moved or replaced while this computer used it; it is tried again";

// Identity is what stands at the path: its device and inode.
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;

  bool operator==(const Identity&) const = default;
};

// identityOf is the identity of the folder at `path` (a link followed), or
// nothing when nothing can be looked at there.
std::optional<Identity> identityOf(const std::filesystem::path& path);

// isDirectory tells whether a folder stands at `path` (a link followed).
bool isDirectory(const std::filesystem::path& path);
// holdsCloud tells whether the cloud's counter, zones or subscriptions
// stand in the root (links not followed).
bool holdsCloud(const std::filesystem::path& root);
// isMountPoint tells whether a drive is mounted at the root: the folder is
// on another device than the folder above it (or is the top of the tree).
bool isMountPoint(const std::filesystem::path& root);

// there tells whether the root stands there: a folder, a mount point
// when `mountPoint` (may be null) says it was one when its owner used it,
// and holding the cloud's files when `mayFill` (may be null) says it may
// not be filled.
bool there(const std::filesystem::path& root, const std::function<bool()>& mountPoint,
           const std::function<bool()>& mayFill = {});
// notThere is the failure of a call that finds the root not there.
CloudDatabaseError notThere(const std::filesystem::path& root);
// empty is the failure of a call that finds the root holding none of the
// cloud's files while it may not be filled.
CloudDatabaseError empty(const std::filesystem::path& root);
// moved is the failure of a call whose folders were moved or replaced
// under it (networkFailure: tried again as a folder that did not answer).
CloudDatabaseError moved(const std::filesystem::path& root);
// requireThere fails with notThere, or empty, when `there` does not hold.
void requireThere(const std::filesystem::path& root, const std::function<bool()>& mountPoint,
                  const std::function<bool()>& mayFill = {});
// requireSomething fails with notThere when nothing at all stands at the
// root; a root that cannot be looked at for another reason is left to the
// call, which fails in its own words.
void requireSomething(const std::filesystem::path& root);

// Rules are what the folder's owner says of it (each may be null).
struct Rules {
  // mayMake: whether a root missing may be made now (null: it may).
  std::function<bool()> mayMake;
  // mountPoint: whether a drive was mounted at the root when its owner used it.
  std::function<bool()> mountPoint;
  // found hears that the root was found there (or made), and whether a
  // drive is mounted at it.
  std::function<void(bool mountPoint)> found;
  // mayFill: whether a root that stands there holding none of the cloud's
  // files may be set up (null: it may).
  std::function<bool()> mayFill;
};

// open makes the root (mode 0700) when it is missing, `rules` allow it and
// its parent folder is there, and checks that it is a folder this service
// may use; it tells `rules.found`. It throws networkUnavailable in words
// that name it when it is not there, internalError when it cannot be made
// or used.
void open(const std::filesystem::path& root, const Rules& rules);

}  // namespace vellacort::platform::DirCloudFolder
