/*
 * Finds windows by title, reads their state and sends them input over one Xlib connection, which
 * the constructor opens and the destructor closes. Nothing about windows is cached: each call asks
 * the server again, mostly through shown(), which walks the window tree down, or parentOf(), which
 * climbs it. Methods that change something finish with XSync, so the server has handled the
 * requests on return, though the program receiving them may not have. Only open() copes with a
 * failed connection, so it is checked first. hostTray() has to succeed before dockIcon(), which
 * puts the icon into the tray window kept in `tray_`.
 */
#include "XScreen.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <thread>

namespace vellacort::app {
namespace {

// A window may go between finding it and asking about it (a popover
// hiding, a window closing): the request then fails, which Xlib's own
// handler answers by ending the process.
int ignoreError(Display*, XErrorEvent*) { return 0; }

// parentOf is the window `window` stands in, or None once it is gone.
Window parentOf(Display* display, Window window) {
  Window root = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned count = 0;
  // Xlib allocates the child list even though only the parent is wanted, so it is freed below. The
  // root's own parent is None, which ends a climb that gets that far.
  if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) {
    return None;
  }
  if (children != nullptr) {
    XFree(children);
  }
  return parent;
}

}  // namespace

XScreen::XScreen(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
  // The handler belongs to the whole process, not to this connection. With it in place a failed
  // request shows only as a zero or null result, which is why the calls below test what they get
  // back.
  XSetErrorHandler(ignoreError);
}

XScreen::~XScreen() {
  // Closing the connection also destroys the windows made through it, so a reserved panel or a
  // hosted tray lasts as long as this object.
  if (display_ != nullptr) {
    XCloseDisplay(static_cast<Display*>(display_));
  }
}

QImage XScreen::grab() {
  auto* display = static_cast<Display*>(display_);
  const Window root = DefaultRootWindow(display);
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, root, &attributes);
  // Asking for the root's image includes the visible parts of the windows on top of it.
  XImage* image = XGetImage(display, root, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) {
    return {};
  }
  QImage out(attributes.width, attributes.height, QImage::Format_RGB32);
  for (int y = 0; y < attributes.height; ++y) {
    for (int x = 0; x < attributes.width; ++x) {
      // A 24-bit pixel carries no alpha, so the top byte is filled in to keep the picture opaque:
      // 0x00336699 is stored as 0xff336699. The other three bytes are taken as red, green and blue
      // in that order.
      out.setPixel(x, y, static_cast<QRgb>(XGetPixel(image, x, y)) | 0xff000000u);
    }
  }
  XDestroyImage(image);
  return out;
}

void XScreen::key(const std::string& keysym, bool shift) {
  auto* display = static_cast<Display*>(display_);
  // The lookup gives the physical key and drops the shift level: "A" without `shift` types a small
  // a.
  const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(keysym.c_str()));
  const KeyCode shiftCode = XKeysymToKeycode(display, XK_Shift_L);
  // Shift goes down before the key and up after it, so the key's press and release both happen
  // while it is held.
  if (shift) {
    XTestFakeKeyEvent(display, shiftCode, True, CurrentTime);
  }
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  if (shift) {
    XTestFakeKeyEvent(display, shiftCode, False, CurrentTime);
  }
  XSync(display, False);
}

void XScreen::click(int x, int y) {
  auto* display = static_cast<Display*>(display_);
  // The button events carry no position and land wherever the pointer is, so the pointer moves
  // first. The -1 means the screen the pointer is already on.
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
}

// Walks the tree depth first. `area` is the largest match so far, shared by the whole recursion,
// so callers start it at 0. With matches of 400x300, a nested 200x100 and a later 800x600, it goes
// to 120000, stays there, then goes to 480000, and the last window is returned. Of equal sizes the
// first met wins. `from` itself is never compared, only what lies under it.
unsigned long XScreen::shown(unsigned long from, const std::string& title, long& area) {
  auto* display = static_cast<Display*>(display_);
  Window found = None;
  Window root = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, from, &root, &parent, &children, &count) == 0) {
    return None;
  }
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    // A window is viewable only when all its ancestors are mapped, so skipping a hidden one with
    // its whole subtree loses no match.
    if (XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.map_state != IsViewable) {
      continue;
    }
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
      const long size = static_cast<long>(attributes.width) * attributes.height;
      if (title == name && size > area) {
        area = size;
        found = children[i];
      }
      XFree(name);
    }
    // The inner call returns a window only if it beat `area`, which already counts this child and
    // everything before it, so its answer can replace `found` without comparing sizes again.
    if (const Window inner = shown(children[i], title, area); inner != None) {
      found = inner;
    }
  }
  if (children != nullptr) {
    XFree(children);
  }
  return found;
}

