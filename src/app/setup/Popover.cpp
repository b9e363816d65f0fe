#include "app/setup/Popover.hpp"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>

#include <algorithm>

#include "app/setup/SetupViews.hpp"
#include "app/window/Brand.hpp"
#include "app/window/ViewFocus.hpp"
#include "app/window/Views.hpp"

namespace vellacort::app {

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
            held_ = true;
          }
        },
        [this](WId window) {
          if (shows(window) && held_) {
            view_->hide();
          }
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
    view_->hide();
    return;
  }
  const QScreen* screen = icon.isEmpty() ? QGuiApplication::primaryScreen() : QGuiApplication::screenAt(icon.center());
  if (screen == nullptr) {
    screen = QGuiApplication::primaryScreen();
  }
  const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
  QSize size = view_->size();
  if (QQuickItem* root = view_->rootObject()) {
    size = QSize(kWidth, static_cast<int>(root->implicitHeight()));
  }
  const QRect under = icon.isEmpty() ? QRect(area.right() - 24, area.top(), 24, 0) : icon;
  view_->setGeometry(placement(under, size, area));
  // Each opening starts from the first button: the keyboard goes back to
  // the view, so a button focused in an earlier opening (Open Vellacort)
  // does not send the first Tab on to the next one (Quit).
  if (QQuickItem* root = view_->rootObject()) {
    root->forceActiveFocus(Qt::PopupFocusReason);
  }
  held_ = false;
  view_->show();
  view_->requestActivate();
}

QRect Popover::placement(const QRect& icon, QSize size, const QRect& screen) {
  int x = icon.x() + (icon.width() - size.width()) / 2;
  const bool below = icon.y() + icon.height() / 2 < screen.y() + screen.height() / 2;
  int y = below ? icon.bottom() + 1 + kGap : icon.top() - kGap - size.height();
  x = std::clamp(x, screen.left(), std::max(screen.left(), screen.right() + 1 - size.width()));
  y = std::clamp(y, screen.top(), std::max(screen.top(), screen.bottom() + 1 - size.height()));
  return QRect(QPoint(x, y), size);
}

}  // namespace vellacort::app
