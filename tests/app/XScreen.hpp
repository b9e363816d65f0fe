#pragma once
// XScreen reads an X server's root window, which holds every window drawn,
// as a picture, so a test sees a real window as a person would, and types
// and clicks on it as a person would, through the server's test extension
// (XTest), so the input arrives as a keyboard's and a mouse's do. Xlib's
// macros stay inside its own source file.
#include <QImage>

#include <string>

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

 private:
  void* display_;
};

}  // namespace vellacort::app
