#pragma once
// CommandLine reads the app's switches before anything else starts. Two
// turn the app into a one-shot tool: "--shots <dir>" (render every screen
// to images) and "--window-hold <seconds>" (hold the main window on screen,
// then exit). "--shots" is looked for first; only the argument right after
// a switch is read, switches match exactly (case-sensitive), and a switch
// given last, with nothing after it, is ignored. The search runs over the
// whole argument list, the program's own path included. "--help" (or
// "-h") and "--version" are answered without a display; any other argument
// after the program's path that starts with "-" and is not one of Qt's own
// switches (which Qt reads) is a misuse. Words that are not switches are
// ignored. endEarly answers what ends before the app starts.
// Pure but for endEarly's two streams; callable from any thread.
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/UserDirs.hpp"

namespace vellacort::app {

struct CommandLine {
  enum class Mode { normal, shots, hold, help, version, misuse };

  // kDefaultHold is the hold when its value is not a usable number.
  static constexpr double kDefaultHold = 5.0;

  Mode mode = Mode::normal;
  // shotsDirectory is the directory after "--shots" in mode shots.
  std::string shotsDirectory;
  // holdSeconds is the hold in mode hold.
  double holdSeconds = kDefaultHold;

  // read finds the mode `arguments` ask for: help before the version,
  // either before a misuse, a misuse before the one-shot modes.
  static CommandLine read(const std::vector<std::string>& arguments);

  // holdFor reads the value after "--window-hold": the whole text must read
  // as a number in the C locale (no leading white space, nothing after it);
  // anything else, and infinity or not-a-number, is kDefaultHold. A
  // negative number is given as it is: the hold never lasts less than its
  // shortest time, which it then holds.
  static double holdFor(std::string_view text);

  // skipsLaunchWork is true when any argument is "--shots" (even one given
  // last, which the entry ignores): the app then starts with its tray item
  // only, and no model, bring-up or window.
  static bool skipsLaunchWork(const std::vector<std::string>& arguments);

  // usage is the text "--help" prints, ending in a line feed.
  static std::string usage();
  // versionLine is the text "--version" prints: "vellacort <version>" and a
  // line feed.
  static std::string versionLine();

  // Server is the kind of display server a DisplayOpens asks.
  enum class Server { x, wayland };
  // DisplayOpens tells whether a display takes a connection: for X the
  // display of the name given (":0"), for Wayland the compositor's socket
  // file at the path given; a server answers there and lets this user in.
  using DisplayOpens = std::function<bool(Server, const std::string&)>;
  // Plugins tells whether Qt holds the platform plugin named ("wayland",
  // "wayland-egl"); unset, every plugin counts as there.
  using Plugins = std::function<bool(const std::string&)>;

  // hasDesktop tells whether Qt can open a window: with the platform named
  // by a "-platform" switch in `arguments`, else by $QT_QPA_PLATFORM (a list
  // split by ";", any of which may serve), one that draws without a desktop
  // session (offscreen, minimal and the like) always can, "xcb" needs an X
  // display that `opens` (the one a "-display" switch names, else
  // $DISPLAY) and "wayland…" a Wayland display that `opens` ($WAYLAND_DISPLAY,
  // an absolute path or a name under $XDG_RUNTIME_DIR) and Qt's plugin for
  // it (`plugins`), another Qt is left to judge; with none named, such an X
  // display, or such a Wayland display with its plugin, must be there.
  static bool hasDesktop(const std::vector<std::string>& arguments, const platform::UserDirs::Environment& environment,
                         const DisplayOpens& opens, const Plugins& plugins = {});

  // platformToAsk is the platform the app must name for Qt: "wayland" when
  // nothing names one and only a Wayland display takes a connection, since
  // Qt's own default here is X; else nothing, and Qt chooses.
  static std::optional<std::string> platformToAsk(const std::vector<std::string>& arguments,
                                                  const platform::UserDirs::Environment& environment,
                                                  const DisplayOpens& opens);

  // Seated tells whether the Wayland compositor at the socket file given
  // offers an input seat; nothing when it cannot tell.
  using Seated = std::function<std::optional<bool>(const std::string&)>;
  // inputModuleToAsk is the input method the app must name for Qt
  // ($QT_IM_MODULE): "compose", which asks nothing of the compositor, when
  // the platform named first is Wayland, none or Qt's Wayland one is named,
  // and the compositor is known to offer no input seat, since Qt's Wayland
  // input method crashes without one; else nothing, and Qt chooses.
  static std::optional<std::string> inputModuleToAsk(const std::vector<std::string>& arguments,
                                                     const platform::UserDirs::Environment& environment,
                                                     const Seated& seated);

  // endEarly answers the modes that end before any Qt object is made and
  // gives the exit status, or nothing when the app goes on: help and the
  // version on `out` with 0, a misuse with the usage on `err` and 2, and
  // the normal and hold modes where hasDesktop is false with one sentence
  // on `err` (which names Qt's missing Wayland plugin when that is all
  // that is missing) and 1.
  static std::optional<int> endEarly(const CommandLine& line, const std::vector<std::string>& arguments,
                                     const platform::UserDirs::Environment& environment, const DisplayOpens& opens,
                                     std::ostream& out, std::ostream& err, const Plugins& plugins = {});
};

}  // namespace vellacort::app
