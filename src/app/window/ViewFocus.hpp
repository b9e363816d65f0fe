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
// does. XCB's names stay inside the source file.
class QWindow;

namespace vellacort::app::ViewFocus {

// give moves the keyboard to `view` when `outer`, the window it stands in,
// holds it; a view not shown is left alone.
void give(QWindow& view, const QWindow& outer);

}  // namespace vellacort::app::ViewFocus
