// A library the tests preload into a sanitized desktop app so that no
// shared object it opens is unloaded before the process ends.
//
// Mesa's software driver, which Qt's Wayland plugin opens through EGL even
// for an app that draws in software, allocates once per process and keeps
// the block only in its own globals. At exit the driver is closed, its
// globals go with it, and LeakSanitizer, looking afterwards, finds an
// unreachable block under frames of a module no longer there: it reports a
// leak it cannot name, and no suppression can match a module without a
// name. Kept loaded, the block stays reachable, as it is for the whole life
// of the process.
//
// Only the exit is changed: a library asked to be closed simply stays.
// Built without any sanitizer, so that the app's other children (programs
// that are not sanitized) can load it too.
#include <dlfcn.h>

extern "C" int dlclose(void* handle) noexcept {
  static_cast<void>(handle);
  return 0;
}
