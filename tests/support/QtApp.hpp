#pragma once
// qtApp is the one Qt application object every app test shares, made on
// first use. It draws off screen (no display is needed) with the software
// scene graph, as the screenshot mode does, so a test sees what a person
// would. Tests that wait for the model's timers or tasks spin its event
// loop through waitFor, never through a sleep.
#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "support/TempDir.hpp"

namespace vellacort::testing {

inline QApplication& qtApp() {
  static QApplication* app = [] {
    // Qt keeps its runtime files in XDG_RUNTIME_DIR and, without one, in a
    // folder every program of this user shares: each test program gets its
    // own (mkdtemp makes it 0700), removed as the program ends.
    static TempDir runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    // Two screens: the first of a common laptop's size (the platform's own
    // is 800 x 600), which the app's windows fit at their full size, and
    // beside it a small one, as a small laptop's at a scale of 2 is.
    const auto screens = runtime.path() / "screens.json";
    std::ofstream(screens) << R"({"screens": [{"name": "desk", "x": 0, "y": 0, "width": 1280, "height": 800},)"
                           << R"({"name": "small", "x": 1280, "y": 0, "width": 640, "height": 400}]})";
    ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens.string()).c_str(), 0);
    ::setenv("QT_QUICK_BACKEND", "software", 0);
    static int argc = 1;
    static char name[] = "app_tests";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *app;
}

// waitFor runs the event loop until `done` holds or `limit` has passed, and
// says whether it held.
inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  qtApp();
  QDeadlineTimer deadline(limit.count());
  while (!done()) {
    if (deadline.hasExpired()) {
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

}  // namespace vellacort::testing
