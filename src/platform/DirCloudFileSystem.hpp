#pragma once
// DirCloudFileSystem says how changes to the cloud folder become known to
// its watch (DirCloudPushes): heard, when inotify watches the folder and
// tells of each write at once, or looked at, every
// DirCloudPushes::kLookEvery, when they cannot be heard. Its rule: writes
// are called heard only when a watch stands on a file system that tells
// it of them. inotify hears only the writes this machine's kernel makes:
// on a network or user-space file system (NFS, SMB, FUSE, 9p, Ceph, AFS,
// Lustre, a cluster file system and their like) the phone's writes come
// from another machine, or from behind the kernel's back, and a watch
// there would stay silent while calls wait, so none is made and the
// folder is looked at, as when inotify is used up. Whatever keeps writes
// from being heard is told in words a person reads, so `status` never
// says they are heard while they are not. The kind is asked at each look
// that makes the watch, so a drive mounted anew is judged anew.
//
// Pure functions; callable from any thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vellacort::platform::DirCloudFileSystem {

// Type is a file system's type as statfs gives it (f_type).
using Type = std::int64_t;
// TypeOf gives the type of the file system that holds a path, or nothing
// when it cannot be told; tests give one of their own.
using TypeOf = std::function<std::optional<Type>(const std::filesystem::path&)>;

// kNfs, kSmb2 and kFuse are some of the types whose changes are not heard.
inline constexpr Type kNfs = 0x6969;
inline constexpr Type kSmb2 = 0xFE534D42;
inline constexpr Type kFuse = 0x65735546;

// typeOf is the system's answer (statfs).
std::optional<Type> typeOf(const std::filesystem::path& path);

// notHeardName is the name of a file system of `type` whose changes made
// elsewhere inotify does not hear ("NFS", "SMB", "FUSE"...), or nothing
// for one whose changes it hears.
std::optional<std::string> notHeardName(Type type);

// notHeard is why changes to the folder at `root` are not heard, asked of
// `typeOf` (the system's when null), or nothing when they may be.
std::optional<std::string> notHeard(const std::filesystem::path& root, const TypeOf& typeOf);

// whyNotWatched is why a watch of the folder could not be made, from the
// error inotify gave, in words a person reads: inotify_init1 fails on
// instances used up (EMFILE), inotify_add_watch on watches (ENOSPC).
std::string whyNotWatched(int error, bool instance);

}  // namespace vellacort::platform::DirCloudFileSystem
