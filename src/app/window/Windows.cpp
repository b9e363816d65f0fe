#include "app/window/Windows.hpp"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>

#include "app/core/Trace.hpp"
#include "app/window/Brand.hpp"
#include "app/window/ScreenFit.hpp"
#include "app/window/Times.hpp"
#include "app/window/ViewFocus.hpp"
#include "app/window/Views.hpp"

namespace vellacort::app {
namespace {

using namespace std::chrono_literals;

// Hold mode's timings: the window settles and lays itself out, is shown a
// while longer, is dumped, and is held for what is left.
constexpr auto kSettle = 800ms;
constexpr auto kShown = 1000ms;
constexpr double kLeastHold = 1.8;
constexpr QRect kHoldFrame{255, 120, 1000, 743};

// runFor runs the event loop for `time`, so the window draws and answers
// while the hold waits.
void runFor(std::chrono::duration<double> time) {
  const double millis = std::clamp(time.count() * 1000.0, 0.0, double(std::numeric_limits<int>::max()));
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(millis), &loop, &QEventLoop::quit);
  loop.exec();
}

// areaOf is the part of `window`'s screen the desktop leaves to windows.
QRect areaOf(const QWidget& window) {
  const QScreen* screen = window.screen();
  if (screen == nullptr) {
    screen = QGuiApplication::primaryScreen();
  }
  return screen != nullptr ? ScreenFit::inward(screen->availableGeometry(), screen->devicePixelRatio())
                           : window.geometry();
}

// frameOf is the frame the window manager draws round `window`: its own
// once it was framed, else a guess.
QMargins frameOf(const QWidget& window) {
  // The platform's word, read afresh: a widget's own frame geometry is
  // updated only as the window moves.
  const QWindow* handle = window.windowHandle();
  const QMargins frame = handle != nullptr ? handle->frameMargins() : QMargins();
  return frame.isNull() ? ScreenFit::kGuessedFrame : frame;
}

// menuHeight is the height of the menu bar `window` draws inside itself,
// or 0 when the desktop shows its menus elsewhere.
int menuHeight(QMainWindow& window) {
  QMenuBar* bar = window.menuBar();
  return bar->isNativeMenuBar() ? 0 : bar->heightForWidth(Windows::kMainSize.width());
}

std::string wholeText(double value) { return std::to_string(static_cast<long long>(std::trunc(value))); }

// dump prints the layout of the main window's content: every scrolling
// view with its chain of ancestors, for checking a layout by eye.
void dump(QWidget* window, QQuickView* view, const AppModel& model) {
  std::string out = "window (" + decimal(window->width()) + ", " + decimal(window->height()) +
                    ") bar=" + decimal(model.bar().height) + "\n";
  if (view != nullptr && view->rootObject() != nullptr) {
    const QQuickItem* root = view->rootObject();
    std::vector<const QQuickItem*> stack{root};
    while (!stack.empty()) {
      const QQuickItem* item = stack.back();
      stack.pop_back();
      if (item != root && item->inherits("QQuickFlickable")) {
        const double top = item->mapToScene(QPointF(0, 0)).y();
        out += "scroll y(top)=" + wholeText(top) + " h=" + wholeText(item->height()) +
               " inset=" + decimal(item->property("topMargin").toDouble()) + " clip=(" +
               decimal(item->property("contentX").toDouble()) + ", " + decimal(item->property("contentY").toDouble()) +
               ") doc=(" + decimal(item->property("contentWidth").toDouble()) + ", " +
               decimal(item->property("contentHeight").toDouble()) + ")\n";
        for (const QQuickItem* up = item->parentItem(); up != nullptr && up != root; up = up->parentItem()) {
          out += std::string("  in ") + up->metaObject()->className() +
                 " y(top)=" + wholeText(up->mapToScene(QPointF(0, 0)).y()) + " h=" + wholeText(up->height()) +
                 " masks=" + (up->clip() ? "true" : "false") + "\n";
        }
      }
      const auto children = item->childItems();
      for (auto child = children.rbegin(); child != children.rend(); ++child) {
        stack.push_back(*child);
      }
    }
  }
  std::cout << out << std::flush;
}

// nameOf names a window for the trace: its title, else its object's name or
// kind (a view inside a window has no title of its own).
std::string nameOf(const QWindow* window) {
  if (window == nullptr) {
    return "none";
  }
  if (!window->title().isEmpty()) {
    return window->title().toStdString();
  }
  return window->objectName().isEmpty() ? std::string(window->metaObject()->className())
                                        : window->objectName().toStdString();
}

}  // namespace

