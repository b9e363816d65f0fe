#pragma once
// Popover is the small frameless window the tray icon opens: PopoverView
// over the model, placed under the icon (or in the screen's top right
// corner where the desktop gives no icon position) and hidden again when
// the keyboard that came to this opening leaves it, or when asked a
// second time. Its presses come out as signals the app answers. Main
// thread only.
#include <QObject>
#include <QRect>
#include <QTimer>
#include <QWindow>

#include <memory>

#include "app/core/AppModel.hpp"

class QQuickView;

namespace vellacort::app {

namespace ViewFocus {
class Arrivals;
}

class Popover : public QObject {
  Q_OBJECT

 public:
  static constexpr int kWidth = 300;
  // kGap is the room left between the icon and the window.
  static constexpr int kGap = 6;

  explicit Popover(AppModel& model, QObject* parent = nullptr);
  ~Popover() override;

  // toggle shows the popover under `icon` (a screen rectangle; empty when
  // the desktop does not say where the icon is), or hides it when shown.
  void toggle(const QRect& icon);
  bool shown() const;

  // setUpdater shows `updater`'s offered release and its buttons; it must
  // outlive the popover.
  void setUpdater(QObject& updater);

  // placement is where a popover `size` goes for an icon at `icon` on a
  // screen whose usable area is `screen`: centred under the icon (above it
  // when the icon sits in the screen's lower half), kept on the screen and
  // no larger than it.
  static QRect placement(const QRect& icon, QSize size, const QRect& screen);

 signals:
  void openRequested();
  void pairRequested();
  void quitRequested();

 private:
  // shows is true when `window` is the popover's own, shown.
  bool shows(WId window) const;
  // present shows the popover where it stands and asks for the keyboard.
  void present();
  // unmapped answers X's word that the popover's window was unmapped.
  void unmapped();

  std::unique_ptr<QQuickView> view_;
  // held_ is true once the keyboard came to this opening.
  bool held_ = false;
  // keyboard_ brings X's word of the keyboard's moves, where the app
  // runs on X.
  std::unique_ptr<ViewFocus::Arrivals> keyboard_;
  // recheck_ runs a moment after X unmapped the popover's window while the
  // app still shows it, to see whether the window manager mapped it again.
  QTimer recheck_;
  // mapped_ is true from X's word that it mapped the popover's window to
  // its word that it unmapped it, or to the app hiding it.
  bool mapped_ = false;
  // ownUnmaps_ counts the unmappings X has yet to tell of that the app
  // asked for itself, hiding the popover while X had it mapped.
  int ownUnmaps_ = 0;
  // reshown_ counts the times this opening was shown again after a window
  // manager left it unmapped.
  int reshown_ = 0;
};

}  // namespace vellacort::app
