/*
 * Checks how the app's arguments and environment decide what happens before its windows start.
 * CommandLine::read turns the arguments into a mode with its directory or hold time; endEarly
 * takes that result, the raw arguments and the environment, and gives either an exit status with
 * its text or no status, which means the app goes on. Two more functions say which Qt platform and
 * which input method the app should ask for. What would depend on the machine, such as a display
 * server, a Qt plugin or an input seat, is answered by a lambda in the test, so the rows give the
 * same result with or without a desktop.
 */
#include "app/core/CommandLine.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "support/Environment.hpp"

namespace vellacort::app {
namespace {

using LaunchMode = CommandLine::Mode;

// Each row pins one rule of precedence, and 5 is the hold time whenever no usable one is given.
// Help comes before version, and both come before an unknown switch. Shots with a directory beats
// a hold even when the hold comes first, and the hold's 3 is then dropped for 5.
TEST(CommandLineTest, FindsTheModeTheArgumentsAskFor) {
  // The word after a switch that takes a value is that value, whatever it looks like: "--shots
  // --help" gives a directory named "--help", and "-1" after the hold is not an unknown switch. In
  // "--window-hold --shots" the hold's value is "--shots", which is no number, so the time is 5;
  // the same word, being last, has no directory and does not ask for shots.
  const struct {
    const char* why;
    std::vector<std::string> arguments;
    LaunchMode mode;
    const char* directory;
    double seconds;
  } kCases[] = {
      {"no switch", {"vellacort"}, LaunchMode::normal, "", 5},
      {"shots with a directory", {"vellacort", "--shots", "/tmp/out"}, LaunchMode::shots, "/tmp/out", 5},
      {"a hold of 2.5", {"vellacort", "--window-hold", "2.5"}, LaunchMode::hold, "", 2.5},
      {"shots wins over an earlier hold",
       {"vellacort", "--window-hold", "3", "--shots", "d"},
       LaunchMode::shots,
       "d",
       5},
      {"shots given last is ignored", {"vellacort", "--window-hold", "3", "--shots"}, LaunchMode::hold, "", 3},
      {"the value after the hold is read as it stands",
       {"vellacort", "--window-hold", "--shots"},
       LaunchMode::hold,
       "",
       5},
      {"shots alone and last", {"vellacort", "--shots"}, LaunchMode::normal, "", 5},
      {"hold alone and last", {"vellacort", "--window-hold"}, LaunchMode::normal, "", 5},
      {"another letter case is an unknown switch", {"vellacort", "--Shots", "d"}, LaunchMode::misuse, "", 5},
      {"an unknown switch", {"vellacort", "--window-hold", "2", "--verbose"}, LaunchMode::misuse, "", 5},
      {"a single dash", {"vellacort", "-"}, LaunchMode::misuse, "", 5},
      {"help", {"vellacort", "--help"}, LaunchMode::help, "", 5},
      {"help's short form", {"vellacort", "-h"}, LaunchMode::help, "", 5},
      {"help wins over an unknown switch", {"vellacort", "--bogus", "--help"}, LaunchMode::help, "", 5},
      {"version", {"vellacort", "--version"}, LaunchMode::version, "", 5},
      {"help wins over version", {"vellacort", "--version", "--help"}, LaunchMode::help, "", 5},
      {"a word that is not a switch is ignored", {"vellacort", "open", "--window-hold", "2"}, LaunchMode::hold, "", 2},
      {"a negative hold is a value, not a switch", {"vellacort", "--window-hold", "-1"}, LaunchMode::hold, "", -1},
      {"a directory named like help", {"vellacort", "--shots", "--help"}, LaunchMode::shots, "--help", 5},
      {"Qt's own switches go to Qt",
       {"vellacort", "-platform", "offscreen", "--style=Fusion", "-reverse", "--window-hold", "2"},
       LaunchMode::hold,
       "",
       2},
      {"only the first switch counts",
       {"vellacort", "--window-hold", "1", "--window-hold", "9"},
       LaunchMode::hold,
       "",
       1},
      {"the program's own path is searched too", {"--window-hold", "4"}, LaunchMode::hold, "", 4},
      {"a directory that looks like a switch",
       {"vellacort", "--shots", "--window-hold"},
       LaunchMode::shots,
       "--window-hold",
       5},
  };
  // All three fields are compared in every row, so a mode that does not use a directory or a time
  // must still leave them at "" and 5.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    const CommandLine read = CommandLine::read(c.arguments);
    EXPECT_EQ(read.mode, c.mode);
    EXPECT_EQ(read.shotsDirectory, c.directory);
    EXPECT_EQ(read.holdSeconds, c.seconds);
  }
}

// The whole text has to be one finite number. "2s" and "2,5" begin with a number but have
// something left over, "1e999" overflows a double, and blanks are refused on either side, although
// strtod alone would skip the leading ones. Hexadecimal and exponent forms are taken: "0x10" is 16
// and "1e1" is 10.
TEST(CommandLineTest, AHoldThatIsNotAUsableNumberIsFiveSeconds) {
  const struct {
    const char* text;
    double seconds;
  } kCases[] = {
      {"2.5", 2.5},
      {"0", 0},
      {"+3", 3},
      {"1e1", 10},
      {".5", 0.5},
      {"0x10", 16},
      {"-0", 0},
      {"ten", 5},
      {"", 5},
      {" 2", 5},
      {"\t2", 5},
      {"\n2", 5},
      {"\v2", 5},
      {"\f2", 5},
      {"\r2", 5},
      {"2 ", 5},
      {"2s", 5},
      {"2,5", 5},
      {"inf", 5},
      {"-inf", 5},
      {"infinity", 5},
      {"nan", 5},
      {"NaN", 5},
      {"1e999", 5},
      // A negative value is a number: the hold, which never lasts less than
      // its shortest time (1.8 s), holds that.
      {"-1", -1},
      {"-0.5", -0.5},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    // The comparison is exact, which works because the expected values have exact binary forms. It
    // also treats -0.0 and 0 as equal, so the "-0" row does not tell them apart.
    EXPECT_EQ(CommandLine::holdFor(c.text), c.seconds);
  }
  // A NUL inside the value would end it early for the C library.
  EXPECT_EQ(CommandLine::holdFor(std::string_view("2\0005", 3)), 5);
}

// What ends before the app starts: help and the version on standard output
// with 0, an unknown switch with the usage on standard error and 2, and a
// window asked for where there is no desktop session with one sentence and 1.
// A display counts only where a server takes the connection (here the X
// displays ":0" and ":5" do, ":7" has no server behind it; the Wayland
// socket "/run/user/1000/wayland-0" does, "wayland-9" names none that
// answers).
TEST(CommandLineTest, HelpVersionMisuseAndNoDisplayEndBeforeTheAppStarts) {
  const std::string kNoDesktop =
      "vellacort: the app needs a desktop session to show its windows, and none was found; on a machine with "
      "only a terminal, vellacort-service serves on its own.\n";
  const std::map<std::string, std::string> kX11{{"DISPLAY", ":0"}};
  const std::map<std::string, std::string> kNone;
  // The type is that of a map's element, with a const key, so the pair can stand directly in the
  // rows' braced maps.
  const std::pair<const std::string, std::string> kRuntime{"XDG_RUNTIME_DIR", "/run/user/1000"};
  // A status of std::nullopt means the app may start, and then nothing may have been written to
  // either stream. Empty display variables count as unset. When QT_QPA_PLATFORM lists several
  // platforms, one that can work is enough: "xcb;offscreen" goes on although display ":7" has no
  // server. Qt's own switches outrank the environment, so "-display :5" rescues a dead DISPLAY and
  // "--display=:7" spoils a live one.
  const struct {
    const char* why;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    std::optional<int> status;
    std::string out;
    std::string err;
  } kCases[] = {
      {"help, with no display", {"vellacort", "--help"}, kNone, 0, CommandLine::usage(), ""},
      {"the version, with no display", {"vellacort", "--version"}, kNone, 0, CommandLine::versionLine(), ""},
      {"an unknown switch", {"vellacort", "--bogus"}, kX11, 2, "", CommandLine::usage()},
      {"no display", {"vellacort"}, kNone, 1, "", kNoDesktop},
      {"no display for the hold", {"vellacort", "--window-hold", "2"}, kNone, 1, "", kNoDesktop},
      {"empty display variables", {"vellacort"}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, 1, "", kNoDesktop},
      {"an X display", {"vellacort"}, kX11, std::nullopt, "", ""},
      {"a Wayland display", {"vellacort"}, {{"WAYLAND_DISPLAY", "wayland-0"}, kRuntime}, std::nullopt, "", ""},
      {"a Wayland display by its path",
       {"vellacort"},
       {{"WAYLAND_DISPLAY", "/run/user/1000/wayland-0"}},
       std::nullopt,
       "",
       ""},
      {"a Wayland display with no compositor",
       {"vellacort"},
       {{"WAYLAND_DISPLAY", "wayland-9"}, kRuntime},
       1,
       "",
       kNoDesktop},
      {"a Wayland display with no runtime folder",
       {"vellacort"},
       {{"WAYLAND_DISPLAY", "wayland-0"}},
       1,
       "",
       kNoDesktop},
      {"a Wayland display with no compositor and an X display with no server",
       {"vellacort"},
       {{"WAYLAND_DISPLAY", "wayland-9"}, {"DISPLAY", ":7"}, kRuntime},
       1,
       "",
       kNoDesktop},
      {"Wayland asked for with no compositor",
       {"vellacort"},
       {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "wayland-9"}, kRuntime},
       1,
       "",
       kNoDesktop},
      {"the off-screen platform", {"vellacort"}, {{"QT_QPA_PLATFORM", "offscreen"}}, std::nullopt, "", ""},
      {"the minimal platform", {"vellacort"}, {{"QT_QPA_PLATFORM", "minimal"}}, std::nullopt, "", ""},
      {"the off-screen platform on the command line",
       {"vellacort", "-platform", "offscreen"},
       kNone,
       std::nullopt,
       "",
       ""},
      {"X11 asked for without its display",
       {"vellacort"},
       {{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "w"}},
       1,
       "",
       kNoDesktop},
      {"Wayland, then off screen", {"vellacort"}, {{"QT_QPA_PLATFORM", "wayland;offscreen"}}, std::nullopt, "", ""},
      {"screenshots draw off screen", {"vellacort", "--shots", "d"}, kNone, std::nullopt, "", ""},
      {"an X display with no server", {"vellacort"}, {{"DISPLAY", ":7"}}, 1, "", kNoDesktop},
      {"X11 asked for on a display with no server",
       {"vellacort", "--window-hold", "2"},
       {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":7"}},
       1,
       "",
       kNoDesktop},
      {"a display with no server, then off screen",
       {"vellacort"},
       {{"QT_QPA_PLATFORM", "xcb;offscreen"}, {"DISPLAY", ":7"}},
       std::nullopt,
       "",
       ""},
      {"a display with no server, and Wayland's",
       {"vellacort"},
       {{"DISPLAY", ":7"}, {"WAYLAND_DISPLAY", "wayland-0"}, kRuntime},
       std::nullopt,
       "",
       ""},
      {"Qt's display switch names one with a server",
       {"vellacort", "-display", ":5"},
       {{"DISPLAY", ":7"}},
       std::nullopt,
       "",
       ""},
      {"Qt's display switch names one without", {"vellacort", "--display=:7"}, kX11, 1, "", kNoDesktop},
  };
  // X displays are matched by their name, a Wayland one by the full path of its socket. A row that
  // sets WAYLAND_DISPLAY to "wayland-0" therefore passes only if endEarly joins it to
  // XDG_RUNTIME_DIR, giving "/run/user/1000/wayland-0"; with no runtime folder the bare name does
  // not match and the app ends with 1.
  const auto opens = [](CommandLine::Server server, const std::string& name) {
    return server == CommandLine::Server::x ? name == ":0" || name == ":5" : name == "/run/user/1000/wayland-0";
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    std::ostringstream out;
    std::ostringstream err;
    const CommandLine line = CommandLine::read(c.arguments);
    // The raw arguments go in beside the parsed line because the parsed mode does not carry Qt's
    // switches, such as -platform and -display, which also decide whether a display is needed.
    EXPECT_EQ(CommandLine::endEarly(line, c.arguments, testing::environment(c.environment), opens, out, err), c.status);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), c.err);
  }
  EXPECT_TRUE(CommandLine::usage().starts_with("usage: vellacort [--shots <dir> | --window-hold <seconds>]\n"));
}

