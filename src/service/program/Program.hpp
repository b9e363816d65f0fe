#pragma once
// Program is the vellacort-service entry: the usage text, the program-wide
// values main sets once, the command table, and `die`. The same executable
// is the service (`serve`), the home maker (`init`), the MCP bridge for
// agents (`mcp`) and the terminal commands that talk to a running service.
#include <string_view>

#include "service/program/Invocation.hpp"

namespace vellacort::service::Program {

// kUsage is the usage text: thirteen lines, no newline after the last.
extern const std::string_view kUsage;

// main makes standard output line-buffered, builds the invocation and runs
// its command; every uncaught failure ends in die. Returns the exit status.
int main(int argc, char** argv);

// run runs the command that `invocation.verb` names; failures are thrown.
// Returns the exit status of a command that finished.
int run(const Invocation& invocation);

// die writes "vellacort-service: <message>\n" to standard error in one
// write and exits with status 1.
[[noreturn]] void die(std::string_view message);

}  // namespace vellacort::service::Program