std::string decimal(double value) {
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof(buffer), value);
  std::string text(buffer, written.ptr);
  if (text.find_first_of(".en") == std::string::npos) {
    text += ".0";
  }
  return text;
}

Windows::Windows(AppModel& model, bool ownHome, Views views, QObject* parent)
    : QObject(parent), model_(model), ownHome_(ownHome), views_(std::move(views)) {
  connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &Windows::handKeysToView);
  arrivals_ = std::make_unique<ViewFocus::Arrivals>([this](WId arrived) {
    for (QWidget* window : {main_.data(), setup_.data()}) {
      if (window != nullptr && arrived != 0 && window->internalWinId() == arrived) {
        offerKeys(window);
      }
    }
  });
}

Windows::~Windows() {
  arrivals_.reset();
  delete main_.data();
  delete setup_.data();
}

Windows::Views Windows::standardViews() {
  return Views{QUrl("qrc:/vellacort/qml/MainView.qml"), QUrl("qrc:/vellacort/qml/SetupView.qml")};
}

void Windows::openOnLaunch() {
  if (const char* forced = std::getenv(kSetupStepKey)) {
    if (const auto step = Onboarding::stepNamed(forced)) {
      model_.setFlow(Onboarding(*step, Onboarding::Mode::firstRun));
      Trace::say("setup step=" + Onboarding::name(*step) + " (forced)");
      showSetup();
      return;
    }
  }
  if (model_.opensMain()) {
    Trace::say("opening the main window");
    present(mainWindow());
    return;
  }
  model_.setFlow(Onboarding(Onboarding::Step::welcome, Onboarding::Mode::firstRun));
  Trace::say("setup step=welcome");
  showSetup();
}

void Windows::pairAnother() {
  if (!model_.canPairAnother()) {
    model_.visit(Spot::Pane::settings, Spot::Section::devices);
    present(mainWindow());
    return;
  }
  model_.setFlow(Onboarding::forAnotherPhone());
  model_.openPairing();
  Trace::say("setup step=" + Onboarding::name(model_.flow().step()) + " (another phone)");
  showSetup();
}

void Windows::showSetup() { present(setupWindow()); }

