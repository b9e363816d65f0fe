#include "app/window/XDisplay.hpp"

#include <xcb/xcb.h>

namespace vellacort::app::XDisplay {

bool opens(const std::string& name) {
  xcb_connection_t* connection = xcb_connect(name.c_str(), nullptr);
  // xcb_connect always gives a connection object, one in error when the
  // server is not there or refused this user.
  const bool answered = connection != nullptr && xcb_connection_has_error(connection) == 0;
  if (connection != nullptr) {
    xcb_disconnect(connection);
  }
  return answered;
}

}  // namespace vellacort::app::XDisplay
