#include "app/window/AppDelegate.hpp"

#include <QCoreApplication>
#include <QPointer>

#include "app/core/CommandLine.hpp"
#include "app/core/Trace.hpp"

namespace vellacort::app {

AppDelegate::AppDelegate(std::vector<std::string> arguments, Windows& windows, AppModel& model,
                         ServiceSupervisor& supervisor, QObject* parent)
    : QObject(parent), arguments_(std::move(arguments)), windows_(windows), model_(model), supervisor_(supervisor) {}

void AppDelegate::didFinishLaunching() {
  if (CommandLine::skipsLaunchWork(arguments_)) {
    Trace::say("launched as a tray item only: no service, no home, no guard");
    return;
  }
  Trace::say("launched, bundle " + QCoreApplication::applicationDirPath().toStdString());
  model_.start();
  supervisor_.bringUp([this, guard = QPointer<AppDelegate>(this)] {
    if (!guard) {
      return;
    }
    const auto& error = model_.lastError();
    Trace::say("service running=" + std::string(model_.status().running ? "true" : "false") +
               " phones=" + std::to_string(model_.status().phones.size()) +
               " error=" + (error ? error->toStdString() : std::string("none")));
  });
  // The window shows at once, chosen by the home's own files: a bring-up
  // may take its whole bound, and a service that does not answer says
  // nothing of the home's phones. A home whose folder does not answer in
  // time is one whose phones are not known, which opens the main window.
  model_.afterHomeRead(kHomeReadWait, [this, guard = QPointer<AppDelegate>(this)] {
    if (guard) {
      windows_.openOnLaunch();
    }
  });
  // The first check goes out once the bring-up has been started.
  if (updater_ != nullptr) {
    updater_->start();
  }
}

void AppDelegate::reopen() {
  QWidget* shown = nullptr;
  for (QWidget* window : {windows_.existingMain(), windows_.existingSetup()}) {
    if (window != nullptr && window->isVisible()) {
      shown = window;
    }
  }
  if (shown == nullptr) {
    windows_.openOnLaunch();
    return;
  }
  windows_.present(shown);
}

void AppDelegate::willTerminate() {
  windows_.saveFrame();
  supervisor_.endChild();
}

}  // namespace vellacort::app
