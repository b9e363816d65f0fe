/*
 * Keeps one profile file on disk and lets nothing into it that ProfileCheck::inspect refuses. A
 * write is inspected first, then takes the process-wide lock, prepares the directory and replaces
 * the file through a temporary name. Reading hands back bytes without inspecting them, so the
 * caller must do that. The object holds only paths, and each call looks at the disk afresh.
 */
#include "service/tripwire/ProfileStore.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/Files.hpp"
#include "service/base/ServiceError.hpp"

namespace vellacort::service {

namespace {

// Every write of this process goes through one temporary name, so two
// writes must never overlap.
std::mutex& writing() {
  static std::mutex mutex;
  return mutex;
}

std::string octal(unsigned mode) {
  std::string digits;
  // The loop body runs at least once, so mode 0 gives "0o0". 0600 yields 0, 0, then 6, each put in
  // front: "0o600".
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + (mode & 7U)));
    mode >>= 3U;
  } while (mode != 0);
  return "0o" + digits;
}

}  // namespace

ProfileStore::ProfileStore(const Home& home) : dir_(home.path() / directory), path_(dir_ / fileName) {}

void ProfileStore::prepare(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  // Set separately because create_directories leaves an existing directory's mode alone and gives
  // new ones the default mode.
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
}

bool ProfileStore::exists() const {
  std::error_code error;
  // status follows links, so a link counts by its target and a dangling one as absent.
  const auto status = std::filesystem::status(path_, error);
  return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

Inspected ProfileStore::put(std::span<const std::uint8_t> data) const {
  // Inspected before locking, so a refused profile touches no disk and slow scoring holds up no
  // other writer.
  Inspected inspected = ProfileCheck::inspect(data);
  std::lock_guard lock(writing());
  prepare(dir_);
  // The process id keeps processes apart; the lock keeps this process's threads apart.
  const std::filesystem::path temporary = dir_ / (std::string(fileName) + ".tmp" + std::to_string(::getpid()));
  try {
    platform::Files::writeAtomically(path_, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
                                     temporary);
  } catch (const platform::FileError&) {
    throw ServiceError::internalFailure("the profile could not be written");
  }
  return inspected;
}

std::optional<std::vector<std::uint8_t>> ProfileStore::read() const {
  if (!exists()) {
    return std::nullopt;
  }
  // Never through a link, never waiting on a fifo; one byte past the cap
  // is kept, so the caller tells a file that is too large.
  std::optional<std::string> text;
  try {
    text = platform::Files::readPlain(path_, maxBytes);
  } catch (const platform::FileError& error) {
    if (error.fault() != platform::FileFault::tooLarge) {
      throw ServiceError::refused("the behaviour profile is unreadable");
    }
    // Only the length matters: at 4194305 bytes, inspect refuses it by size before looking at the
    // content.
    return std::vector<std::uint8_t>(maxBytes + 1);
  }
  if (!text) {
    return std::nullopt;
  }
  return std::vector<std::uint8_t>(text->begin(), text->end());
}

std::optional<ProfileStore::Stat> ProfileStore::stat() const {
  struct stat info {};
  if (::stat(path_.c_str(), &info) != 0) {
    return std::nullopt;
  }
  // The mask drops the file type and special bits, leaving the nine permission bits.
  return Stat{static_cast<std::int64_t>(info.st_size), octal(info.st_mode & 0777U),
              static_cast<std::int64_t>(info.st_mtim.tv_sec)};
}

bool ProfileStore::forget() const {
  std::error_code error;
  // remove also returns false, without an error, when there was nothing to remove.
  return std::filesystem::remove(path_, error) && !error;
}

}  // namespace vellacort::service
