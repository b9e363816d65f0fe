/*
 * Checks a bounded cache that maps the digest of a call's box to the reply given for it. Entries
 * leave in the order in which their calls were first stored, so neither a lookup nor a second
 * store makes an entry younger.
 */
#include "service/road/ReplyCache.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vellacort::service {
namespace {

// boxNamed stands for the sealed box of call `id`.
crypto::Digest boxNamed(const std::string& id) { return crypto::Sha256::hash(crypto::bytesOf(id)); }

TEST(ReplyCacheTest, AStoredReplyIsFoundAgainAndAnUnknownCallIsNot) {
  ReplyCache cache;
  EXPECT_FALSE(cache.find(boxNamed("c1")));
  cache.remember(boxNamed("c1"), "{\"box\":\"one\"}");
  EXPECT_EQ("{\"box\":\"one\"}", cache.find(boxNamed("c1")));
  EXPECT_FALSE(cache.find(boxNamed("c2")));
}

TEST(ReplyCacheTest, TheCallStoredFirstIsForgottenPast256AndTheRestStay) {
  ReplyCache cache;
  for (int i = 0; i < 256; ++i) {
    cache.remember(boxNamed("c" + std::to_string(i)), "reply " + std::to_string(i));
  }
  EXPECT_EQ(256u, cache.size());
  // This lookup of the oldest entry must not refresh it: c0 is still the one dropped below.
  EXPECT_EQ("reply 0", cache.find(boxNamed("c0")));
  cache.remember(boxNamed("c256"), "reply 256");
  EXPECT_EQ(256u, cache.size());
  EXPECT_FALSE(cache.find(boxNamed("c0")));
  EXPECT_EQ("reply 1", cache.find(boxNamed("c1")));
  EXPECT_EQ("reply 256", cache.find(boxNamed("c256")));
}

TEST(ReplyCacheTest, StoringACallAgainReplacesItsReplyButKeepsItsPlaceInTheOrder) {
  // A capacity of 2 makes the order visible with three calls.
  ReplyCache cache(2);
  cache.remember(boxNamed("a"), "first");
  cache.remember(boxNamed("b"), "b");
  cache.remember(boxNamed("a"), "second");  // a is still the oldest
  EXPECT_EQ(2u, cache.size());
  EXPECT_EQ("second", cache.find(boxNamed("a")));
  // The third call pushes out a, although a was written last, because its place dates from its
  // first store.
  cache.remember(boxNamed("c"), "c");
  EXPECT_FALSE(cache.find(boxNamed("a")));
  EXPECT_EQ("b", cache.find(boxNamed("b")));
  EXPECT_EQ("c", cache.find(boxNamed("c")));
}

}  // namespace
}  // namespace vellacort::service
