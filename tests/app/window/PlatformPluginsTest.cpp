#include "app/window/PlatformPlugins.hpp"

#include <gtest/gtest.h>

namespace vellacort::app {
namespace {

// The plugins Qt reads lie in its own folder: the X one every desktop build
// of Qt carries is found, a platform no plugin serves is not.
TEST(PlatformPluginsTest, FindsThePluginsInQtsOwnFolder) {
  EXPECT_TRUE(PlatformPlugins::has("xcb"));
  EXPECT_TRUE(PlatformPlugins::has("offscreen"));
  EXPECT_FALSE(PlatformPlugins::has("no-such-platform"));
}

}  // namespace
}  // namespace vellacort::app
