#include "app/setup/Popover.hpp"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>

#include <chrono>
#include <cmath>

#include "app/core/Trace.hpp"
#include "app/setup/SetupViews.hpp"
#include "app/window/Brand.hpp"
#include "app/window/ScreenFit.hpp"
#include "app/window/ViewFocus.hpp"
#include "app/window/Views.hpp"

namespace vellacort::app {

namespace {
// kRecheck is how long the window manager has to map an opening again
// after unmapping it; kReshows bounds how often the app asks again.
constexpr std::chrono::milliseconds kRecheck{300};
constexpr int kReshows = 3;
}  // namespace

Popover::Popover(AppModel& model, QObject* parent) : QObject(parent), view_(std::make_unique<QQuickView>()) {
  SetupViews::registerTypes();
  view_->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  view_->setResizeMode(QQuickView::SizeViewToRootObject);
  view_->setSource(QUrl(QString::fromLatin1(Views::kFolder) + "PopoverView.qml"));
  view_->setColor(Views::brand(*view_->engine()).ground());
  if (QQuickItem* root = view_->rootObject()) {
    root->setProperty("app", QVariant::fromValue(static_cast<QObject*>(&model)));
    root->setWidth(kWidth);
    connect(root, SIGNAL(openApp()), this, SIGNAL(openRequested()));
    connect(root, SIGNAL(pairAnother()), this, SIGNAL(pairRequested()));
    connect(root, SIGNAL(quit()), this, SIGNAL(quitRequested()));
    connect(root, SIGNAL(dismiss()), view_.get(), SLOT(hide()));
  }
  // A press goes somewhere else, or the popover's work is done: it hides
  // once the keyboard that came to this opening leaves it. On X, X's own
  // word decides, read in order with the presses of the icon: Qt tells of
  // the keyboard going to none of the app's windows only a while after X
  // does, and a busy app may by then have read a press that shows the
  // popover again; that late word of the last opening (hidden by Escape)
  // would hide the new one before the desktop gave it the keyboard. X's
  // word of the last opening too may come after that press, so the
  // keyboard leaving counts only once it came to this opening. Elsewhere
  // Qt's word is the only one.
  if (ViewFocus::onX()) {
    keyboard_ = std::make_unique<ViewFocus::Arrivals>(
        [this](WId window) {
          if (shows(window)) {
            Trace::say("popover keyboard came");
            held_ = true;
          }
        },
        [this](WId window) {
          if (shows(window)) {
            Trace::say(std::string("popover keyboard left held=") + (held_ ? "yes" : "no"));
          }
          if (shows(window) && held_) {
            view_->hide();
          }
        },
        [this](WId window) {
          if (view_->handle() != nullptr && window == view_->winId()) {
            mapped_ = true;
          }
        },
        [this](WId window) {
          if (view_->handle() == nullptr || window != view_->winId()) {
            return;
          }
          mapped_ = false;
          if (ownUnmaps_ > 0) {
            --ownUnmaps_;
          } else if (view_->isVisible()) {
            Trace::say("popover unmapped while shown");
            unmapped();
          }
        });
    // Each hiding of a window X has mapped brings word of its unmapping,
    // which may come after the app showed it again.
    connect(view_.get(), &QWindow::visibleChanged, this, [this](bool visible) {
      if (!visible && mapped_) {
        mapped_ = false;
        ++ownUnmaps_;
      }
    });
    recheck_.setSingleShot(true);
    recheck_.setInterval(kRecheck);
    connect(&recheck_, &QTimer::timeout, this, [this] {
      if (!view_->isVisible()) {
        return;
      }
      const ViewFocus::Mapping now = ViewFocus::mapping(*view_);
      if (now == ViewFocus::Mapping::kept) {
        // A window manager that keeps it unmapped (on another desktop,
        // say) took the keyboard from it too: the opening is over.
        view_->hide();
        return;
      }
      if (now == ViewFocus::Mapping::mapped) {
        return;
      }
      if (reshown_ >= kReshows) {
        // Counted closed, as X has it, so the next press opens it.
        view_->hide();
        return;
      }
      ++reshown_;
      Trace::say("popover shown again: the window manager left it unmapped");
      view_->hide();
      present();
    });
  } else {
    connect(view_.get(), &QWindow::activeChanged, this, [this] {
      if (!view_->isActive()) {
        view_->hide();
      }
    });
  }
  for (const char* done : {SIGNAL(openRequested()), SIGNAL(pairRequested())}) {
    connect(this, done, view_.get(), SLOT(hide()));
  }
}

Popover::~Popover() = default;

void Popover::setUpdater(QObject& updater) {
  if (QQuickItem* root = view_->rootObject()) {
    root->setProperty("updater", QVariant::fromValue(&updater));
  }
}

bool Popover::shown() const { return view_->isVisible(); }

bool Popover::shows(WId window) const {
  return view_->handle() != nullptr && view_->isVisible() && window == view_->winId();
}

void Popover::toggle(const QRect& icon) {
  if (view_->isVisible()) {
    Trace::say("popover toggled hidden");
    view_->hide();
    return;
  }
  Trace::say("popover toggled shown");
  const QScreen* screen = icon.isEmpty() ? QGuiApplication::primaryScreen() : QGuiApplication::screenAt(icon.center());
  if (screen == nullptr) {
    screen = QGuiApplication::primaryScreen();
  }
  const QRect area = screen != nullptr ? ScreenFit::inward(screen->availableGeometry(), screen->devicePixelRatio())
                                       : QRect(0, 0, 1280, 800);
  QSize size = view_->size();
  if (QQuickItem* root = view_->rootObject()) {
    // No taller than the screen has room for: what does not fit scrolls.
    root->setProperty("room", area.height());
    size = QSize(kWidth, static_cast<int>(std::ceil(root->height())));
  }
  const QRect under = icon.isEmpty() ? QRect(area.right() - 24, area.top(), 24, 0) : icon;
  view_->setGeometry(placement(under, size, area));
  // Each opening starts from the first button: the keyboard goes back to
  // the view, so a button focused in an earlier opening (Open Vellacort)
  // does not send the first Tab on to the next one (Quit).
  if (QQuickItem* root = view_->rootObject()) {
    root->forceActiveFocus(Qt::PopupFocusReason);
  }
  reshown_ = 0;
  present();
}

void Popover::present() {
  held_ = false;
  view_->show();
  view_->requestActivate();
}

void Popover::unmapped() {
  // X unmapping a window the app shows, not as the app asked in hiding it
  // earlier, is the window manager's doing. Pressed quickly (open, close, open), a busy
  // window manager may read the app's word that it withdrew the first
  // opening only as it frames it, then drop the request to map the next
  // one while that unmapping is still on its way: the popover stays
  // unmapped though the app counts it open, with nothing holding the
  // keyboard, and the next press of the icon would only "close" it. Once
  // the window manager has had a moment to map it after all, the app
  // asks again, a few times at most (then counts it closed, as X has it),
  // so it never fights a window manager that means to keep it hidden. The keyboard the withdrawn window held
  // belonged to it, not to the opening to come: its going hides nothing.
  held_ = false;
  recheck_.start();
}

QRect Popover::placement(const QRect& icon, QSize size, const QRect& screen) {
  int x = icon.x() + (icon.width() - size.width()) / 2;
  const bool below = icon.y() + icon.height() / 2 < screen.y() + screen.height() / 2;
  int y = below ? icon.bottom() + 1 + kGap : icon.top() - kGap - size.height();
  // Frameless, it is kept on the screen as a window with no frame is.
  return ScreenFit::kept(QRect(QPoint(x, y), size), QMargins(), screen);
}

}  // namespace vellacort::app
