#pragma once
// ConfigFile reads and replaces an agent's configuration file for the app's
// wiring, where the agent's own tool is not at hand. Reading is bounded and
// says in one sentence why a file could not be read. Replacing never leaves
// a half-written file, nor one whose readers lost their access: the new
// bytes go to a private temporary file beside the target, take the
// target's mode (0600 for a file the app creates), and are renamed over
// it in one step; a failed step removes the temporary file and leaves the
// target as it was. The first time the app changes a file, it keeps the
// file as it was beside it ("<file>.vellacort.bak", with the file's mode);
// that backup is never replaced. A symbolic link in the file's place (a
// dotfiles setup) stays: the file it points to is the one replaced, its
// temporary file beside it. A file with another name (a hard link) is
// refused rather than parted from that name, since only a new file can be
// put in place in one step.
// Stateless; callable from any thread.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vellacort::app::ConfigFile {

// kMaxBytes bounds what is read; agents' files are far smaller, and a
// larger one is refused rather than read into memory whole.
constexpr std::size_t kMaxBytes = std::size_t{64} << 20;

// read gives the file's bytes, or nothing when there is none. Throws
// WiringError "that file could not be read: <reason>" when something else
// than a plain file stands there, it is larger than kMaxBytes, or reading
// it fails.
std::optional<std::string> read(const std::filesystem::path& path);

// readText is read for a file that must be UTF-8 text; other bytes are
// refused with "that file could not be read: <reason>".
std::optional<std::string> readText(const std::filesystem::path& path);

// replace puts `bytes` in place of `target` (making its folder when
// missing), backing the old file up first when no backup exists yet. The
// temporary file is ".<file name>.vellacort.<pid>" beside the target.
// Throws WiringError with the failed step's sentence ("could not write
// <path>: <reason>"), "that file is a link to <where it points>, which is
// not there, so nothing was written to it", or "that file has another name
// (a hard link), which writing it anew would part from it, so nothing was
// written to it".
void replace(const std::filesystem::path& target, std::string_view bytes, long pid);

}  // namespace vellacort::app::ConfigFile
