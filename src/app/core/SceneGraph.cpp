/*
 * Combines two environment variables and a directory scan into one decision, then leaves it in the
 * environment for Qt to read.
 */
#include "app/core/SceneGraph.hpp"

#include <stdlib.h>

#include <cstdlib>
#include <system_error>

namespace vellacort::app::SceneGraph {

// With no backend chosen, "xcb" and a render node give false, while "offscreen" gives true even
// with one.
bool softwareWanted(std::string_view chosenBackend, std::string_view platform, bool renderNode) {
  if (!chosenBackend.empty()) {
    return false;
  }
  return platform == "offscreen" || !renderNode;
}

bool hasRenderNode(const std::filesystem::path& dri) {
  std::error_code error;
  // The error_code overload reports a directory that cannot be opened through `error` instead of
  // throwing.
  std::filesystem::directory_iterator entries(dri, error);
  if (error) {
    return false;
  }
  for (const auto& entry : entries) {
    if (entry.path().filename().string().starts_with("renderD")) {
      return true;
    }
  }
  return false;
}

void chooseForThisProcess() {
  const auto variable = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string_view(value == nullptr ? "" : value);
  };
  if (softwareWanted(variable("QT_QUICK_BACKEND"), variable("QT_QPA_PLATFORM"), hasRenderNode())) {
    ::setenv("QT_QUICK_BACKEND", "software", 0);
  }
}

}  // namespace vellacort::app::SceneGraph
