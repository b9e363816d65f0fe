#pragma once
// XScreen reads an X server's root window, which holds every window drawn,
// as a picture, so a test sees a real window as a person would, and types
// and clicks on it as a person would, through the server's test extension
// (XTest), so the input arrives as a keyboard's and a mouse's do. Xlib's
// macros stay inside its own source file.
#include <QImage>
#include <QRect>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

namespace vellacort::app {

class XScreen {
 public:
  explicit XScreen(const std::string& display);
  ~XScreen();
  XScreen(const XScreen&) = delete;
  XScreen& operator=(const XScreen&) = delete;

  // open is true when the server took the connection.
  bool open() const { return display_ != nullptr; }
  // grab is the whole screen now, or a null image.
  QImage grab();
  // key presses and releases the key an X keysym names ("Tab", "Return",
  // "Escape", "space"), with Shift held when `shift`.
  void key(const std::string& keysym, bool shift = false);
  // click presses and releases the left button at (x, y) on the screen.
  void click(int x, int y);
  // window is the rectangle on the screen of the largest shown window
  // titled `title` (a program's own window, inside any frame a window
  // manager draws round it), or nothing when none is shown.
  std::optional<QRect> window(const std::string& title);
  // focus gives the keyboard to that window itself, as a window manager
  // does when it maps a window or the person clicks its title bar; false
  // when none is shown.
  bool focus(const std::string& title);
  // keyboardIn is true when X has the input focus on a window inside the
  // window titled `title`: the view it holds as a window of its own, where
  // the keys reach its controls (not on the titled window itself).
  bool keyboardIn(const std::string& title);
  // keyboardAt is true when the window X has the input focus on covers the
  // screen point `at` (a popover, which holds no title).
  bool keyboardAt(QPoint at);
  // keyboardWindow is the rectangle on the screen of the window X has the
  // input focus on, or nothing when it is on none.
  std::optional<QRect> keyboardWindow();
  // keyboardHolder says, for a failing test's message, which window X has
  // the input focus on: a title, a window inside a titled one, or none.
  std::string keyboardHolder();
  // onTop is true when, of all the windows shown at `at`, the uppermost
  // is the window titled `title` (or a window manager's frame round it).
  bool onTop(const std::string& title, QPoint at);
  // close asks that window to close, as a window manager's close button
  // does; false when none is shown.
  bool close(const std::string& title);
  // frame is the rectangle on the screen of what the window manager draws
  // round the largest shown window titled `title` (its title bar and
  // borders with the window inside), the window itself where nothing frames
  // it, or nothing when none is shown.
  std::optional<QRect> frame(const std::string& title);
  // reservePanel shows a panel `height` high along the screen's top, which a
  // window manager keeps windows clear of, as a desktop's top bar is (a dock
  // window with a strut), and waits at most `limit` for the work area to
  // leave it out; false when it never did.
  bool reservePanel(int height, std::chrono::milliseconds limit);
  // workArea is the part of the screen the window manager leaves to windows
  // (its _NET_WORKAREA), or the whole screen where it says none.
  QRect workArea();
  // managed is true when a window manager holds the screen (owns the
  // WM_S0 selection, which a manager takes once it is ready to frame
  // windows).
  bool managed();
  // hostTray makes this connection the desktop's tray (the owner of the
  // system tray selection), so a program started afterwards makes its
  // tray icon and asks this tray to take it.
  bool hostTray();
  // dockIcon waits at most `limit` for a program to ask the tray to take
  // its icon, and shows the icon at the screen's top-left corner, 22 x 22,
  // as a panel would; false when none asked.
  bool dockIcon(std::chrono::milliseconds limit);

 private:
  // shown finds the largest shown window titled `title` under `from`.
  unsigned long shown(unsigned long from, const std::string& title, long& area);
  // focusedTitle is the title of the window X has the input focus on, or of
  // the nearest titled window round it, with how many windows out it is;
  // nothing when the focus is on no window, the root or the pointer's.
  std::optional<std::pair<std::string, int>> focusedTitle();

  void* display_;
  unsigned long tray_ = 0;
};

}  // namespace vellacort::app
