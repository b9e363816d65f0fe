#include "app/core/SceneGraph.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/TempDir.hpp"

namespace vellacort::app {
namespace {

TEST(SceneGraphTest, DrawsInSoftwareOnlyWhereNoGpuDrawsAndNoOneChoseOtherwise) {
  const struct {
    const char* backend;
    const char* platform;
    bool renderNode;
    bool software;
  } kCases[] = {
      {"", "", true, false},                   // a desktop with a GPU
      {"", "xcb", true, false},                //
      {"", "", false, true},                   // Xvfb, or no graphics driver
      {"", "xcb", false, true},                //
      {"", "offscreen", true, true},           // nothing on screen to draw for
      {"opengl", "", false, false},            // the person's own choice wins
      {"software", "offscreen", true, false},  // already chosen: left as it is
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.software, SceneGraph::softwareWanted(c.backend, c.platform, c.renderNode))
        << "backend '" << c.backend << "' platform '" << c.platform << "' render node " << c.renderNode;
  }
}

TEST(SceneGraphTest, ARenderNodeIsARenderDEntryOfTheDriFolder) {
  testing::TempDir dri;
  EXPECT_FALSE(SceneGraph::hasRenderNode(dri.path() / "missing"));
  EXPECT_FALSE(SceneGraph::hasRenderNode(dri.path()));
  std::ofstream(dri.path() / "card0").put('\n');
  EXPECT_FALSE(SceneGraph::hasRenderNode(dri.path()));  // a display card alone does not draw off screen
  std::ofstream(dri.path() / "renderD128").put('\n');
  EXPECT_TRUE(SceneGraph::hasRenderNode(dri.path()));
}

}  // namespace
}  // namespace vellacort::app
