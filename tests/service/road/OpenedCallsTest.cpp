/*
 * Exercises the register of opened calls: `boxOf` turns an envelope into a digest, `first` answers
 * first, repeated or full for it, and `opened` tells whether it is held. The cases cover the fixed
 * capacity, a run long enough to grow the register, the parts of an envelope that must change its
 * digest, and equal calls racing from several threads.
 */
#include "service/road/OpenedCalls.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace vellacort::service {
namespace {

// sealedBox stands for the box of call `n`.
crypto::Digest sealedBox(int n) {
  // The last argument alone varies with `n`, so one number gives one digest however often it is
  // asked for.
  return OpenedCalls::boxOf(kit::CloudEnvelope("call", "c", "enc", std::to_string(n)));
}

TEST(OpenedCallsTest, ACallIsFirstOnceAndPastTheCapacityNewCallsAreRefusedNeverTheOldForgotten) {
  // Calls 1 and 2 fill the two places. Call 3 is then refused twice, while 1 and 2 still answer
  // `repeated`, so neither was dropped to make room.
  OpenedCalls opened(2);
  EXPECT_EQ(OpenedCalls::Seen::first, opened.first(sealedBox(1)));
  EXPECT_EQ(OpenedCalls::Seen::repeated, opened.first(sealedBox(1)));
  EXPECT_EQ(OpenedCalls::Seen::first, opened.first(sealedBox(2)));
  EXPECT_EQ(OpenedCalls::Seen::full, opened.first(sealedBox(3)));
  EXPECT_EQ(OpenedCalls::Seen::full, opened.first(sealedBox(3)));  // a refused call is not remembered
  EXPECT_EQ(2u, opened.size());
  EXPECT_EQ(OpenedCalls::Seen::repeated, opened.first(sealedBox(1)));
  EXPECT_EQ(OpenedCalls::Seen::repeated, opened.first(sealedBox(2)));
  EXPECT_TRUE(opened.opened(sealedBox(2)));
  EXPECT_FALSE(opened.opened(sealedBox(3)));
}

// Thousands of calls pass the point where the recent ones are merged with
// the rest; every one of them is still known.
TEST(OpenedCallsTest, EveryCallOfALongRunIsStillKnown) {
  OpenedCalls opened;
  for (int n = 0; n < 5000; ++n) {
    ASSERT_EQ(OpenedCalls::Seen::first, opened.first(sealedBox(n))) << n;
  }
  for (int n = 0; n < 5000; ++n) {
    ASSERT_EQ(OpenedCalls::Seen::repeated, opened.first(sealedBox(n))) << n;
  }
  EXPECT_EQ(5000u, opened.size());
}

TEST(OpenedCallsTest, EveryPartOfTheEnvelopeCountsAndNoneCanBeShiftedIntoAnother) {
  const kit::CloudEnvelope call("call", "c1", "AAAA", "BBBB");
  EXPECT_EQ(OpenedCalls::boxOf(call), OpenedCalls::boxOf(kit::CloudEnvelope("call", "c1", "AAAA", "BBBB")));
  EXPECT_NE(OpenedCalls::boxOf(call), OpenedCalls::boxOf(kit::CloudEnvelope("call", "c2", "AAAA", "BBBB")));
  EXPECT_NE(OpenedCalls::boxOf(call), OpenedCalls::boxOf(kit::CloudEnvelope("reply", "c1", "AAAA", "BBBB")));
  // Joined without lengths or separators, "c1" + "AAAA" and "c1A" + "AAA" are the same text, so a
  // digest of the bare concatenation would collide here. The next line moves a "B" across the
  // following border.
  EXPECT_NE(OpenedCalls::boxOf(call), OpenedCalls::boxOf(kit::CloudEnvelope("call", "c1A", "AAA", "BBBB")));
  EXPECT_NE(OpenedCalls::boxOf(call), OpenedCalls::boxOf(kit::CloudEnvelope("call", "c1", "AAAAB", "BBB")));
  EXPECT_NE(OpenedCalls::boxOf(call), OpenedCalls::boxOf(kit::CloudEnvelope("call", "c1", "AAAA", "BBBC")));
}

TEST(OpenedCallsTest, CopiesOfACallArrivingAtOnceHaveOneFirst) {
  OpenedCalls opened;
  std::atomic<int> firsts{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      // Eight threads offer the same 2000 boxes, 16000 calls together. A check and an insert that
      // were not one step would let two threads both see `first`, and the sum would pass 2000.
      for (int i = 0; i < 2000; ++i) {
        firsts += opened.first(sealedBox(i)) == OpenedCalls::Seen::first ? 1 : 0;
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(2000, firsts.load());
  EXPECT_EQ(2000u, opened.size());
}

}  // namespace
}  // namespace vellacort::service
