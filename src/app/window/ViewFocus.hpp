#pragma once
// ViewFocus gives the keyboard to a view that stands as a window of its own
// inside one of the app's windows, once the desktop has given the keyboard
// to that outer window. Qt asks X for the focus with the time of the last
// event it saw, and X refuses a request older than the focus it holds: a
// window manager that settles the focus after the app's own asking (with a
// newer time of its own) keeps it on the outer window for good. The outer
// window holding the focus already, moving it to a window inside it takes
// nothing from another program, so on X the request carries the server's
// present time; elsewhere (the off-screen platform, Wayland) Qt asks as it
// does. Xlib's and XCB's names stay inside its source file. Main thread
// only.
class QWindow;

namespace vellacort::app::ViewFocus {

// give moves the keyboard to `view`, which must be inside the window that
// holds it now; a view not shown is left alone.
void give(QWindow& view);

}  // namespace vellacort::app::ViewFocus