std::optional<QRect> XScreen::window(const std::string& title) {
  auto* display = static_cast<Display*>(display_);
  long area = 0;
  const Window found = shown(DefaultRootWindow(display), title, area);
  if (found == None) {
    return std::nullopt;
  }
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, found, &attributes);
  int x = 0;
  int y = 0;
  Window child = None;
  // The attributes give a position relative to the parent, which may be a frame. Translating the
  // window's own (0, 0) to the root gives the place on the screen: a window at (1, 20) in a
  // borderless frame at (100, 50) comes out at (101, 70).
  XTranslateCoordinates(display, found, DefaultRootWindow(display), 0, 0, &x, &y, &child);
  return QRect(x, y, attributes.width, attributes.height);
}

bool XScreen::focus(const std::string& title) {
  auto* display = static_cast<Display*>(display_);
  long area = 0;
  const Window found = shown(DefaultRootWindow(display), title, area);
  if (found == None) {
    return false;
  }
  // Should the window stop being viewable, RevertToParent passes the focus to its closest viewable
  // ancestor instead of dropping it.
  XSetInputFocus(display, found, RevertToParent, CurrentTime);
  XSync(display, False);
  return true;
}

std::optional<std::pair<std::string, int>> XScreen::focusedTitle() {
  auto* display = static_cast<Display*>(display_);
  const Window root = DefaultRootWindow(display);
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  // None and PointerRoot are special values, not windows, so the climb must not query them. `out`
  // counts the steps: 0 when the focused window has the title itself, 2 when its grandparent does.
  for (int out = 0; focus != None && focus != PointerRoot && focus != root; ++out) {
    char* name = nullptr;
    if (XFetchName(display, focus, &name) != 0 && name != nullptr) {
      // The title is copied before XFree releases Xlib's buffer.
      std::string title = name;
      XFree(name);
      return std::make_pair(title, out);
    }
    focus = parentOf(display, focus);
  }
  return std::nullopt;
}

bool XScreen::keyboardIn(const std::string& title) {
  auto* display = static_cast<Display*>(display_);
  const Window root = DefaultRootWindow(display);
  long area = 0;
  const Window target = shown(root, title, area);
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  // Focus on the titled window itself counts as not inside it, so this is settled before the
  // climb, which would otherwise accept it at its first step.
  if (focus == target) {
    return false;
  }
  // Climbs from the focused window until it meets the target. When no window has the title,
  // `target` is None and the loop does not run.
  while (target != None && focus != None && focus != PointerRoot && focus != root) {
    if (focus == target) {
      return true;
    }
    focus = parentOf(display, focus);
  }
  return false;
}

bool XScreen::keyboardAt(QPoint at) {
  const auto held = keyboardWindow();
  return held && held->contains(at);
}

std::optional<QRect> XScreen::keyboardWindow() {
  auto* display = static_cast<Display*>(display_);
  const Window root = DefaultRootWindow(display);
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  XWindowAttributes attributes{};
  // The special values are ruled out before the attributes are asked for, as they name no window.
  // A focused window that has gone or is hidden also counts as none.
  if (focus == None || focus == PointerRoot || focus == root ||
      XGetWindowAttributes(display, focus, &attributes) == 0 || attributes.map_state != IsViewable) {
    return std::nullopt;
  }
  int x = 0;
  int y = 0;
  Window child = None;
  XTranslateCoordinates(display, focus, root, 0, 0, &x, &y, &child);
  return QRect(x, y, attributes.width, attributes.height);
}

std::string XScreen::keyboardHolder() {
  const auto held = focusedTitle();
  if (!held) {
    return "no window";
  }
  // A focus on the window titled Notes reads "Notes" itself, and one on a view in it reads a
  // window inside "Notes".
  return held->second == 0 ? "\"" + held->first + "\" itself" : "a window inside \"" + held->first + "\"";
}

