// The memory scan's promise: every place that holds a secret's bytes is
// counted, once, wherever it falls, including across the edge of two reads;
// a scan that missed copies would pass every test that looks for a leak.
#include "support/MemoryScan.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <vector>

namespace vellacort::testing {
namespace {

// A mapped block of its own, so the copies planted in it sit at known
// offsets from the start of a region the scan reads a MiB at a time.
class Block {
 public:
  explicit Block(std::size_t size) : size_(size) {
    data_ = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data_ == MAP_FAILED) {
      throw std::runtime_error("no memory for the block");
    }
  }
  ~Block() { ::munmap(data_, size_); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  std::uint8_t* at(std::size_t offset) { return static_cast<std::uint8_t*>(data_) + offset; }

 private:
  std::size_t size_;
  void* data_;
};

TEST(MemoryScanTest, CountsEveryPlantedCopyOnceWhereverItFalls) {
  const Canary canary = makeCanary("vc-scan-", 24);
  const std::size_t length = canary.value.size();
  // The canary's own value is one plain copy already.
  const std::size_t before = plainCopies(canary.masked);
  ASSERT_GE(before, 1u);

  constexpr std::size_t kMiB = 1 << 20;
  Block block(3 * kMiB);
  std::vector<std::uint8_t> heap(4096);
  const std::vector<std::uint8_t*> places = {
      block.at(0),                  // a region's first byte
      block.at(kMiB - length / 2),  // across the end of one read and the start of the next
      block.at(2 * kMiB + 77),      // deep in the region
      block.at(3 * kMiB - length),  // up to the region's last byte
      heap.data() + 100,            // the heap
  };
  for (std::uint8_t* place : places) {
    std::memcpy(place, canary.value.data(), length);
  }
  EXPECT_EQ(before + places.size(), plainCopies(canary.masked));

  // Two secrets in one pass, each counted in its own place; a copy cut
  // short by a byte is not a copy.
  const Canary other = makeCanary("vc-other-", 24);
  std::memcpy(heap.data() + 1000, other.value.data(), other.value.size());
  std::memcpy(heap.data() + 2000, other.value.data(), other.value.size() - 1);
  const std::span<const std::uint8_t> patterns[] = {canary.masked, other.masked};
  std::size_t found[] = {0, 0};
  countPlainCopies(patterns, found);
  EXPECT_EQ(before + places.size(), found[0]);
  EXPECT_EQ(plainCopies(other.masked), found[1]);
  EXPECT_GE(found[1], 2u);  // the value and the whole copy

  for (std::uint8_t* place : places) {
    std::memset(place, 0, length);
  }
  std::memset(heap.data() + 1000, 0, other.value.size());
  EXPECT_EQ(before, plainCopies(canary.masked));
}

}  // namespace
}  // namespace vellacort::testing
