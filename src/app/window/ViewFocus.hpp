#pragma once
// ViewFocus gives the keyboard to a view that stands as a window of its own
// inside one of the app's windows, once the desktop has given the keyboard
// to that outer window. Windows calls it on the main thread.
//
// Qt asks X for the focus with the time of the last event it saw, and X
// refuses a request older than the focus it holds: a window manager that
// settles the focus after the app's own asking (with a newer time of its
// own) would keep it on the outer window for good. So on X the request
// carries the server's present time, and is made only while X still has
// the keyboard on that outer window, checked and moved with the server
// held, so nothing the window manager gave another window in the meantime
// is taken back. Elsewhere (the off-screen platform, Wayland) Qt asks as it
// does, and only while Qt has the outer window focused. XCB's names stay
// inside the source file.
//
// A slow app reads the desktop's news late: Qt may already count the outer
// window focused when X gives it the keyboard, and then says nothing of
// it; or the keyboard comes before the view is shown, when it cannot be
// handed on yet. So Arrivals tells of every time X gives the keyboard to
// one of the app's windows, and the owner asks again once a view is shown.
// It also tells, to an owner that asks, of every time X takes the keyboard
// from one, in X's order: Qt tells of the keyboard going to none of the
// app's windows only a while after X does (waiting for it to come to
// another), by which time the app may have shown that window again.
#include <QAbstractNativeEventFilter>
#include <QWindow>

#include <functional>

namespace vellacort::app::ViewFocus {

// give moves the keyboard to `view` when `outer`, the window it stands in,
// holds it; a view not shown is left alone.
void give(QWindow& view, const QWindow& outer);

// onX is true when the app runs on X, where Arrivals hears the keyboard.
bool onX();

// Mapping is how X holds a window now: mapped; unmapped by a window manager
// that keeps it (on another desktop, say); or withdrawn, unmapped with no
// window manager keeping it. A window manager marks every window it
// manages, shown or not, with WM_STATE, and takes that off one it lets go.
enum class Mapping { mapped, kept, withdrawn };

// mapping is how X holds `window` now; mapped where the app does not run
// on X or the window has no X window yet.
Mapping mapping(const QWindow& window);

// Arrivals calls `arrived` on the main thread with the X window each time
// X gives the keyboard to a window of this app (or moves it within one),
// and `left` (when given) each time X takes it from one for another window
// or none (not for a window inside it), and `mapped` and `unmapped` (when
// given) each time X maps or unmaps one of them, each in the order X tells them and before Qt
// reads them, for as long as it lives. It sees nothing where the app does
// not run on X. Made and ended on the main thread, while the application
// lives.
class Arrivals : public QAbstractNativeEventFilter {
 public:
  explicit Arrivals(std::function<void(WId)> arrived, std::function<void(WId)> left = {},
                    std::function<void(WId)> mapped = {}, std::function<void(WId)> unmapped = {});
  ~Arrivals() override;
  Arrivals(const Arrivals&) = delete;
  Arrivals& operator=(const Arrivals&) = delete;

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  std::function<void(WId)> arrived_;
  std::function<void(WId)> left_;
  std::function<void(WId)> mapped_;
  std::function<void(WId)> unmapped_;
};

}  // namespace vellacort::app::ViewFocus
