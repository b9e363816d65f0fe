#pragma once
// XServer is an X server of a test's own (Xvfb) on a display number no
// other server holds, of the size the test asks for, with a window manager
// (openbox) on it when asked, which then frames windows and arbitrates
// their focus as a person's desktop does. Another test program may pick the
// same free number at the same moment: the server whose lock names a child
// of this process is ours, and one that lost the race is tried again on the
// next number. Both end with the object, and with the test program
// however it ends (a crash included).
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/Processes.hpp"

namespace vellacort::app {

class XServer {
 public:
  XServer() = default;
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  ~XServer();

  // start starts the server, `size` as Xvfb reads it ("800x600"), and with
  // `managed` openbox, its settings under `folder`; it fails the test where
  // either does not come up.
  void start(const std::string& size, bool managed, const std::filesystem::path& folder);

  // display is the server's name (":93").
  const std::string& display() const { return display_; }

 private:
  std::string display_;
  std::unique_ptr<platform::Child> server_;
  std::unique_ptr<platform::Child> manager_;
};

}  // namespace vellacort::app
