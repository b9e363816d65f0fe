#pragma once
// WaylandDisplay asks a Wayland compositor whether it takes a connection,
// before Qt is started: a WAYLAND_DISPLAY left in the environment after its
// session ended names a socket no compositor listens on, and Qt would end
// the whole process inside its start, where the app would rather say in its
// own sentence that it found no desktop. Any thread.
#include <string>

namespace vellacort::app::WaylandDisplay {

// opens is true when a compositor accepts a connection on the socket file
// at `path`; the connection is closed again at once.
bool opens(const std::string& path);

}  // namespace vellacort::app::WaylandDisplay
