#pragma once
// MemoryScan looks for a secret in the memory of the test's own process, as
// someone who reads a process's memory would: the heap with its freed
// blocks, mapped blocks and thread stacks. A Canary is a secret made for
// one test and held so that the test itself leaves no plain copy: its value
// lives in wiped memory and the scan looks for a masked copy, so a place
// the scan finds is one the code under test left behind.
#include <fcntl.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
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
  std::vector<std::uint8_t> tail(std::size_t count) const {
    const std::size_t from = masked.size() - std::min(count, masked.size());
    return {masked.begin() + static_cast<std::ptrdiff_t>(from), masked.end()};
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

// plainCopies counts the places in the process's readable anonymous memory
// (the heap, mapped blocks, thread stacks) that hold the bytes `masked`
// stands for. Memory is read through /proc/self/mem, so a page that cannot
// be read is skipped instead of ending the test.
inline std::size_t plainCopies(const std::vector<std::uint8_t>& masked) {
  struct Region {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
  };
  std::vector<Region> regions;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range;
    std::string perms;
    std::string ignored;
    std::string path;
    fields >> range >> perms >> ignored >> ignored >> ignored;
    std::getline(fields >> std::ws, path);
    if (perms.empty() || perms[0] != 'r' || !(path.empty() || path == "[heap]" || path.starts_with("[stack"))) {
      continue;
    }
    const auto dash = range.find('-');
    const Region region{std::stoull(range.substr(0, dash), nullptr, 16),
                        std::stoull(range.substr(dash + 1), nullptr, 16)};
    // Larger spans are reservations (a sanitizer's shadow), not blocks in use.
    if (region.to - region.from <= (std::uint64_t{1} << 30)) {
      regions.push_back(region);
    }
  }

  const int memory = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  if (memory < 0) {
    throw std::runtime_error("/proc/self/mem cannot be read");
  }
  constexpr std::uint64_t kStep = 1 << 20;
  const std::size_t length = masked.size();
  std::vector<std::uint8_t> chunk(kStep + length);
  std::size_t found = 0;
  for (const auto& region : regions) {
    for (std::uint64_t at = region.from; at < region.to; at += kStep) {
      // Each chunk reads on into the next one's start, so a copy that
      // straddles two chunks is seen once.
      const std::uint64_t want = std::min<std::uint64_t>(kStep + length - 1, region.to - at);
      const ssize_t got = ::pread(memory, chunk.data(), want, static_cast<off_t>(at));
      if (got < static_cast<ssize_t>(length)) {
        continue;
      }
      const std::size_t starts = std::min<std::size_t>(kStep, static_cast<std::size_t>(got) - length + 1);
      for (std::size_t i = 0; i < starts; ++i) {
        std::size_t j = 0;
        while (j < length && (chunk[i + j] ^ kCanaryMask) == masked[j]) {
          ++j;
        }
        found += j == length ? 1 : 0;
      }
    }
  }
  ::close(memory);
  return found;
}

}  // namespace vellacort::testing
