#include "app/core/CommandLine.hpp"

#include <locale.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "app/core/Updates.hpp"
#include "kit/Text.hpp"

namespace vellacort::app {
namespace {

constexpr std::string_view kShots = "--shots";
constexpr std::string_view kHold = "--window-hold";
constexpr std::array<std::string_view, 2> kHelp{"--help", "-h"};
constexpr std::string_view kVersion = "--version";

// Qt's own switches, which QGuiApplication and QApplication read and take
// out of the list; each may be written with one dash or two. Those in
// kQtValued take the next argument, or a value after "=".
constexpr std::array<std::string_view, 12> kQtValued{
    "platform",        "platformpluginpath", "platformtheme", "plugin",
    "qwindowgeometry", "qwindowicon",        "qwindowtitle",  "session",
    "display",         "geometry",           "style",         "stylesheet"};
constexpr std::array<std::string_view, 6> kQtFlags{"reverse", "widgetcount", "nograb",
                                                   "dograb",  "sync",        "qmljsdebugger"};

constexpr std::string_view kNoDesktop =
    "vellacort: the app needs a desktop session to show its windows, and none was found; on a machine with only a "
    "terminal, vellacort-service serves on its own.\n";

constexpr std::string_view kNoWaylandPlugin =
    "vellacort: this desktop runs Wayland, and Qt has no Wayland platform plugin here to show windows on it; "
    "install it (qt6-wayland), or start the app in an X session.\n";

bool among(auto list, std::string_view word) { return std::find(list.begin(), list.end(), word) != list.end(); }

// qtSwitch gives the name of the Qt switch `argument` is ("-platform",
// "--style=Fusion"), and whether its value is the next argument; nothing
// when it is none of Qt's.
struct QtSwitch {
  std::string_view name;
  std::optional<std::string_view> value;  // given after "="
  bool takesNext = false;
};
std::optional<QtSwitch> qtSwitch(std::string_view argument) {
  if (!argument.starts_with('-')) {
    return std::nullopt;
  }
  argument.remove_prefix(argument.starts_with("--") ? 2 : 1);
  const std::size_t equals = argument.find('=');
  const std::string_view name = argument.substr(0, equals);
  if (among(kQtFlags, name)) {
    return QtSwitch{name, std::nullopt, false};
  }
  if (!among(kQtValued, name)) {
    return std::nullopt;
  }
  if (equals != std::string_view::npos) {
    return QtSwitch{name, argument.substr(equals + 1), false};
  }
  return QtSwitch{name, std::nullopt, true};
}

// after gives the index of the argument after the first `flag`, or nothing
// when there is none or it is the last.
std::optional<std::size_t> valueAfter(const std::vector<std::string>& arguments, std::string_view flag) {
  const auto found = std::find(arguments.begin(), arguments.end(), flag);
  if (found == arguments.end() || found + 1 == arguments.end()) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(found - arguments.begin()) + 1;
}

// waylandSocket gives the socket file the Wayland display `name` names, as
// the Wayland client library finds it: `name` itself when absolute, else
// under the runtime folder `runtimeDir`. Empty when it names none.
std::string waylandSocket(const std::string& name, const std::string& runtimeDir) {
  if (name.empty() || name.front() == '/') {
    return name;
  }
  if (runtimeDir.empty() || runtimeDir.front() != '/') {
    return {};
  }
  return runtimeDir + "/" + name;
}

bool startsWithWhiteSpace(std::string_view text) {
  return std::string_view(" \t\n\v\f\r", 6).find(text.front()) != std::string_view::npos;
}

}  // namespace

double CommandLine::holdFor(std::string_view text) {
  // An embedded NUL would end the text strtod sees before its real end.
  if (text.empty() || startsWithWhiteSpace(text) || text.find('\0') != std::string_view::npos) {
    return kDefaultHold;
  }
  static const locale_t c = ::newlocale(LC_ALL_MASK, "C", nullptr);
  const std::string copy(text);
  char* end = nullptr;
  const double value = c != nullptr ? ::strtod_l(copy.c_str(), &end, c) : std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size() || !std::isfinite(value)) {
    return kDefaultHold;
  }
  return value;
}

CommandLine CommandLine::read(const std::vector<std::string>& arguments) {
  bool help = false;
  bool version = false;
  bool misuse = false;
  // The program's own path is no switch; a switch's value is none either.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == kShots || argument == kHold) {
      ++i;
    } else if (const auto qt = qtSwitch(argument)) {
      i += qt->takesNext ? 1 : 0;
    } else if (among(kHelp, argument)) {
      help = true;
    } else if (argument == kVersion) {
      version = true;
    } else if (argument.starts_with('-')) {
      misuse = true;
    }
  }
  if (help || version || misuse) {
    CommandLine line;
    line.mode = help ? Mode::help : version ? Mode::version : Mode::misuse;
    return line;
  }
  if (const auto at = valueAfter(arguments, kShots)) {
    return CommandLine{.mode = Mode::shots, .shotsDirectory = arguments[*at], .holdSeconds = kDefaultHold};
  }
  if (const auto at = valueAfter(arguments, kHold)) {
    return CommandLine{.mode = Mode::hold, .shotsDirectory = {}, .holdSeconds = holdFor(arguments[*at])};
  }
  return CommandLine{};
}

bool CommandLine::skipsLaunchWork(const std::vector<std::string>& arguments) {
  return std::find(arguments.begin(), arguments.end(), kShots) != arguments.end();
}

