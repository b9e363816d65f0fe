#include "service/broker/CurlMemory.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "service/broker/CurlUpstream.hpp"
#include "support/HttpsStandIn.hpp"

namespace vellacort::service {
namespace {

using testing::HttpsStandIn;

constexpr const char* kMemoryHost = "api.example.test";
constexpr std::uint8_t kMask = 0x5A;

// Canary is a credential made for one test, held so that the test leaves
// no plain copy of its own: the value lives in wiped memory, and what the
// scan looks for is a masked copy.
struct Canary {
  crypto::SecureBytes value;
  std::vector<std::uint8_t> masked;
};

Canary makeCanary() {
  constexpr std::string_view kPrefix = "vc-canary-";
  crypto::SecureBytes random(16);
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
    throw std::runtime_error("no random bytes");
  }
  Canary canary{crypto::SecureBytes(kPrefix.size() + 2 * random.size()), {}};
  std::memcpy(canary.value.data(), kPrefix.data(), kPrefix.size());
  for (std::size_t i = 0; i < random.size(); ++i) {
    canary.value.data()[kPrefix.size() + 2 * i] = "0123456789abcdef"[random.data()[i] >> 4];
    canary.value.data()[kPrefix.size() + 2 * i + 1] = "0123456789abcdef"[random.data()[i] & 15];
  }
  for (const std::uint8_t byte : canary.value.view()) {
    canary.masked.push_back(byte ^ kMask);
  }
  return canary;
}

// plainCopies counts the places in the process's readable anonymous memory
// (the heap, mapped blocks, thread stacks) that hold the value `masked`
// stands for. Memory is read through /proc/self/mem, so a page that
// cannot be read is skipped instead of ending the test.
std::size_t plainCopies(const std::vector<std::uint8_t>& masked) {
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
    if (perms.empty() || perms[0] != 'r' || !(path.empty() || path == "[heap]")) {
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
        while (j < length && (chunk[i + j] ^ kMask) == masked[j]) {
          ++j;
        }
        found += j == length ? 1 : 0;
      }
    }
  }
  ::close(memory);
  return found;
}

// value builds "Bearer <canary>" in wiped memory.
crypto::SecureBytes bearer(const Canary& canary) {
  constexpr std::string_view kScheme = "Bearer ";
  crypto::SecureBytes out(kScheme.size() + canary.value.size());
  std::memcpy(out.data(), kScheme.data(), kScheme.size());
  std::memcpy(out.data() + kScheme.size(), canary.value.data(), canary.value.size());
  return out;
}

TEST(CurlMemoryTest, NoFreedBlockOfLibcurlsKeepsTheCredential) {
  HttpsStandIn server({kMemoryHost});
  server.setBlind(true);  // what arrives stays sealed, so the stand-in holds no copy
  server.setHandler([](const HttpsStandIn::Request&) { return HttpsStandIn::reply(200, {}, "done"); });
  CurlUpstream upstream({server.caFile(), {server.connectTo(kMemoryHost)}, {}});

  Canary canary = makeCanary();
  ASSERT_GE(plainCopies(canary.masked), 1u) << "the scan sees the live value";

  const std::string body(4096, 'b');  // a head and body that grow libcurl's buffers
  for (const char* method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    UpstreamCall call;
    call.method = method;
    call.url = std::string("https://") + kMemoryHost + "/v1/items";
    call.headers.emplace_back("accept", crypto::SecureBytes::fromText("application/json"));
    call.headers.emplace_back("authorization", bearer(canary));
    call.headers.emplace_back("x-trace", crypto::SecureBytes::fromText(std::string(512, 't')));
    call.body = std::string_view(method) == "POST" ? std::string_view(body) : std::string_view();
    EXPECT_EQ(200, upstream.call(call).status);
  }
  ASSERT_EQ(2u, server.requests().size());
  canary.value.wipe();

  EXPECT_EQ(0u, plainCopies(canary.masked));
}

}  // namespace
}  // namespace vellacort::service
