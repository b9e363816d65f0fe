#pragma once
// PlatformPlugins tells, before Qt is started, whether Qt holds the platform
// plugin a desktop needs: without its Wayland plugin Qt ends the whole
// process inside its start on a desktop that has only a Wayland compositor,
// where the app would rather say in one sentence what is missing. It looks
// in Qt's own plugin folder and in each folder $QT_PLUGIN_PATH names, as Qt
// does. Any thread.
#include <string>

namespace vellacort::app::PlatformPlugins {

// has is true when a plugin for the platform `name` ("xcb", "wayland",
// "wayland-egl") lies in a "platforms" folder Qt reads.
bool has(const std::string& name);

}  // namespace vellacort::app::PlatformPlugins
