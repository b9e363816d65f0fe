#pragma once
// CommandLine reads the two switches that turn the app into a one-shot
// tool before anything else starts: "--shots <dir>" (render every screen
// to images) and "--window-hold <seconds>" (hold the main window on screen,
// then exit). "--shots" is looked for first; only the argument right after
// a switch is read, switches match exactly (case-sensitive), and a switch
// given last, with nothing after it, is ignored. The search runs over the
// whole argument list, the program's own path included.
// Pure; callable from any thread.
#include <string>
#include <string_view>
#include <vector>

namespace vellacort::app {

struct CommandLine {
  enum class Mode { normal, shots, hold };

  // kDefaultHold is the hold when its value is not a usable number.
  static constexpr double kDefaultHold = 5.0;

  Mode mode = Mode::normal;
  // shotsDirectory is the directory after "--shots" in mode shots.
  std::string shotsDirectory;
  // holdSeconds is the hold in mode hold.
  double holdSeconds = kDefaultHold;

  // read finds the mode `arguments` ask for.
  static CommandLine read(const std::vector<std::string>& arguments);

  // holdFor reads the value after "--window-hold": the whole text must read
  // as a number in the C locale (no leading white space, nothing after it);
  // anything else, and infinity, not-a-number or a negative value, is
  // kDefaultHold.
  static double holdFor(std::string_view text);

  // skipsLaunchWork is true when any argument is "--shots" (even one given
  // last, which the entry ignores): the app then starts with its tray item
  // only, and no model, bring-up or window.
  static bool skipsLaunchWork(const std::vector<std::string>& arguments);
};

}  // namespace vellacort::app