std::string CommandLine::usage() {
  return "usage: vellacort [--shots <dir> | --window-hold <seconds>]\n"
         "       vellacort --help | --version\n"
         "\n"
         "Runs the Vellacort app in the tray, and the service with it.\n"
         "  --shots <dir>            draw every screen, light and dark, into <dir> and exit\n"
         "  --window-hold <seconds>  show the main window that long (1.8 s at least), then exit\n"
         "  -h, --help               print this and exit\n"
         "  --version                print the app's version and exit\n";
}

std::string CommandLine::versionLine() {
  return "vellacort " + Updates::current().value_or("(this build names no version)") + "\n";
}

namespace {

// Asked is what the person named: the platform list and the X display.
struct Asked {
  std::optional<std::string> named;
  std::string display;
};

Asked askedOf(const std::vector<std::string>& arguments, const platform::UserDirs::Environment& environment) {
  std::optional<std::string> named = environment("QT_QPA_PLATFORM");
  std::string display = environment("DISPLAY").value_or("");
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const auto qt = qtSwitch(arguments[i]);
    if (!qt || (qt->name != "platform" && qt->name != "display")) {
      continue;
    }
    std::optional<std::string> value;
    if (qt->value) {
      value = std::string(*qt->value);
    } else if (i + 1 < arguments.size()) {
      value = arguments[i + 1];
    }
    if (qt->name == "platform" && value) {
      named = value;
    } else if (value) {
      display = *value;
    }
  }
  return {named, display};
}

}  // namespace

bool CommandLine::hasDesktop(const std::vector<std::string>& arguments,
                             const platform::UserDirs::Environment& environment, const DisplayOpens& opens,
                             const Plugins& plugins) {
  const Asked asked = askedOf(arguments, environment);
  const std::optional<std::string>& named = asked.named;
  const std::string& display = asked.display;
  const auto held = [&](const std::string& platform) { return !plugins || plugins(platform); };
  // A display counts when a server takes the connection: a display whose
  // server has gone would end Qt inside its start.
  const auto x = [&] { return !display.empty() && opens(Server::x, display); };
  const auto wayland = [&] {
    const std::string socket =
        waylandSocket(environment("WAYLAND_DISPLAY").value_or(""), environment("XDG_RUNTIME_DIR").value_or(""));
    return !socket.empty() && opens(Server::wayland, socket);
  };
  if (!named || named->empty()) {
    return x() || (wayland() && held("wayland"));
  }
  for (const std::string_view entry : kit::Text::split(*named, ";")) {
    // A platform may carry options after a colon ("offscreen:size=…").
    const std::string platform(entry.substr(0, entry.find(':')));
    if (platform == "xcb" ? x() : platform.starts_with("wayland") ? wayland() && held(platform) : true) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> CommandLine::platformToAsk(const std::vector<std::string>& arguments,
                                                      const platform::UserDirs::Environment& environment,
                                                      const DisplayOpens& opens) {
  const Asked asked = askedOf(arguments, environment);
  const std::optional<std::string>& named = asked.named;
  const std::string& display = asked.display;
  if ((named && !named->empty()) || (!display.empty() && opens(Server::x, display))) {
    return std::nullopt;
  }
  const std::string socket =
      waylandSocket(environment("WAYLAND_DISPLAY").value_or(""), environment("XDG_RUNTIME_DIR").value_or(""));
  if (socket.empty() || !opens(Server::wayland, socket)) {
    return std::nullopt;
  }
  return "wayland";
}

std::optional<std::string> CommandLine::inputModuleToAsk(const std::vector<std::string>& arguments,
                                                         const platform::UserDirs::Environment& environment,
                                                         const Seated& seated) {
  const std::optional<std::string> named = askedOf(arguments, environment).named;
  const std::string module = environment("QT_IM_MODULE").value_or("");
  if (!named || !kit::Text::firstPiece(*named, ';').starts_with("wayland") ||
      (!module.empty() && module != "wayland")) {
    return std::nullopt;
  }
  const std::string socket =
      waylandSocket(environment("WAYLAND_DISPLAY").value_or(""), environment("XDG_RUNTIME_DIR").value_or(""));
  if (socket.empty()) {
    return std::nullopt;
  }
  const std::optional<bool> seat = seated(socket);
  if (!seat || *seat) {
    return std::nullopt;
  }
  return "compose";
}

std::optional<int> CommandLine::endEarly(const CommandLine& line, const std::vector<std::string>& arguments,
                                         const platform::UserDirs::Environment& environment, const DisplayOpens& opens,
                                         std::ostream& out, std::ostream& err, const Plugins& plugins) {
  switch (line.mode) {
    case Mode::help:
      out << usage() << std::flush;
      return 0;
    case Mode::version:
      out << versionLine() << std::flush;
      return 0;
    case Mode::misuse:
      err << usage() << std::flush;
      return 2;
    case Mode::shots:
      return std::nullopt;  // drawn off screen
    case Mode::normal:
    case Mode::hold:
      break;
  }
  if (hasDesktop(arguments, environment, opens, plugins)) {
    return std::nullopt;
  }
  // A desktop that would serve with every plugin lacks only Qt's Wayland one.
  err << (hasDesktop(arguments, environment, opens) ? kNoWaylandPlugin : kNoDesktop) << std::flush;
  return 1;
}

}  // namespace vellacort::app
