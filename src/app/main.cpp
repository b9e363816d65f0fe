// The desktop app's entry point: it reads the one-shot switches before
// anything starts, keeps one app per service home, and otherwise runs the
// app in the tray with its windows, supervising the service.
#include <QApplication>
#include <QDBusConnection>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/AppModel.hpp"
#include "app/core/CommandLine.hpp"
#include "app/core/CurlReleaseFetcher.hpp"
#include "app/core/DesktopNotifier.hpp"
#include "app/core/HomeSight.hpp"
#include "app/core/QtRepeater.hpp"
#include "app/core/QuitSignals.hpp"
#include "app/core/SceneGraph.hpp"
#include "app/core/ServiceProgram.hpp"
#include "app/core/ServiceSupervisor.hpp"
#include "app/core/SingleInstance.hpp"
#include "app/core/Updater.hpp"
#include "app/setup/Popover.hpp"
#include "app/setup/SetupViews.hpp"
#include "app/setup/Shots.hpp"
#include "app/window/AppDelegate.hpp"
#include "app/window/PlatformPlugins.hpp"
#include "app/window/Tray.hpp"
#include "app/window/WaylandDisplay.hpp"
#include "app/window/Windows.hpp"
#include "app/window/XDisplay.hpp"
#include "platform/ChildKeeper.hpp"
#include "platform/Clock.hpp"
#include "platform/DefaultsFile.hpp"
#include "platform/Processes.hpp"
#include "platform/SystemdUserUnit.hpp"
#include "platform/UserDirs.hpp"
#include "service/base/Home.hpp"

using namespace vellacort;