// A live Wayland compositor with no X display: Qt is told to use Wayland,
// or, when it has no Wayland plugin, the app says so in one sentence and
// ends with 1 before Qt could end it inside its start.
TEST(CommandLineTest, AWaylandDesktopNeedsQtsWaylandPlugin) {
  const std::string kNoPlugin =
      "vellacort: this desktop runs Wayland, and Qt has no Wayland platform plugin here to show windows on it; "
      "install it (qt6-wayland), or start the app in an X session.\n";
  const std::string kNoDesktop =
      "vellacort: the app needs a desktop session to show its windows, and none was found; on a machine with "
      "only a terminal, vellacort-service serves on its own.\n";
  const std::pair<const std::string, std::string> kRuntime{"XDG_RUNTIME_DIR", "/run/user/1000"};
  const std::map<std::string, std::string> kWayland = {{"WAYLAND_DISPLAY", "wayland-0"}, kRuntime};
  // Two answers are checked for each row: the status and text from endEarly, and in asked the
  // platform the app should name to Qt, where std::nullopt leaves the choice alone. A platform is
  // named only when Wayland is live, no X display is, and the user named none. The missing plugin
  // does not change that answer; it is endEarly that then stops the app. With no compositor
  // either, the sentence about the desktop wins over the one about the plugin.
  const struct {
    const char* why;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    bool plugin;
    std::optional<int> status;
    std::string err;
    std::optional<std::string> asked;
  } kCases[] = {
      {"Wayland alone, with its plugin", {"vellacort"}, kWayland, true, std::nullopt, "", "wayland"},
      {"Wayland alone, without it", {"vellacort"}, kWayland, false, 1, kNoPlugin, "wayland"},
      {"Wayland beside a live X display",
       {"vellacort"},
       {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}, kRuntime},
       false,
       std::nullopt,
       "",
       std::nullopt},
      {"Wayland asked for, without its plugin",
       {"vellacort"},
       {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}, kRuntime},
       false,
       1,
       kNoPlugin,
       std::nullopt},
      {"Wayland then X asked for, without the plugin, on a live X display",
       {"vellacort", "-platform", "wayland;xcb"},
       {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}, kRuntime},
       false,
       std::nullopt,
       "",
       std::nullopt},
      {"no compositor and no plugin is no desktop",
       {"vellacort"},
       {{"WAYLAND_DISPLAY", "wayland-9"}, kRuntime},
       false,
       1,
       kNoDesktop,
       std::nullopt},
  };
  const auto opens = [](CommandLine::Server server, const std::string& name) {
    return server == CommandLine::Server::x ? name == ":0" : name == "/run/user/1000/wayland-0";
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    std::ostringstream out;
    std::ostringstream err;
    // This says no for "xcb" as well, whatever the row holds. The rows that go on over a live X
    // display thus show that X does not depend on a yes from here.
    const auto plugins = [&](const std::string& name) { return c.plugin && name.starts_with("wayland"); };
    const CommandLine line = CommandLine::read(c.arguments);
    const auto environment = testing::environment(c.environment);
    EXPECT_EQ(CommandLine::endEarly(line, c.arguments, environment, opens, out, err, plugins), c.status);
    EXPECT_EQ(err.str(), c.err);
    // Given the same environment and the same probe as endEarly, so that both judge the same set
    // of live servers.
    EXPECT_EQ(CommandLine::platformToAsk(c.arguments, environment, opens), c.asked);
  }
}

