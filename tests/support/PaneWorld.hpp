#pragma once
// PaneWorld is one of the main window's views over a model the test fills:
// a ModelWorld (the scripted service and every other fake) whose model the
// QML sees as `world`, refreshed from the scripted service when the test
// says, in an off-screen QuickScene. Main thread only.
#include <QString>

#include <memory>

#include <nlohmann/json.hpp>

#include "support/ModelWorld.hpp"
#include "support/QuickScene.hpp"

namespace vellacort::testing {

class PaneWorld {
 public:
  explicit PaneWorld(ModelWorld::Options options = ModelWorld::Options()) : world(options) {}

  app::AppModel& model() { return world.model(); }

  // serve makes the scripted service answer "status" with `status` (and the
  // other ops as set in world.service) and refreshes the model once.
  void serve(nlohmann::json status) {
    world.up(std::move(status));
    model().refresh();
  }

  // show puts `view` (the name of a QML view taking `app` and, unless it
  // takes none, `rendering`) in a scene of `size`, in the dark appearance
  // or not, filling the window.
  QuickScene& show(const QString& view, QSize size, bool dark = false, const QString& more = {}) {
    SceneOptions options;
    options.size = size;
    options.dark = dark;
    options.objects.append({QStringLiteral("world"), &model()});
    scene_ = std::make_unique<QuickScene>(QStringLiteral("import QtQuick\n") + view + QStringLiteral(" { width: ") +
                                              QString::number(size.width()) + QStringLiteral("; height: ") +
                                              QString::number(size.height()) + QStringLiteral("; app: world; ") + more +
                                              QStringLiteral(" }"),
                                          options);
    return *scene_;
  }

  QuickScene& scene() { return *scene_; }

  ModelWorld world;

 private:
  std::unique_ptr<QuickScene> scene_;
};

}  // namespace vellacort::testing
