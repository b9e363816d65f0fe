// The main window's shell, drawn off screen over a model the test fills:
// the title bar's controls and where they stand, the page chosen by the
// model's pane, and the strip above the page.
#include <gtest/gtest.h>

#include "support/PaneWorld.hpp"

namespace vellacort::app {
namespace {

using testing::PaneWorld;

TEST(MainViewTest, Smoke) {
  PaneWorld panes;
  panes.serve(testing::ModelWorld::statusReply(1));
  auto& scene = panes.show("MainView", {960, 640}, false, "rendering: true");
  scene.keep("main-home");
}

}  // namespace
}  // namespace vellacort::app
