#include "app/window/ViewFocus.hpp"

#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdlib>
#include <utility>

#include <xcb/xcb.h>

namespace vellacort::app::ViewFocus {

void give(QWindow& view, const QWindow& outer) {
  if (!view.isExposed()) {
    return;
  }
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
  if (connection == nullptr) {
    if (QGuiApplication::focusWindow() == &outer) {
      view.requestActivate();
    }
    return;
  }
  xcb_grab_server(connection);
  xcb_get_input_focus_reply_t* focus = xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
  if (focus != nullptr && focus->focus == static_cast<xcb_window_t>(outer.winId())) {
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, static_cast<xcb_window_t>(view.winId()), XCB_CURRENT_TIME);
  }
  std::free(focus);
  xcb_ungrab_server(connection);
  xcb_flush(connection);
}

bool onX() { return qGuiApp->nativeInterface<QNativeInterface::QX11Application>() != nullptr; }

Arrivals::Arrivals(std::function<void(WId)> arrived, std::function<void(WId)> left)
    : arrived_(std::move(arrived)), left_(std::move(left)) {
  QCoreApplication::instance()->installNativeEventFilter(this);
}

Arrivals::~Arrivals() {
  if (QCoreApplication* app = QCoreApplication::instance()) {
    app->removeNativeEventFilter(this);
  }
}

bool Arrivals::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "xcb_generic_event_t") {
    return false;
  }
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  if ((event->response_type & 0x7f) == XCB_FOCUS_IN && arrived_) {
    arrived_(static_cast<WId>(reinterpret_cast<const xcb_focus_in_event_t*>(event)->event));
  }
  if ((event->response_type & 0x7f) == XCB_FOCUS_OUT && left_) {
    // Not the keyboard moving into a window inside this one, which keeps
    // it within, nor news sent only because the pointer is over the window
    // while the keyboard is elsewhere, which Qt ignores too.
    const auto* out = reinterpret_cast<const xcb_focus_out_event_t*>(event);
    if (out->detail != XCB_NOTIFY_DETAIL_INFERIOR && out->detail != XCB_NOTIFY_DETAIL_POINTER) {
      left_(static_cast<WId>(out->event));
    }
  }
  // The event goes on to Qt as ever.
  return false;
}

}  // namespace vellacort::app::ViewFocus