// Qt's Wayland input method crashes on a compositor with no input seat, so
// the app names another one there; where it cannot tell, where the
// platform is not Wayland or another input method is named, Qt chooses.
TEST(CommandLineTest, AWaylandCompositorWithNoSeatGetsAnInputMethodThatAsksItNothing) {
  const std::pair<const std::string, std::string> kRuntime{"XDG_RUNTIME_DIR", "/run/user/1000"};
  const std::map<std::string, std::string> kWayland = {
      {"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}, kRuntime};
  // insert keeps a key that is already there, so a row's own variables win over the ones in
  // kWayland.
  const auto with = [&](std::map<std::string, std::string> more) {
    more.insert(kWayland.begin(), kWayland.end());
    return more;
  };
  // seat has three answers: true, false, and std::nullopt for cannot tell. Only a plain false
  // leads to "compose". The first platform named decides, and "wayland-egl" counts as Wayland:
  // "wayland-egl;xcb" is handled, "xcb;wayland" is left to Qt. QT_IM_MODULE set to "wayland" is
  // still replaced, while "ibus" is respected.
  const struct {
    const char* why;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    std::optional<bool> seat;
    std::optional<std::string> asked;
  } kCases[] = {
      {"no seat", {"vellacort"}, kWayland, false, "compose"},
      {"a seat", {"vellacort"}, kWayland, true, std::nullopt},
      {"cannot tell", {"vellacort"}, kWayland, std::nullopt, std::nullopt},
      {"no seat, Qt's Wayland input method named",
       {"vellacort"},
       with({{"QT_IM_MODULE", "wayland"}}),
       false,
       "compose"},
      {"no seat, another input method named", {"vellacort"}, with({{"QT_IM_MODULE", "ibus"}}), false, std::nullopt},
      {"no seat, Wayland named first by switch",
       {"vellacort", "-platform", "wayland-egl;xcb"},
       {{"WAYLAND_DISPLAY", "/run/user/1000/wayland-0"}},
       false,
       "compose"},
      {"no seat, X named first", {"vellacort"}, with({{"QT_QPA_PLATFORM", "xcb;wayland"}}), false, std::nullopt},
      {"no platform named (Qt's X)", {"vellacort"}, {{"WAYLAND_DISPLAY", "wayland-0"}, kRuntime}, false, std::nullopt},
      {"no socket named", {"vellacort"}, {{"QT_QPA_PLATFORM", "wayland"}}, false, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // These are the sockets the probe was asked about, not the input method the row expects, which
    // is c.asked.
    std::vector<std::string> asked;
    const auto seated = [&](const std::string& socket) {
      asked.push_back(socket);
      return c.seat;
    };
    EXPECT_EQ(CommandLine::inputModuleToAsk(c.arguments, testing::environment(c.environment), seated), c.asked);
    // The probe must get the full socket path, whether the environment gave a bare name with a
    // runtime folder or the path itself. A row that needs no probe leaves the list empty, and
    // there is nothing to compare.
    for (const std::string& socket : asked) {
      EXPECT_EQ(socket, "/run/user/1000/wayland-0");
    }
  }
}

// This looks for the switch alone, not for a usable request: "--shots" with no directory skips the
// launch work, although read() gives the normal mode for the same arguments. Letter case matters
// here as it does there.
TEST(CommandLineTest, AnyShotsSwitchSkipsTheLaunchWork) {
  EXPECT_TRUE(CommandLine::skipsLaunchWork({"vellacort", "--shots"}));
  EXPECT_TRUE(CommandLine::skipsLaunchWork({"vellacort", "--shots", "d"}));
  EXPECT_FALSE(CommandLine::skipsLaunchWork({"vellacort", "--SHOTS"}));
  EXPECT_FALSE(CommandLine::skipsLaunchWork({"vellacort", "--window-hold", "2"}));
}

}  // namespace
}  // namespace vellacort::app