QQuickView* Windows::viewIn(QWidget* window, const QUrl& source) {
  auto* view = new QQuickView();
  view->rootContext()->setContextProperty("model", &model_);
  view->setResizeMode(QQuickView::SizeRootObjectToView);
  // Each engine has its own brand and clock: the brand follows the desktop
  // between light and dark, and the views read the time again on every
  // refresh of the model, so countdowns and ages move with it.
  app::Views::registerTypes();
  app::Views::brand(*view->engine()).followDesktop();
  Times& times = app::Views::times(*view->engine());
  connect(&model_, &AppModel::statusChanged, &times, &Times::touch);
  // The view is made with its model in place, so no binding ever reads an
  // empty one.
  view->setInitialProperties({{"app", QVariant::fromValue(static_cast<QObject*>(&model_))}});
  view->setSource(source);
  if (view->status() == QQuickView::Error) {
    for (const auto& error : view->errors()) {
      Trace::say("view " + source.toString().toStdString() + " failed: " + error.toString().toStdString());
    }
  }
  // A view's own Quit (Settings' "Quit Vellacort") ends the app exactly
  // as the menu's Quit does; queued, so the button's handler returns first.
  connect(view->engine(), &QQmlEngine::quit, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
  if (QQuickItem* root = view->rootObject()) {
    // The main window's "Add a phone" asks for another phone's pairing.
    if (root->metaObject()->indexOfSignal("pairAnother()") >= 0) {
      connect(root, SIGNAL(pairAnother()), this, SLOT(pairAnotherPhone()));
    }
  }
  // Where the keyboard goes, for someone chasing it: the control's name
  // and where it stands on the screen, in the screen's own pixels, once the
  // view has scrolled it into sight.
  connect(
      view, &QQuickWindow::activeFocusItemChanged, this,
      [view = QPointer<QQuickView>(view)] {
        if (!view) {
          return;
        }
        const QQuickItem* item = view->activeFocusItem();
        if (item == nullptr) {
          Trace::say("focus none");
          return;
        }
        const std::string name = item->objectName().isEmpty() ? std::string(item->metaObject()->className())
                                                              : item->objectName().toStdString();
        const qreal ratio = view->devicePixelRatio();
        const QRectF box(item->mapToGlobal(QPointF(0, 0)) * ratio, item->size() * ratio);
        const QRect shown = box.toAlignedRect();
        Trace::say("focus " + name + " at " + std::to_string(shown.x()) + "," + std::to_string(shown.y()) + " " +
                   std::to_string(shown.width()) + "x" + std::to_string(shown.height()));
      },
      Qt::QueuedConnection);
  view->installEventFilter(this);
  QWidget* container = QWidget::createWindowContainer(view, window);
  container->setObjectName("content");
  window->setProperty("view", QVariant::fromValue(static_cast<QObject*>(view)));
  return view;
}

QWidget* Windows::mainWindow() {
  if (main_) {
    return main_;
  }
  auto* window = new QMainWindow();
  window->setWindowTitle(kMainTitle);
  viewIn(window, views_.main);
  // The sizes are the view's: the menu bar the window holds itself comes
  // on top of them, so the window's own minimum follows from the view's.
  QWidget* content = window->findChild<QWidget*>("content");
  content->setMinimumSize(kMainMinimum);
  window->setCentralWidget(content);
  window->installEventFilter(this);
  main_ = window;
  handUpdater();
  installMainMenu();
  fit(window, true);
  if (!ownHome_ && frames_ != nullptr) {
    if (const auto saved = frames_->value(kFrameKey); saved && saved->is_string()) {
      window->restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(saved->get<std::string>())));
      // A frame saved on a larger screen (or at a smaller scale).
      fit(window, false);
    }
  }
  return window;
}

QWidget* Windows::setupWindow() {
  if (setup_) {
    return setup_;
  }
  auto* window = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  window->setWindowTitle(kSetupTitle);
  window->setFixedSize(kSetupSize);
  QQuickView* view = viewIn(window, views_.setup);
  // "Open Vellacort" on the last screen: the main window comes forward,
  // then the setup window closes.
  if (QQuickItem* root = view->rootObject(); root != nullptr && root->metaObject()->indexOfSignal("finish()") >= 0) {
    connect(root, SIGNAL(finish()), this, SLOT(finishSetup()));
  }
  if (QQuickItem* root = view->rootObject(); root != nullptr && root->metaObject()->indexOfSignal("dismiss()") >= 0) {
    connect(root, SIGNAL(dismiss()), window, SLOT(close()));
  }
  // The view takes the keyboard with its window (handKeysToView), so Tab
  // walks its controls and Return presses the step's main button from the
  // start. Its container takes no focus of its own, as the main window's
  // does not: Qt would pass the keyboard on from it whenever the app reads
  // that this window was activated, which a slow app reads late, after
  // the window manager may have given the keyboard to the main window
  // opened over it; the container would then take it back.
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(window->findChild<QWidget*>("content"));
  window->installEventFilter(this);
  setup_ = window;
  fit(window, true);
  return window;
}

void Windows::setUpdater(QObject& updater) {
  updater_ = &updater;
  handUpdater();
}

void Windows::handUpdater() {
  if (!main_ || !updater_) {
    return;
  }
  if (auto* view = qobject_cast<QQuickView*>(main_->property("view").value<QObject*>()); view && view->rootObject()) {
    view->rootObject()->setProperty("updater", QVariant::fromValue(updater_.data()));
  }
}

void Windows::pairAnotherPhone() { pairAnother(); }

void Windows::finishSetup() {
  present(mainWindow());
  if (setup_) {
    setup_->close();
  }
}

void Windows::setPolicy(Policy policy) { policy_ = policy; }

