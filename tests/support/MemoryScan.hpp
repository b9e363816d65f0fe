#pragma once
// MemoryScan looks for a secret in the memory of the test's own process, as
// someone who reads a process's memory would: the heap with its freed
// blocks, mapped blocks and thread stacks. A Canary is a secret made for
// one test and held so that the test itself leaves no plain copy: its value
// lives in wiped memory and the scan looks for a masked copy, so a place
// the scan finds is one the code under test left behind.
#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/SecureBytes.hpp"

namespace vellacort::testing {

constexpr std::uint8_t kCanaryMask = 0x5A;

struct Canary {
  crypto::SecureBytes value;
  std::vector<std::uint8_t> masked;  // the value, each byte XORed with kCanaryMask

  // tail is the masked form of the value's last `count` bytes: a freed
  // block's first bytes are overwritten by the heap's own links, so a scan
  // of freed memory looks for what follows them.
  std::span<const std::uint8_t> tail(std::size_t count) const {
    return std::span<const std::uint8_t>(masked).last(std::min(count, masked.size()));
  }
};

// makeCanary gives `prefix` followed by 2 × `randomBytes` random hex digits.
inline Canary makeCanary(std::string_view prefix = "vc-canary-", std::size_t randomBytes = 16) {
  crypto::SecureBytes random(randomBytes);
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
    throw std::runtime_error("no random bytes");
  }
  Canary canary{crypto::SecureBytes(prefix.size() + 2 * random.size()), {}};
  std::memcpy(canary.value.data(), prefix.data(), prefix.size());
  for (std::size_t i = 0; i < random.size(); ++i) {
    canary.value.data()[prefix.size() + 2 * i] = "0123456789abcdef"[random.data()[i] >> 4];
    canary.value.data()[prefix.size() + 2 * i + 1] = "0123456789abcdef"[random.data()[i] & 15];
  }
  for (const std::uint8_t byte : canary.value.view()) {
    canary.masked.push_back(byte ^ kCanaryMask);
  }
  return canary;
}

