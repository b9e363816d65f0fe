#include "platform/DirCloudFileSystem.hpp"

#include <sys/vfs.h>

#include <cerrno>
#include <system_error>

namespace vellacort::platform::DirCloudFileSystem {

namespace {

// Named is a file system type whose changes made elsewhere are not heard.
struct Named {
  Type type;
  const char* name;
};

// The types (linux/magic.h and the file systems' own sources) of network,
// cluster and user-space file systems: a write on another machine, or in
// a user-space server, never passes through this kernel's inotify.
constexpr Named kNotHeard[] = {
    {kNfs, "NFS"},
    {0x517B, "SMB"},
    {0xFF534D42, "SMB (CIFS)"},
    {kSmb2, "SMB"},
    {kFuse, "FUSE"},
    {0x01021997, "9p"},
    {0x00C36400, "Ceph"},
    {0x5346414F, "AFS"},
    {0x6B414653, "AFS"},
    {0x0BD00BD0, "Lustre"},
    {0x01161970, "GFS2"},
    {0x7461636F, "OCFS2"},
    {0x73757245, "Coda"},
    {0x564C, "NCP"},
    {0x20030528, "OrangeFS"},
    {0x47504653, "GPFS"},
    {0x786F4256, "VirtualBox shared folder"},
};

}  // namespace

std::optional<Type> typeOf(const std::filesystem::path& path) {
  struct statfs info {};
  if (::statfs(path.c_str(), &info) != 0) {
    return std::nullopt;
  }
  // f_type is a signed word, of 32 bits on some systems, where the high
  // types (SMB2's) come negative.
  return static_cast<Type>(static_cast<std::uint32_t>(info.f_type));
}

std::optional<std::string> notHeardName(Type type) {
  for (const Named& named : kNotHeard) {
    if (named.type == type) {
      return named.name;
    }
  }
  return std::nullopt;
}

std::optional<std::string> notHeard(const std::filesystem::path& root, const TypeOf& typeOf) {
  const auto type = typeOf ? typeOf(root) : DirCloudFileSystem::typeOf(root);
  if (!type) {
    return std::nullopt;
  }
  if (const auto name = notHeardName(*type)) {
    return "the cloud folder's file system (" + *name +
           ") does not tell this computer of changes made on another machine or by its server";
  }
  return std::nullopt;
}

std::string whyNotWatched(int error, bool instance) {
  if (error == EMFILE || error == ENOSPC || error == ENFILE) {
    return std::string("the system's inotify ") + (instance ? "instances" : "watches") + " are used up (" +
           std::generic_category().message(error) + ")";
  }
  return "inotify could not watch it (" + std::generic_category().message(error) + ")";
}

}  // namespace vellacort::platform::DirCloudFileSystem
