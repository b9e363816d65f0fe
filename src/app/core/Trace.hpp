#pragma once
// Trace is the app's debug trace: short lower-case phrases with key=value
// pairs on standard error, for someone chasing what the app did. It is on
// only when VELLACORT_DEBUG is exactly "1", read once on first use, and it
// never carries a secret (the app holds none).
#include <string>
#include <string_view>

namespace vellacort::app::Trace {

// say writes "vellacort-app: ", `text` and a line feed to standard error in
// one write when the trace is on, and nothing otherwise.
void say(std::string_view text);

// line is what say writes for `text`.
std::string line(std::string_view text);

}  // namespace vellacort::app::Trace