// countPlainCopies counts, for each of `masked`, the places in a
// process's readable anonymous memory (the heap, mapped blocks, thread
// stacks) that hold the bytes it stands for, into the same place of
// `found`: this process's, or with `process` that of a child the test
// started. Memory is read once for all of them, through /proc/<pid>/mem,
// so a page that cannot be read is skipped instead of ending the test.
// The scan takes nothing from the heap: a block it took would be one the
// code under test just freed, and what that block held would be gone
// before it was looked at.
inline void countPlainCopies(std::span<const std::span<const std::uint8_t>> masked, std::span<std::size_t> found,
                             pid_t process = 0) {
  struct Region {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
  };
  constexpr std::size_t kMostRegions = 8192;
  constexpr std::uint64_t kStep = 1 << 20;
  std::size_t length = 1;
  for (const auto& pattern : masked) {
    length = std::max(length, pattern.size());
  }
  std::fill(found.begin(), found.end(), 0);
  // A process's map, read whole: a map cut short would leave its last
  // regions unread, so one that fills the room is an error, not a scan.
  constexpr std::size_t kMapsRoom = 1 << 18;
  const std::size_t room = kMostRegions * sizeof(Region) + kStep + length + kMapsRoom;
  void* mapped = ::mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    throw std::runtime_error("no memory for the scan");
  }
  auto* regions = static_cast<Region*>(mapped);
  auto* chunk = static_cast<std::uint8_t*>(mapped) + kMostRegions * sizeof(Region);
  auto* maps = reinterpret_cast<char*>(chunk + kStep + length);

  // /proc/self/maps, read whole into the mapped room: "from-to perms ...
  // path", one region a line.
  std::size_t count = 0;
  // The paths are made on the stack, for the same reason.
  char mapsPath[32];
  char memPath[32];
  if (process == 0) {
    std::snprintf(mapsPath, sizeof mapsPath, "/proc/self/maps");
    std::snprintf(memPath, sizeof memPath, "/proc/self/mem");
  } else {
    std::snprintf(mapsPath, sizeof mapsPath, "/proc/%d/maps", static_cast<int>(process));
    std::snprintf(memPath, sizeof memPath, "/proc/%d/mem", static_cast<int>(process));
  }
  const int mapsFd = ::open(mapsPath, O_RDONLY | O_CLOEXEC);
  std::size_t mapsLength = 0;
  for (ssize_t got = 1; mapsFd >= 0 && got > 0 && mapsLength < kMapsRoom;) {
    got = ::read(mapsFd, maps + mapsLength, kMapsRoom - mapsLength);
    mapsLength += got > 0 ? static_cast<std::size_t>(got) : 0;
  }
  if (mapsFd >= 0) {
    ::close(mapsFd);
  }
  if (mapsLength == kMapsRoom) {
    ::munmap(mapped, room);
    throw std::runtime_error(std::string(mapsPath) + " is too long for the scan");
  }
  const std::string_view all(maps, mapsLength);
  for (std::size_t at = 0; at < all.size() && count < kMostRegions;) {
    const std::size_t end = std::min(all.find('\n', at), all.size());
    const std::string_view line = all.substr(at, end - at);
    at = end + 1;
    const std::size_t dash = line.find('-');
    const std::size_t space = line.find(' ');
    if (dash == std::string_view::npos || space == std::string_view::npos || space + 1 >= line.size() ||
        line[space + 1] != 'r') {
      continue;
    }
    // The path is the sixth field; anonymous memory has none.
    std::size_t field = space;
    for (int skip = 0; skip < 4 && field != std::string_view::npos; ++skip) {
      field = line.find_first_not_of(' ', field);
      field = field == std::string_view::npos ? field : line.find(' ', field);
    }
    const std::size_t pathAt = field == std::string_view::npos ? line.size() : line.find_first_not_of(' ', field);
    const std::string_view path = pathAt == std::string_view::npos ? std::string_view() : line.substr(pathAt);
    if (!(path.empty() || path == "[heap]" || path.starts_with("[stack"))) {
      continue;
    }
    Region region;
    std::from_chars(line.data(), line.data() + dash, region.from, 16);
    std::from_chars(line.data() + dash + 1, line.data() + space, region.to, 16);
    // Larger spans are reservations (a sanitizer's shadow), not blocks in use.
    if (region.to <= region.from || region.to - region.from > (std::uint64_t{1} << 30)) {
      continue;
    }
    // The scan's own room is only ours to skip: the kernel merges it with
    // an anonymous neighbour of the same rights (a large block of the
    // heap's), which is still read on either side of it.
    const auto roomFrom = reinterpret_cast<std::uintptr_t>(mapped);
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t roomTo = roomFrom + (room + page - 1) / page * page;
    if (process == 0 && region.from < roomTo && roomFrom < region.to) {
      if (region.from < roomFrom) {
        regions[count++] = Region{region.from, roomFrom};
      }
      if (roomTo < region.to && count < kMostRegions) {
        regions[count++] = Region{roomTo, region.to};
      }
      continue;
    }
    regions[count++] = region;
  }

  const int memory = ::open(memPath, O_RDONLY | O_CLOEXEC);
  if (memory < 0) {
    ::munmap(mapped, room);
    throw std::runtime_error(std::string(memPath) + " cannot be read");
  }
  for (std::size_t r = 0; r < count; ++r) {
    const Region region = regions[r];
    for (std::uint64_t at = region.from; at < region.to; at += kStep) {
      // Each chunk reads on into the next one's start, so a copy that
      // straddles two chunks is seen once.
      const std::uint64_t want = std::min<std::uint64_t>(kStep + length - 1, region.to - at);
      const ssize_t got = ::pread(memory, chunk, want, static_cast<off_t>(at));
      if (got <= 0) {
        continue;
      }
      const auto read = static_cast<std::size_t>(got);
      for (std::size_t p = 0; p < masked.size() && p < found.size(); ++p) {
        const std::span<const std::uint8_t> pattern = masked[p];
        if (pattern.empty() || read < pattern.size()) {
          continue;
        }
        const std::size_t starts = std::min<std::size_t>(kStep, read - pattern.size() + 1);
        const std::uint8_t first = pattern[0] ^ kCanaryMask;
        // The C library's memchr finds each start: a byte loop of our own
        // runs unoptimised in the test programs, and under ASan checks each
        // byte, which made the scans a visible share of the sanitized tests.
        const std::uint8_t* const end = chunk + starts;
        for (const std::uint8_t* at = chunk; at < end; ++at) {
          at = static_cast<const std::uint8_t*>(std::memchr(at, first, static_cast<std::size_t>(end - at)));
          if (at == nullptr) {
            break;
          }
          std::size_t j = 1;
          while (j < pattern.size() && (at[j] ^ kCanaryMask) == pattern[j]) {
            ++j;
          }
          found[p] += j == pattern.size() ? 1 : 0;
        }
      }
    }
  }
  ::close(memory);
  ::munmap(mapped, room);
}

// plainCopies counts the places that hold the bytes `masked` stands for,
// as countPlainCopies does.
inline std::size_t plainCopies(std::span<const std::uint8_t> masked, pid_t process = 0) {
  const std::span<const std::uint8_t> patterns[] = {masked};
  std::size_t found[] = {0};
  countPlainCopies(patterns, found, process);
  return found[0];
}

}  // namespace vellacort::testing
