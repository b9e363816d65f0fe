/*
 * Deals with the X server over Qt's own connection: it moves the keyboard from one window to
 * another, asks how a window stands with the window manager, and passes focus and map events to
 * callbacks. Off X there is no such connection, so `give` falls back to Qt's activation and
 * `mapping` answers mapped. The application object must exist before any of it is used.
 */
#include "app/window/ViewFocus.hpp"

#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdlib>
#include <utility>

#include <xcb/xcb.h>

namespace vellacort::app::ViewFocus {

void give(QWindow& view, const QWindow& outer) {
  // X refuses the focus to a window that is not viewable.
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
  // The grab holds off other clients between reading the focus and setting it; otherwise the
  // keyboard could be pulled from a window that had just received it.
  xcb_grab_server(connection);
  xcb_get_input_focus_reply_t* focus = xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
  if (focus != nullptr && focus->focus == static_cast<xcb_window_t>(outer.winId())) {
    // Should the view later become unviewable, X hands the focus to its nearest viewable ancestor.
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, static_cast<xcb_window_t>(view.winId()), XCB_CURRENT_TIME);
  }
  std::free(focus);
  xcb_ungrab_server(connection);
  // Requests wait in a buffer until flushed, and until the ungrab is sent the other clients stay
  // held.
  xcb_flush(connection);
}

bool onX() { return qGuiApp->nativeInterface<QNativeInterface::QX11Application>() != nullptr; }

Mapping mapping(const QWindow& window) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
  // The handle is tested before winId, which would otherwise create a native window just to answer
  // the question.
  if (connection == nullptr || window.handle() == nullptr) {
    return Mapping::mapped;
  }
  const auto id = static_cast<xcb_window_t>(window.winId());
  xcb_get_window_attributes_reply_t* attributes =
      xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, id), nullptr);
  // A failed reply counts as mapped.
  const bool unmapped = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_UNMAPPED;
  std::free(attributes);
  if (!unmapped) {
    return Mapping::mapped;
  }
  static constexpr char kState[] = "WM_STATE";
  // The 1 asks only for an atom that already exists; if none does, no window can carry the
  // property, and the answer is withdrawn.
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, sizeof kState - 1, kState), nullptr);
  bool managed = false;
  if (atom != nullptr && atom->atom != XCB_ATOM_NONE) {
    // A length of 0 fetches no data, as the type alone tells whether the property is set.
    xcb_get_property_reply_t* state = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, id, atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr);
    managed = state != nullptr && state->type != XCB_ATOM_NONE;
    std::free(state);
  }
  std::free(atom);
  return managed ? Mapping::kept : Mapping::withdrawn;
}

Arrivals::Arrivals(std::function<void(WId)> arrived, std::function<void(WId)> left, std::function<void(WId)> mapped,
                   std::function<void(WId)> unmapped)
    : arrived_(std::move(arrived)), left_(std::move(left)), mapped_(std::move(mapped)), unmapped_(std::move(unmapped)) {
  QCoreApplication::instance()->installNativeEventFilter(this);
}

Arrivals::~Arrivals() {
  // The application may already be gone when this object is destroyed.
  if (QCoreApplication* app = QCoreApplication::instance()) {
    app->removeNativeEventFilter(this);
  }
}

bool Arrivals::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "xcb_generic_event_t") {
    return false;
  }
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  // The mask drops the top bit, which marks events sent by another client, so those count as well.
  // An empty callback is skipped.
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
  if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY && mapped_) {
    mapped_(static_cast<WId>(reinterpret_cast<const xcb_map_notify_event_t*>(event)->window));
  }
  if ((event->response_type & 0x7f) == XCB_UNMAP_NOTIFY && unmapped_) {
    unmapped_(static_cast<WId>(reinterpret_cast<const xcb_unmap_notify_event_t*>(event)->window));
  }
  // The event goes on to Qt as ever.
  return false;
}

}  // namespace vellacort::app::ViewFocus
