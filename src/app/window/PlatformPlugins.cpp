#include "app/window/PlatformPlugins.hpp"

#include <QLibraryInfo>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "kit/Text.hpp"

namespace vellacort::app::PlatformPlugins {

namespace {

// fileOf is the plugin file that serves `name`: Qt's Wayland plugin for
// the plain "wayland" is its generic one.
std::string fileOf(const std::string& name) {
  return name == "wayland" ? std::string("libqwayland-generic.so") : "libq" + name + ".so";
}

}  // namespace

bool has(const std::string& name) {
  std::vector<std::filesystem::path> folders{QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString()};
  if (const char* more = std::getenv("QT_PLUGIN_PATH")) {
    for (const std::string_view folder : kit::Text::split(more, ":")) {
      if (!folder.empty()) {
        folders.emplace_back(folder);
      }
    }
  }
  for (const auto& folder : folders) {
    std::error_code unknown;
    if (std::filesystem::is_regular_file(folder / "platforms" / fileOf(name), unknown)) {
      return true;
    }
  }
  return false;
}

}  // namespace vellacort::app::PlatformPlugins