void Windows::fit(QWidget* window, bool centre) {
  const QRect area = areaOf(*window);
  const QMargins frame = frameOf(*window);
  const QSize room = ScreenFit::room(frame, area);
  QSize size = window->size();
  if (window == setup_) {
    size = kSetupSize.boundedTo(room);
    window->setFixedSize(size);
  } else if (window == main_) {
    // The window is never smaller than its view's least where the screen
    // has room for that, and never larger than the screen has room for.
    const int menu = menuHeight(*qobject_cast<QMainWindow*>(window));
    const QSize least = kMainMinimum.boundedTo((room - QSize(0, menu)).expandedTo(QSize(1, 1)));
    if (QWidget* content = window->findChild<QWidget*>("content")) {
      content->setMinimumSize(least);
    }
    // The window takes its new least at once, not when its layout next
    // runs: until then the window manager, told the old least, would hold
    // a smaller size to it.
    if (QLayout* layout = window->layout()) {
      layout->activate();
    }
    size = (centre ? kMainSize + QSize(0, menu) : size).expandedTo(least + QSize(0, menu));
  }
  const QRect fitted = centre ? ScreenFit::centred(size, frame, area)
                              : ScreenFit::kept(QRect(window->geometry().topLeft(), size), frame, area);
  if (fitted != window->geometry()) {
    window->setGeometry(fitted);
  }
}

void Windows::present(QWidget* window) {
  if (policy_ != Policy::regular) {
    setPolicy(Policy::regular);
    installMainMenu();
  }
  QTimer::singleShot(0, this, [this, target = QPointer<QWidget>(window)] {
    if (!target) {
      return;
    }
    // Within the screen as it is now, with the frame guessed where the
    // window was never framed; once it is shown, with its own frame.
    fit(target, false);
    target->setProperty(kRefit, true);
    target->show();
    target->raise();
    target->activateWindow();
    Trace::say("window " + target->windowTitle().toStdString() + " visible=" +
               (target->isVisible() ? "true" : "false") + " policy=" + std::to_string(static_cast<int>(policy_)));
  });
}

void Windows::demoteIfEmpty() {
  const bool visible = (setup_ && setup_->isVisible()) || (main_ && main_->isVisible());
  if (!visible) {
    setPolicy(Policy::accessory);
  }
}

void Windows::saveFrame() {
  if (ownHome_ || frames_ == nullptr || !main_) {
    return;
  }
  frames_->setValue(kFrameKey, main_->saveGeometry().toBase64().toStdString());
}

void Windows::handKeysToView(QWindow* focused) {
  Trace::say("keyboard window " + nameOf(focused));
  // The keyboard belongs to a window's view, which is a window of its own
  // inside it: whenever the desktop gives the keyboard to the window
  // itself (mapping it, the person clicking its title bar, a window
  // manager settling the focus after the app asked for the view), it goes
  // on to the view, so Tab, Space and Return reach the view's controls
  // without a click. Only a window's own view is asked for, never another
  // window, so where nothing arbitrates (no window manager, the off-screen
  // platform) no two windows hand the keyboard back and forth. Qt's word
  // that a window is focused is one sign; X's own news of the keyboard
  // (Arrivals) and the view being shown are the others, for a slow app
  // whose Qt settled on the window before X gave it the keyboard, or before
  // its view could take it.
  for (QWidget* window : {main_.data(), setup_.data()}) {
    if (focused != nullptr && window != nullptr && window->windowHandle() == focused) {
      offerKeys(window);
    }
  }
}

void Windows::offerKeys(QWidget* window) {
  // After the event that moved the focus; give itself checks that the
  // window still holds it.
  QTimer::singleShot(0, this, [window = QPointer<QWidget>(window)] {
    if (!window || window->windowHandle() == nullptr) {
      return;
    }
    if (auto* view = qobject_cast<QQuickView*>(window->property("view").value<QObject*>())) {
      ViewFocus::give(*view, *window->windowHandle());
    }
  });
}

bool Windows::eventFilter(QObject* watched, QEvent* event) {
  // A view shown after its window took the keyboard takes it now.
  if (event->type() == QEvent::Expose) {
    for (QWidget* window : {main_.data(), setup_.data()}) {
      if (window != nullptr && window->property("view").value<QObject*>() == watched) {
        offerKeys(window);
        // Once the window manager has framed the window shown, its own
        // frame decides whether it stands within the screen. A desktop
        // with no window manager frames nothing: the guess stands.
        if (window->property(kRefit).toBool() && !window->windowHandle()->frameMargins().isNull()) {
          window->setProperty(kRefit, false);
          fit(window, false);
        }
      }
    }
  }
  if (event->type() == QEvent::Close && (watched == main_ || watched == setup_)) {
    if (watched == main_) {
      saveFrame();
    }
    QTimer::singleShot(0, this, &Windows::demoteIfEmpty);
  }
  return QObject::eventFilter(watched, event);
}

