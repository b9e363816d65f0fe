#include "service/road/ReplyCache.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vellacort::service {
namespace {

TEST(ReplyCacheTest, AStoredReplyIsFoundAgainAndAnUnknownIdIsNot) {
  ReplyCache cache;
  EXPECT_FALSE(cache.find("c1"));
  cache.remember("c1", "{\"box\":\"one\"}");
  EXPECT_EQ("{\"box\":\"one\"}", cache.find("c1"));
  EXPECT_FALSE(cache.find("c2"));
}

TEST(ReplyCacheTest, TheIdStoredFirstIsForgottenPast256AndTheRestStay) {
  ReplyCache cache;
  for (int i = 0; i < 256; ++i) {
    cache.remember("c" + std::to_string(i), "reply " + std::to_string(i));
  }
  EXPECT_EQ(256u, cache.size());
  EXPECT_EQ("reply 0", cache.find("c0"));
  cache.remember("c256", "reply 256");
  EXPECT_EQ(256u, cache.size());
  EXPECT_FALSE(cache.find("c0"));
  EXPECT_EQ("reply 1", cache.find("c1"));
  EXPECT_EQ("reply 256", cache.find("c256"));
}

TEST(ReplyCacheTest, StoringAnIdAgainReplacesItsReplyButKeepsItsPlaceInTheOrder) {
  ReplyCache cache(2);
  cache.remember("a", "first");
  cache.remember("b", "b");
  cache.remember("a", "second");  // a is still the oldest
  EXPECT_EQ(2u, cache.size());
  EXPECT_EQ("second", cache.find("a"));
  cache.remember("c", "c");
  EXPECT_FALSE(cache.find("a"));
  EXPECT_EQ("b", cache.find("b"));
  EXPECT_EQ("c", cache.find("c"));
}

}  // namespace
}  // namespace vellacort::service
