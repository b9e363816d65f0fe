#include "app/window/ViewFocus.hpp"

#include <QGuiApplication>
#include <QWindow>

#include <cstdlib>

#include <xcb/xcb.h>

namespace vellacort::app::ViewFocus {

void give(QWindow& view, const QWindow& outer) {
  if (!view.isExposed()) {
    return;
  }
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
  if (connection == nullptr) {
    view.requestActivate();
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

}  // namespace vellacort::app::ViewFocus
