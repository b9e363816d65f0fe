#pragma once
// Shots is the screenshot mode ("vellacort --shots DIR"): it draws every
// screen of the app from demo models, in the light and the dark
// appearance, into PNG files at twice the point size, and says how many it
// wrote. The demo models answer from an in-process stand-in service, so a
// run never talks to a running service, never registers a login agent and
// never changes the person's saved settings. Needs the application object,
// made off screen with the software scene graph at a scale of 2
// (`prepare` sets that up before it is made). Main thread only.
#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>

namespace vellacort::app {

class AppModel;
class DemoWorld;

namespace Shots {

// kBackgrounds are the grey levels behind the light and dark variants.
inline constexpr double kLightGround = 0.97;
inline constexpr double kDarkGround = 0.11;
// kImages is how many images a whole run writes: 26 screens, light and dark.
inline constexpr int kImages = 52;
// kScale is the pixels drawn per point.
inline constexpr double kScale = 2.0;

// prepare sets the environment the application object is then made in:
// off screen, the software scene graph, a scale of 2.
void prepare();

// render draws the whole catalogue into `dir` (made with its parents when
// missing), prints "wrote <n> images (every screen light and dark) to
// <dir>" and gives n, the number of images written.
int render(const std::string& dir);

// stage brings `world` to the state the shot named `shot` draws (its name
// as the file's, without "-dark"), with the clock at `now`; false when no
// shot has that name.
bool stage(const std::string& shot, DemoWorld& world, std::int64_t now);

// draw renders the QML view `view` (its properties set by `setup`, a line
// of QML such as "app: model; rendering: true") over `model`, `size`
// points, pinned to that size or, unpinned, as tall as the view draws
// itself; nothing when it could not be drawn.
QImage draw(const QString& view, const QString& setup, AppModel& model, QSize size, bool pin, bool dark);

}  // namespace Shots
}  // namespace vellacort::app
