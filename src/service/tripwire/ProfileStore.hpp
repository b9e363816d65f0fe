#pragma once
// ProfileStore names the file that holds the person's writing-style
// profile, `<home>/profile/behaviour.json`, and is its only writer: it
// writes the file whole, only after the profile passed ProfileCheck, reads
// it back under the size cap, reports its size, permissions and
// modification time (the tripwire reloads when the time changes), and
// removes it. The service writes a profile only after the person approved
// it on the phone.
//
// A plain value holding two paths. Writes are serialised across the
// process, as every write goes through the same temporary file name.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "service/base/Home.hpp"
#include "service/tripwire/ProfileCheck.hpp"

namespace vellacort::service {

class ProfileStore {
 public:
  static constexpr const char* directory = "profile";
  static constexpr const char* fileName = "behaviour.json";
  static constexpr std::size_t maxBytes = ProfileCheck::kMaxBytes;

  // Stat is the file's size, permission bits ("0o600") and modification
  // time in whole epoch seconds.
  struct Stat {
    std::int64_t bytes = 0;
    std::string mode;
    std::int64_t updated = 0;
  };

  explicit ProfileStore(const Home& home);

  const std::filesystem::path& dir() const { return dir_; }
  const std::filesystem::path& path() const { return path_; }

  // prepare makes `dir` (and missing parents) and sets its mode to 0700;
  // the file system's error passes through.
  static void prepare(const std::filesystem::path& dir);
  // exists is whether the path names an entry that is not a directory.
  bool exists() const;
  // put checks `data` with ProfileCheck::inspect (its refusals pass
  // through, and nothing is written), then replaces the file with it,
  // mode 0600, and returns the inspected profile. A failed write is
  // ServiceError::internalFailure("the profile could not be written") and
  // leaves the previous file in place.
  Inspected put(std::span<const std::uint8_t> data) const;
  // read gives the file's bytes, or maxBytes + 1 bytes standing for a file
  // past maxBytes (so an oversized file is still refused by its size), or
  // nothing when there is no file. Only a plain file is read: never through
  // a link, never waiting on a fifo. Throws ServiceError::refused("the behaviour profile is
  // unreadable") when it is there but cannot be read.
  std::optional<std::vector<std::uint8_t>> read() const;
  // stat is the file's Stat, or nothing when its attributes cannot be read.
  std::optional<Stat> stat() const;
  // forget removes the file; false when that failed (or there was none).
  bool forget() const;

 private:
  std::filesystem::path dir_;
  std::filesystem::path path_;
};

}  // namespace vellacort::service