int main(int argc, char** argv) {
  // A keeper started anew (the first one was killed) is this program run
  // afresh: it keeps and ends, and never goes on to be the app.
  platform::ChildKeeper::runIfAsked(argc, argv);
  const std::vector<std::string> arguments(argv, argv + argc);
  const app::CommandLine line = app::CommandLine::read(arguments);
  const auto opens = [](app::CommandLine::Server server, const std::string& name) {
    return server == app::CommandLine::Server::x ? app::XDisplay::opens(name) : app::WaylandDisplay::opens(name);
  };
  if (const auto status = app::CommandLine::endEarly(line, arguments, platform::UserDirs::process(), opens, std::cout,
                                                     std::cerr, app::PlatformPlugins::has)) {
    return *status;
  }
  // Qt's own default here is X: on a desktop with only a Wayland display it
  // is told to use that one.
  if (line.mode != app::CommandLine::Mode::shots) {
    if (const auto platform = app::CommandLine::platformToAsk(arguments, platform::UserDirs::process(), opens)) {
      ::setenv("QT_QPA_PLATFORM", platform->c_str(), 1);
    }
    const auto seated = [](const std::string& socket) { return app::WaylandDisplay::seated(socket); };
    if (const auto module = app::CommandLine::inputModuleToAsk(arguments, platform::UserDirs::process(), seated)) {
      ::setenv("QT_IM_MODULE", module->c_str(), 1);
      std::cerr << "vellacort: this Wayland desktop offers no input seat (no keyboard or pointer), so the app goes "
                   "on without its input method\n";
    }
  }
  if (line.mode == app::CommandLine::Mode::shots) {
    app::Shots::prepare();
    QApplication application(argc, argv);
    return app::Shots::render(line.shotsDirectory) == app::Shots::kImages ? 0 : 1;
  }
  // The keeper of the service child is forked while the app is still small.
  platform::ChildKeeper::start(true);
  // The outside pieces are made first so they outlive the application
  // object; the supervisor, the model and the windows over it are made after
  // it and go before it, the windows first.
  const auto environment = platform::UserDirs::process();
  platform::SystemdUserUnit agent(platform::Processes::system(), platform::SystemdUserUnit::places(environment),
                                  app::ServiceProgram::standard());
  platform::DefaultsFile defaults(platform::DefaultsFile::standardPath(environment));
  app::SceneGraph::chooseForThisProcess();
  QApplication application(argc, argv);
  QApplication::setApplicationName("Vellacort");
  QApplication::setQuitOnLastWindowClosed(false);

  // Every look at the service's home runs off this thread: a home on a
  // folder that stalls must not hold the windows, the tray or Quit.
  const auto sight = app::HomeSight::standard(service::Home::standard().path());
  app::ServiceSupervisor supervisor(app::ServiceSupervisor::Outside::standard(agent, *sight));
  app::AppModel model(app::AppModel::Outside::standard(supervisor, defaults));

  if (line.mode == app::CommandLine::Mode::hold) {
    app::Windows::hold(model, line.holdSeconds);
    return 0;
  }

  // A "--shots" the entry ignored (given last) leaves the app a tray item
  // only: it then listens for no later launch, as it starts nothing else.
  const bool launches = !app::CommandLine::skipsLaunchWork(arguments);
  app::SingleInstance guard(service::Home::standard().path());
  if (launches && guard.take() == app::SingleInstance::Outcome::another) {
    return 0;
  }
  app::SetupViews::registerTypes();
  app::Windows windows(model, model.ownHome());
  windows.setFrameStore(model.ownHome() ? nullptr : &defaults);
  app::AppDelegate delegate(arguments, windows, model, supervisor);
  app::Tray tray;
  QObject::connect(&guard, &app::SingleInstance::showRequested, &delegate, &app::AppDelegate::reopen);
  // A home made anew in place of one removed gets the guard the old one had.
  QObject::connect(&model, &app::AppModel::homeGoneChanged, &guard, [&] {
    if (launches && !model.homeGone()) {
      guard.takeAgain();
    }
  });
  // One made again by another program between two looks is followed too,
  // looked at as often as the service is.
  QTimer following;
  if (launches) {
    QObject::connect(&following, &QTimer::timeout, &guard, &app::SingleInstance::followHome);
    following.start(app::AppModel::kTickInterval);
  }
  QObject::connect(&tray, &app::Tray::openRequested, &delegate, [&] { windows.present(windows.mainWindow()); });
  QObject::connect(&tray, &app::Tray::quitRequested, &application, &QCoreApplication::quit);
  app::Popover popover(model);
  QObject::connect(&tray, &app::Tray::popoverRequested, &popover, &app::Popover::toggle);
  QObject::connect(&popover, &app::Popover::openRequested, &delegate, [&] { windows.present(windows.mainWindow()); });
  QObject::connect(&popover, &app::Popover::pairRequested, &delegate, [&] { windows.pairAnother(); });
  QObject::connect(&popover, &app::Popover::quitRequested, &application, &QCoreApplication::quit);
  // The updater checks the release feed once the launch work is under way,
  // then hourly by its own rule; it stays off under a home of the app's
  // own, and when the launch work is skipped.
  app::CurlReleaseFetcher fetcher;
  app::DesktopNotifier notifier(QDBusConnection::sessionBus());
  app::Updater updater(app::Updater::builtIn(),
                       {fetcher, defaults, platform::Clock::system(), platform::Processes::system(), notifier,
                        std::make_unique<app::QtRepeater>()});
  popover.setUpdater(updater);
  windows.setUpdater(updater);
  delegate.setUpdater(updater);
  QObject::connect(&updater, &app::Updater::visitRequested, &delegate, [&] {
    model.visit(app::Spot::Pane::settings, app::Spot::Section::service);
    windows.present(windows.mainWindow());
  });
  QObject::connect(&application, &QCoreApplication::aboutToQuit, &delegate, &app::AppDelegate::willTerminate);
  app::QuitSignals quitSignals;
  QObject::connect(&quitSignals, &app::QuitSignals::received, &application, &QCoreApplication::quit);
  QTimer::singleShot(0, &delegate, &app::AppDelegate::didFinishLaunching);
  application.exec();
  return 0;
}
