#pragma once
// XScreen reads an X server's root window, which holds every window drawn,
// as a picture, so a test sees a real window as a person would. Xlib's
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

 private:
  void* display_;
};

}  // namespace vellacort::app
