// The navigation trail on its own, with no model and no Qt application: each
// move tells whether it changed anything, and the trail is never empty.
#include "app/core/Trail.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vellacort::app {
namespace {

using Pane = Spot::Pane;
using Section = Spot::Section;

TEST(TrailTest, EachMoveTellsWhetherItChangedAnything) {
  const Spot home;
  const Spot secrets{Pane::secrets, Section::devices};
  const Spot mcp{Pane::settings, Section::mcp};
  Trail trail;
  EXPECT_EQ(trail.spots(), std::vector<Spot>{home});
  EXPECT_FALSE(trail.back());
  EXPECT_FALSE(trail.forward());
  EXPECT_FALSE(trail.visit(home));

  EXPECT_TRUE(trail.visit(secrets));
  EXPECT_TRUE(trail.visit(mcp));
  EXPECT_TRUE(trail.back());
  EXPECT_EQ(trail.here(), secrets);
  EXPECT_TRUE(trail.canGoForward());
  EXPECT_FALSE(trail.visit(secrets));
  EXPECT_EQ(trail.spots(), (std::vector<Spot>{home, secrets, mcp}));

  EXPECT_TRUE(trail.back());
  EXPECT_FALSE(trail.back());
  EXPECT_EQ(trail.step(), 0);
  EXPECT_TRUE(trail.visit(mcp));
  EXPECT_EQ(trail.spots(), (std::vector<Spot>{home, mcp}));
  EXPECT_EQ(trail.step(), 1);
  EXPECT_FALSE(trail.canGoForward());
  EXPECT_FALSE(trail.forward());
}

}  // namespace
}  // namespace vellacort::app