bool XScreen::onTop(const std::string& title, QPoint at) {
  auto* display = static_cast<Display*>(display_);
  Window root = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) {
    return false;
  }
  bool found = false;
  // The root's children come bottom first: the uppermost shown at `at`
  // decides.
  for (unsigned i = count; i-- > 0;) {
    XWindowAttributes attributes{};
    // These windows stand directly on the root, so their attributes are already in screen
    // coordinates and need no translation.
    if (XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.map_state != IsViewable ||
        !QRect(attributes.x, attributes.y, attributes.width, attributes.height).contains(at)) {
      continue;
    }
    long area = 0;
    char* name = nullptr;
    // The title may be on this window or, when it is a frame, on one inside it. shown() does not
    // compare the window it starts from, so that one is checked here first.
    found = (XFetchName(display, children[i], &name) != 0 && name != nullptr && title == name) ||
            shown(children[i], title, area) != None;
    if (name != nullptr) {
      XFree(name);
    }
    // The first window covering the point settles the answer, match or not, since whatever lies
    // below is hidden there.
    break;
  }
  if (children != nullptr) {
    XFree(children);
  }
  return found;
}

bool XScreen::close(const std::string& title) {
  auto* display = static_cast<Display*>(display_);
  long area = 0;
  const Window found = shown(DefaultRootWindow(display), title, area);
  if (found == None) {
    return false;
  }
  // This is a request the program may answer as it likes, for instance with a question about
  // unsaved work, so true means it was sent, not that the window closed.
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = found;
  request.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  request.xclient.format = 32;
  request.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  request.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window.
  XSendEvent(display, found, False, NoEventMask, &request);
  XSync(display, False);
  return true;
}

std::optional<QRect> XScreen::frame(const std::string& title) {
  auto* display = static_cast<Display*>(display_);
  const Window root = DefaultRootWindow(display);
  long area = 0;
  Window outer = shown(root, title, area);
  if (outer == None) {
    return std::nullopt;
  }
  // The frame is the window's ancestor that stands on the root itself.
  for (Window up = parentOf(display, outer); up != None && up != root; up = parentOf(display, up)) {
    outer = up;
  }
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, outer, &attributes) == 0) {
    return std::nullopt;
  }
  int x = 0;
  int y = 0;
  Window child = None;
  XTranslateCoordinates(display, outer, root, 0, 0, &x, &y, &child);
  const int border = attributes.border_width;
  // X measures width and height inside the border, and the translated origin is inside it too.
  // With a border of 1, a 200x100 window whose inside starts at (101, 51) gives (100, 50) and
  // 202x102.
  return QRect(x - border, y - border, attributes.width + 2 * border, attributes.height + 2 * border);
}

