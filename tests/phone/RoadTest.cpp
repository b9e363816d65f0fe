/*
 * Checks how the ways of reaching the computer are parsed and worded, and how request URLs are put
 * together from a base and a route.
 */
#include "phone/Road.hpp"

#include <gtest/gtest.h>

#include "phone/BaseURL.hpp"

namespace vellacort::phone {
namespace {

// Parsing is exact about case, so "Home" gives no value. For a road that is gone, the flag picks
// between two sentences.
TEST(RoadTest, NamesEachRoadAndItsSentence) {
  EXPECT_EQ(Road::home, parseRoad("home"));
  EXPECT_EQ(Road::away, parseRoad("away"));
  EXPECT_EQ(Road::gone, parseRoad("gone"));
  EXPECT_FALSE(parseRoad("Home"));
  EXPECT_TRUE(reachable(Road::home));
  EXPECT_TRUE(reachable(Road::away));
  EXPECT_FALSE(reachable(Road::gone));
  EXPECT_EQ("at home, on your network", sentence(Road::home, false));
  EXPECT_EQ("away, through the cloud folder", sentence(Road::away, true));
  EXPECT_EQ("not answering", sentence(Road::gone, true));
  EXPECT_EQ("only on your own network", sentence(Road::gone, false));
}

// A base with or without a trailing slash yields a single slash before the route. Segments are
// percent-encoded byte by byte in UTF-8, so é becomes %C3%A9 and a slash cannot split the path.
TEST(RoadTest, AppendsRoutesToTheBaseURL) {
  EXPECT_EQ("http://h:1/v1/health", BaseURL::appending("http://h:1", "v1/health"));
  EXPECT_EQ("http://h:1/v1/health", BaseURL::appending("http://h:1/", "v1/health"));
  EXPECT_EQ("r-1.a_b~", BaseURL::segment("r-1.a_b~"));
  EXPECT_EQ("a%2Fb%3F%20%C3%A9", BaseURL::segment("a/b? \u00e9"));
}

}  // namespace
}  // namespace vellacort::phone
