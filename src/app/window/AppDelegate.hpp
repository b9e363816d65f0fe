#pragma once
// AppDelegate receives the app's life events: launch (start the model and
// the updater, start bringing the service up, and show the launch window), a reopen (a later
// launch of the app, or the tray's ask, with no window shown) and quit
// (end the service child the app started itself; a service run by
// the login agent keeps running). Closing the last window never quits.
// Main thread only.
#include <QObject>

#include <chrono>
#include <string>
#include <vector>

#include "app/core/AppModel.hpp"
#include "app/core/ServiceSupervisor.hpp"
#include "app/core/Updater.hpp"
#include "app/window/Windows.hpp"

namespace vellacort::app {

class AppDelegate : public QObject {
  Q_OBJECT

 public:
  // kHomeReadWait bounds how long launch waits for the home's count of
  // phones before it opens a window: far more than a folder that answers
  // takes, short enough that one that stalls still gets a window at once.
  static constexpr std::chrono::milliseconds kHomeReadWait{1000};

  // `arguments` are the process's arguments; `windows`, `model` and
  // `supervisor` outlive the delegate.
  AppDelegate(std::vector<std::string> arguments, Windows& windows, AppModel& model, ServiceSupervisor& supervisor,
              QObject* parent = nullptr);

  // setUpdater gives the updater that launch starts; it outlives the
  // delegate. Without one, launch starts none.
  void setUpdater(Updater& updater) { updater_ = &updater; }

  // didFinishLaunching does the launch work, unless an argument is
  // "--shots": then nothing starts, neither the model, the updater's checks
  // nor the service. The launch window opens at once, the bring-up under
  // way.
  void didFinishLaunching();
  // reopen shows the launch choice again when no window is visible, and
  // brings a visible one forward otherwise.
  void reopen();
  // willTerminate ends the app's own service child when it runs: asked to
  // stop and continued, killed when it has not ended after a grace.
  void willTerminate();

 private:
  std::vector<std::string> arguments_;
  Windows& windows_;
  AppModel& model_;
  ServiceSupervisor& supervisor_;
  Updater* updater_ = nullptr;
};

}  // namespace vellacort::app
