#include "app/window/ViewFocus.hpp"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

namespace vellacort::app::ViewFocus {

void give(QWindow& view) {
  if (!view.isExposed()) {
    return;
  }
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) {
    view.requestActivate();
    return;
  }
  xcb_set_input_focus(x11->connection(), XCB_INPUT_FOCUS_PARENT, static_cast<xcb_window_t>(view.winId()),
                      XCB_CURRENT_TIME);
  xcb_flush(x11->connection());
}

}  // namespace vellacort::app::ViewFocus
