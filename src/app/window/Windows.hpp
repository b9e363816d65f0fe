#pragma once
// Windows makes and shows the app's two windows: the setup window (the
// guided first run, and pairing one more phone) and the main window. Each
// is made once and kept for the life of the process; a closed window is
// shown again on the next request. Windows decides which one launch shows,
// keeps the app a windowed app while one is shown and a tray-only app when
// none is (closing the last window never quits), and gives the main window
// its menu bar. Its window-hold mode (`hold`) is what the command line's
// "--window-hold" runs. The windows' contents are Qt Quick views over the
// one model Windows is given, which its menu and the views' requests act on.
// Main thread only.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

#include "app/core/AppModel.hpp"
#include "platform/UserDefaults.hpp"

class QMainWindow;
class QQuickView;
class QWindow;

namespace vellacort::app {

namespace ViewFocus {
class Arrivals;
}

class Windows : public QObject {
  Q_OBJECT

 public:
  // Policy is how the app shows itself, numbered as its traces print it:
  // regular while a window is shown, accessory (tray only) otherwise.
  enum class Policy { regular = 0, accessory = 1 };

  static constexpr const char* kMainTitle = "Vellacort";
  static constexpr const char* kSetupTitle = "Set up Vellacort";
  static constexpr QSize kMainSize{960, 640};
  static constexpr QSize kMainMinimum{820, 560};
  static constexpr QSize kSetupSize{720, 560};
  // kSetupStepKey names a setup step to open at launch.
  static constexpr const char* kSetupStepKey = "VELLACORT_SETUP_STEP";
  // kFrameKey saves the main window's frame in the user's settings.
  static constexpr const char* kFrameKey = "vellacort.main.v4";
  // kHoldDumpKey turns on the hold mode's layout dump when it is "1".
  static constexpr const char* kHoldDumpKey = "VELLACORT_HOLD_DUMP";

  // The views each window shows.
  struct Views {
    QUrl main;
    QUrl setup;
  };

  // `model` is what the windows draw; it outlives them. `ownHome` is true
  // when the app runs on a home of its own (VELLACORT_HOME): the main
  // window's frame is then neither restored nor saved.
  Windows(AppModel& model, bool ownHome, Views views = standardViews(), QObject* parent = nullptr);
  ~Windows() override;

  // setFrameStore gives the settings the main window's frame is saved in;
  // without them, or with a home of its own, no frame is saved.
  void setFrameStore(platform::UserDefaults* defaults) { frames_ = defaults; }
  // setUpdater gives the main window's service settings the app's updater
  // (its version line and "Check now"); it outlives the windows.
  void setUpdater(QObject& updater);
  // saveFrame saves the main window's frame, when it may.
  void saveFrame();

  // standardViews are the app's own main and setup views, compiled in.
  static Views standardViews();

  // openOnLaunch shows what launch (or a reopen with no window) shows: the
  // setup step VELLACORT_SETUP_STEP names, else the main window when a
  // phone is paired or that is unknown (AppModel::opensMain), else the
  // setup window at welcome.
  void openOnLaunch();
  // pairAnother starts pairing one more phone, or shows the devices
  // settings when the phone limit is reached.
  void pairAnother();
  // mainWindow is the main window, made on first use.
  QWidget* mainWindow();
  // setupWindow is the setup window, made on first use.
  QWidget* setupWindow();
  // present brings `window` forward and makes the app a windowed app.
  void present(QWidget* window);
  // installMainMenu gives the main window its menu bar, once.
  void installMainMenu();

  // The Go menu's actions, on the model.
  void goBack();
  void goForward();
  void toggleSidebar();

  Policy policy() const { return policy_; }
  QWidget* existingMain() const { return main_; }
  QWidget* existingSetup() const { return setup_; }

  // hold shows the main window over `model` at Settings > MCP, 1000 x 743,
  // without taking focus, for `seconds` but never less than 1.8 s, then
  // closes it. It runs the event loop itself; the caller then exits with 0.
  static void hold(AppModel& model, double seconds);

  // demoteIfEmpty makes the app tray-only when neither window is visible.
  void demoteIfEmpty();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private slots:
  // finishSetup presents the main window and closes the setup window.
  void finishSetup();
  // pairAnotherPhone is the main window's ask for another phone.
  void pairAnotherPhone();

 private:
  // kRefit marks a window presented and not yet drawn, whose frame is
  // then checked against the screen once more.
  static constexpr const char* kRefit = "vellacort.refit";

  void setPolicy(Policy policy);
  // fit sizes `window` and places it within its screen's available area,
  // frame and all: centred, or moved as little as that takes. The setup
  // window is its fixed size and the main window never below its least,
  // where the screen has room.
  void fit(QWidget* window, bool centre);
  QQuickView* viewIn(QWidget* window, const QUrl& source);
  void showSetup();
  void sendKey(int key);
  void handUpdater();
  // handKeysToView passes the keyboard from a window of the app that
  // `focused` is on to that window's view.
  void handKeysToView(QWindow* focused);
  // offerKeys passes the keyboard from `window` to its view, after the
  // event at hand, if X (or, elsewhere, Qt) has it on `window` itself then.
  void offerKeys(QWidget* window);

  AppModel& model_;
  bool ownHome_;
  Views views_;
  // Made once and never cleared; a closed window keeps its object.
  QPointer<QWidget> setup_;
  QPointer<QWidget> main_;
  platform::UserDefaults* frames_ = nullptr;
  QPointer<QObject> updater_;
  Policy policy_ = Policy::accessory;
  // Tells offerKeys of every keyboard X gives the windows.
  std::unique_ptr<ViewFocus::Arrivals> arrivals_;
};

// decimal prints `value` as the traces and the layout dump do: the
// shortest form that reads back, with at least one digit after the point
// ("52.0", "66.5").
std::string decimal(double value);

}  // namespace vellacort::app
