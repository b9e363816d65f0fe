#pragma once
// SceneGraph chooses how the app's views are drawn before Qt starts. Where
// there is no GPU to draw with (off screen, or no render node under
// /dev/dri, as under Xvfb or on a machine with no graphics driver), OpenGL
// would run through a software rasteriser that costs a core for the
// welcome film; Qt's own software scene graph draws the same views for a
// fraction of that, and is what the screenshots are drawn with. A person's
// own QT_QUICK_BACKEND always wins.
// Pure apart from hasRenderNode, which reads one directory.
#include <filesystem>
#include <string_view>

namespace vellacort::app::SceneGraph {

// softwareWanted tells whether the views should be drawn by the software
// scene graph: never when `chosenBackend` (QT_QUICK_BACKEND) is set, always
// when `platform` (QT_QPA_PLATFORM) is "offscreen", otherwise when there is
// no render node. Empty strings mean "not set".
bool softwareWanted(std::string_view chosenBackend, std::string_view platform, bool renderNode);

// hasRenderNode tells whether `dri` holds a GPU render node ("renderD…").
// A directory that is missing or unreadable holds none.
bool hasRenderNode(const std::filesystem::path& dri = "/dev/dri");

// chooseForThisProcess applies the choice to this process's environment;
// called once, before the application object is made.
void chooseForThisProcess();

}  // namespace vellacort::app::SceneGraph
