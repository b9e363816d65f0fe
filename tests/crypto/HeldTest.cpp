/*
 * Checks the life of a Held: it copies the bytes it is given and offers them through data() until
 * it is scrubbed or moved from. After either, data() is empty and count() is 0.
 */
#include "crypto/Held.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace vellacort::crypto {
namespace {

TEST(HeldTest, HoldsACopyUntilScrubbed) {
  std::string value = "s3cret";
  Held held(bytesOf(value));
  value[0] = 'X';  // the caller's copy is its own
  EXPECT_EQ(6u, held.count());
  EXPECT_FALSE(held.isScrubbed());
  auto data = held.data();
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ("s3cret", textView(*data));

  held.scrub();
  EXPECT_TRUE(held.isScrubbed());
  EXPECT_EQ(0u, held.count());
  EXPECT_FALSE(held.data().has_value());
  held.scrub();  // again: nothing changes
  EXPECT_TRUE(held.isScrubbed());
  EXPECT_EQ(0u, held.count());
}

TEST(HeldTest, AnEmptyValueIsLiveWithNoBytes) {
  Held held(std::span<const std::uint8_t>{});
  // A count of 0 does not mean scrubbed: an empty value still has data(), a span of no bytes, so
  // isScrubbed() is what tells the two apart.
  EXPECT_FALSE(held.isScrubbed());
  EXPECT_EQ(0u, held.count());
  auto data = held.data();
  ASSERT_TRUE(data.has_value());
  EXPECT_TRUE(data->empty());
}

TEST(HeldTest, AMovedFromHeldHoldsNothing) {
  Held first(bytesOf("abc"));
  Held second(std::move(first));
  EXPECT_TRUE(first.isScrubbed());  // NOLINT(bugprone-use-after-move): the state after a move is defined
  EXPECT_FALSE(first.data().has_value());
  EXPECT_EQ(0u, first.count());
  ASSERT_TRUE(second.data().has_value());
  EXPECT_EQ("abc", textView(*second.data()));

  Held third(bytesOf("xyz"));
  // The target already holds a live value here, so assignment has to replace "xyz" as well as
  // empty the source.
  third = std::move(second);
  EXPECT_EQ("abc", textView(*third.data()));
  EXPECT_TRUE(second.isScrubbed());  // NOLINT(bugprone-use-after-move)
}

}  // namespace
}  // namespace vellacort::crypto
