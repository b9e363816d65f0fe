#pragma once
// ServiceProgram finds the service program the app runs (init, serve) and
// writes into agents' configurations: "vellacort-service" beside the app's
// own executable, as the kernel names it (/proc/self/exe, never a relative
// first argument), else the first one on the absolute entries of PATH, else
// the one beside the app unchecked, so that running it fails with a sentence
// that names it.
// Pure apart from `standard`, which reads this process's facts.
#include <optional>
#include <string>

namespace vellacort::app::ServiceProgram {

// kName is the service program's file name.
inline constexpr const char* kName = "vellacort-service";

// locate gives the program's path for an app whose executable is `self`
// (nothing when unknown) under the PATH value `path`.
std::string locate(const std::optional<std::string>& self, const std::string& path);

// standard is locate for this process: its executable and its PATH.
std::string standard();

}  // namespace vellacort::app::ServiceProgram