void Windows::sendKey(int key) {
  QObject* target = QGuiApplication::focusObject();
  if (target == nullptr) {
    return;
  }
  QKeyEvent press(QEvent::KeyPress, key, Qt::ControlModifier);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::ControlModifier);
  QCoreApplication::sendEvent(target, &press);
  QCoreApplication::sendEvent(target, &release);
}

void Windows::installMainMenu() {
  auto* window = qobject_cast<QMainWindow*>(main_.data());
  if (window == nullptr) {
    return;
  }
  QMenuBar* bar = window->menuBar();
  for (const QAction* action : bar->actions()) {
    if (action->text() == "Edit") {
      return;
    }
  }
  QMenu* app = bar->addMenu("Vellacort");
  app->addAction("About Vellacort", this, [this] {
    QMessageBox::about(main_, "About Vellacort", "Vellacort " + QCoreApplication::applicationVersion());
  });
  app->addSeparator();
  app->addAction("Hide Vellacort", QKeySequence(Qt::CTRL | Qt::Key_H), this, [this] {
    for (QWidget* shown : {setup_.data(), main_.data()}) {
      if (shown != nullptr) {
        shown->hide();
      }
    }
    demoteIfEmpty();
  });
  app->addSeparator();
  app->addAction("Quit Vellacort", QKeySequence(Qt::CTRL | Qt::Key_Q), qApp, &QCoreApplication::quit);

  QMenu* edit = bar->addMenu("Edit");
  for (const auto& [title, binding] : {std::pair{"Cut", Qt::Key_X}, std::pair{"Copy", Qt::Key_C},
                                       std::pair{"Paste", Qt::Key_V}, std::pair{"Select All", Qt::Key_A}}) {
    // A copy of the binding, as a lambda may not capture a structured binding.
    const Qt::Key key = binding;
    edit->addAction(title, QKeySequence(Qt::CTRL | key), this, [this, key] { sendKey(key); });
  }

  QMenu* go = bar->addMenu("Go");
  go->addAction("Back", QKeySequence(Qt::CTRL | Qt::Key_BracketLeft), this, &Windows::goBack);
  go->addAction("Forward", QKeySequence(Qt::CTRL | Qt::Key_BracketRight), this, &Windows::goForward);
  go->addSeparator();
  go->addAction("Show Sidebar", QKeySequence(Qt::CTRL | Qt::META | Qt::Key_S), this, &Windows::toggleSidebar);

  QMenu* windows = bar->addMenu("Window");
  windows->addAction("Close", QKeySequence(Qt::CTRL | Qt::Key_W), this, [] {
    if (QWidget* active = QApplication::activeWindow()) {
      active->close();
    }
  });
  windows->addAction("Minimise", QKeySequence(Qt::CTRL | Qt::Key_M), this, [] {
    if (QWidget* active = QApplication::activeWindow()) {
      active->showMinimized();
    }
  });
}

void Windows::goBack() { model_.goBack(); }

void Windows::goForward() { model_.goForward(); }

void Windows::toggleSidebar() { model_.setSidebarOpen(!model_.sidebarOpen()); }

void Windows::hold(AppModel& model, double seconds) {
  // Windows of their own, whose frame is neither restored nor saved.
  Windows windows(model, true);
  windows.setPolicy(Policy::accessory);
  model.visit(Spot::Pane::settings, Spot::Section::mcp);
  QWidget* window = windows.mainWindow();
  window->setAttribute(Qt::WA_ShowWithoutActivating);
  window->setGeometry(kHoldFrame);
  window->show();
  runFor(kSettle);
  if (QLayout* layout = window->layout()) {
    layout->activate();
  }
  runFor(kShown);
  const char* wanted = std::getenv(kHoldDumpKey);
  if (wanted != nullptr && std::string_view(wanted) == "1") {
    dump(window, qobject_cast<QQuickView*>(window->property("view").value<QObject*>()), model);
  }
  runFor(std::chrono::duration<double>(std::max(0.0, seconds - kLeastHold)));
  window->hide();
}

}  // namespace vellacort::app