bool XScreen::reservePanel(int height, std::chrono::milliseconds limit) {
  auto* display = static_cast<Display*>(display_);
  const Window root = DefaultRootWindow(display);
  XWindowAttributes screen{};
  XGetWindowAttributes(display, root, &screen);
  // The panel is created unmapped and gets its type, struts and place before it is first shown,
  // because a window manager reads these when it takes the window on.
  const Window panel = XCreateSimpleWindow(display, root, 0, 0, static_cast<unsigned>(screen.width),
                                           static_cast<unsigned>(height), 0, 0, 0x202020);
  const Atom type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
  const Atom dock = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DOCK", False);
  // Xlib takes format 32 data as an array of longs, even where a long has 64 bits, so an Atom can
  // be passed as it is and the struts below are declared long.
  XChangeProperty(display, panel, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&dock), 1);
  // left, right, top, bottom, then where each runs: the top one across the
  // whole width.
  const long strut[12] = {0, 0, height, 0, 0, 0, 0, 0, 0, screen.width - 1, 0, 0};
  XChangeProperty(display, panel, XInternAtom(display, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(strut), 12);
  // The older property has just the four widths, so it takes the first four values of the same
  // array, for a window manager that does not read the longer one.
  XChangeProperty(display, panel, XInternAtom(display, "_NET_WM_STRUT", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(strut), 4);
  // Where it stands is its own to say: a window manager places it there.
  XSizeHints place{};
  place.flags = USPosition | PPosition;
  XSetWMNormalHints(display, panel, &place);
  // A window manager still starting may drop the first asking to map it:
  // it is asked again while the panel is not shown.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The work area is the proof that the panel was honoured, not the panel being mapped. Without a
  // window manager workArea() starts at 0, so a panel 30 high keeps waiting until the top reads 30
  // or the limit passes.
  while (workArea().top() != height) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, panel, &attributes) != 0 && attributes.map_state == IsUnmapped) {
      XMapWindow(display, panel);
      XSync(display, False);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

QRect XScreen::workArea() {
  auto* display = static_cast<Display*>(display_);
  const Window root = DefaultRootWindow(display);
  XWindowAttributes screen{};
  XGetWindowAttributes(display, root, &screen);
  QRect area(0, 0, screen.width, screen.height);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // The property holds x, y, width and height for each desktop in turn, and the first four values
  // are the first desktop's. A missing property still returns Success but with no data, so the
  // checks after it keep the whole screen as the answer.
  if (XGetWindowProperty(display, root, XInternAtom(display, "_NET_WORKAREA", False), 0, 4, False, XA_CARDINAL, &type,
                         &format, &count, &after, &data) == Success &&
      data != nullptr && format == 32 && count >= 4) {
    const auto* values = reinterpret_cast<const long*>(data);
    area = QRect(static_cast<int>(values[0]), static_cast<int>(values[1]), static_cast<int>(values[2]),
                 static_cast<int>(values[3]));
  }
  if (data != nullptr) {
    XFree(data);
  }
  return area;
}

bool XScreen::managed() {
  auto* display = static_cast<Display*>(display_);
  return XGetSelectionOwner(display, XInternAtom(display, "WM_S0", False)) != None;
}

bool XScreen::hostTray() {
  auto* display = static_cast<Display*>(display_);
  const Window root = DefaultRootWindow(display);
  // The selection needs a window as its owner. This one stays a single pixel off the screen until
  // dockIcon() sizes and shows it.
  const Window tray = XCreateSimpleWindow(display, root, -1, -1, 1, 1, 0, 0, 0);
  // A panel's own place: no window manager frames or moves it.
  XSetWindowAttributes unmanaged{};
  unmanaged.override_redirect = True;
  XChangeWindowAttributes(display, tray, CWOverrideRedirect, &unmanaged);
  const Atom selection = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
  XSetSelectionOwner(display, selection, tray, CurrentTime);
  // Setting the owner reports no failure, so the server is asked who holds the selection now.
  if (XGetSelectionOwner(display, selection) != tray) {
    return false;
  }
  tray_ = tray;
  // The announcement a tray makes when it starts, for programs already
  // waiting for one.
  XEvent manager{};
  manager.xclient.type = ClientMessage;
  manager.xclient.window = root;
  manager.xclient.message_type = XInternAtom(display, "MANAGER", False);
  manager.xclient.format = 32;
  manager.xclient.data.l[0] = CurrentTime;
  manager.xclient.data.l[1] = static_cast<long>(selection);
  manager.xclient.data.l[2] = static_cast<long>(tray);
  // Sent to the root with this mask, the message reaches the clients that listen there for
  // structure changes, which is where programs look for a new tray.
  XSendEvent(display, root, False, StructureNotifyMask, &manager);
  XSync(display, False);
  return true;
}

bool XScreen::dockIcon(std::chrono::milliseconds limit) {
  auto* display = static_cast<Display*>(display_);
  const Atom opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // XNextEvent blocks on an empty queue, which would overrun the limit, so it is called only
    // while events are waiting. Events other than a dock request are dropped.
    while (XPending(display) > 0) {
      XEvent event{};
      XNextEvent(display, &event);
      // A dock request: opcode 0, the icon's window third.
      if (event.type == ClientMessage && event.xclient.message_type == opcode && event.xclient.data.l[1] == 0) {
        const auto icon = static_cast<Window>(event.xclient.data.l[2]);
        // The icon moves into the tray window first, so that showing the tray then shows the icon
        // at the corner. It is mapped explicitly because a program may leave its icon unmapped
        // until it is docked.
        XReparentWindow(display, icon, static_cast<Window>(tray_), 0, 0);
        XMoveResizeWindow(display, static_cast<Window>(tray_), 0, 0, 22, 22);
        XMapRaised(display, static_cast<Window>(tray_));
        XMoveResizeWindow(display, icon, 0, 0, 22, 22);
        XMapRaised(display, icon);
        XSync(display, False);
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace vellacort::app
