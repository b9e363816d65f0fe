#pragma once
// XDisplay asks an X server whether it takes a connection, before Qt is
// started: Qt ends the whole process inside its start when the display it
// is told of has no server behind it (a session that has ended, a display
// number left in the environment), while the app would rather say in its
// own sentence that it found no desktop. The entry point asks it, through
// the command line's check, before anything else starts. XCB's names stay
// inside its source file. Any thread.
#include <string>

namespace vellacort::app::XDisplay {

// opens is true when the X display `name` (":0", "host:1.0") answers and
// lets this user in; the connection is closed again at once.
bool opens(const std::string& name);

}  // namespace vellacort::app::XDisplay
