#pragma once
// WaylandDisplay asks a Wayland compositor whether it takes a connection,
// before Qt is started: a WAYLAND_DISPLAY left in the environment after its
// session ended names a socket no compositor listens on, and Qt would end
// the whole process inside its start, where the app would rather say in its
// own sentence that it found no desktop. It also asks whether the compositor
// offers an input seat: Qt's Wayland input method reads the seat without
// looking whether there is one, and crashes as the first text is laid out
// on a compositor that has none (a headless one). Any thread.
#include <chrono>
#include <optional>
#include <string>

namespace vellacort::app::WaylandDisplay {

// kSeatWait bounds the wait for a compositor to list what it offers.
inline constexpr std::chrono::milliseconds kSeatWait{3000};

// opens is true when a compositor accepts a connection on the socket file
// at `path`; the connection is closed again at once.
bool opens(const std::string& path);

// seated tells whether the compositor at the socket file `path` offers an
// input seat ("wl_seat"), as it lists its globals within `wait`; nothing
// when it cannot tell (the system's Wayland client library is missing, the
// compositor takes no connection or does not answer in time). It reaches
// the compositor through that library, loaded for the question only.
std::optional<bool> seated(const std::string& path, std::chrono::milliseconds wait = kSeatWait);

}  // namespace vellacort::app::WaylandDisplay
