#pragma once
// UserDirs finds the person's own folders the way the desktop names them:
// the home folder, the configuration folder ($XDG_CONFIG_HOME), the
// Downloads folder and the runtime folder where the user manager keeps its
// sockets ($XDG_RUNTIME_DIR). The service's home, the login agent's unit and the
// app's saved settings are all found from here. Every lookup takes the
// environment as a function so tests can hand it one of their own.
// Pure; callable from any thread.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vellacort::platform::UserDirs {

// Environment looks a variable up: its value, or nothing when it is unset.
using Environment = std::function<std::optional<std::string>(const char*)>;

// process is this process's own environment.
Environment process();

// home is $HOME when set and not empty, else the account's home folder from
// the password database, else "/".
std::filesystem::path home(const Environment& environment);

// config is $XDG_CONFIG_HOME when it is an absolute path (a relative one is
// ignored, as the desktop's rules say), else "<home>/.config".
std::filesystem::path config(const Environment& environment);

// kMaxUserDirsBytes bounds what is read of user-dirs.dirs, a file of a few
// lines; a larger one is not read at all.
inline constexpr std::size_t kMaxUserDirsBytes = 16 * 1024;

// downloads is the Downloads folder as the desktop's own programs find it:
// $XDG_DOWNLOAD_DIR when it is an absolute path, else the last
// XDG_DOWNLOAD_DIR line of "<config>/user-dirs.dirs" (a double-quoted
// "$HOME/<folder>" or absolute path, backslash escaping the next
// character, trailing slashes dropped; lines of any other form are
// skipped), else "<home>/Downloads".
std::filesystem::path downloads(const Environment& environment);

// runtime is $XDG_RUNTIME_DIR when it is an absolute path, else
// "/run/user/<uid>", where the user manager keeps its sockets.
std::filesystem::path runtime(const Environment& environment);

// ensurePrivate makes `folder` owner-only (mode 0700) when it is missing,
// with any missing parents as the file-creation mask has them; a folder
// that exists is left as the person set it. Throws FileError("write", ...)
// when it cannot be made.
void ensurePrivate(const std::filesystem::path& folder);

}  // namespace vellacort::platform::UserDirs
