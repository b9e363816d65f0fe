/*
 * Turns the command line into an Invocation and hands it to the command body its verb names, whose
 * return value becomes the exit status. Without a verb the service itself runs. What a command
 * throws passes through run to main, which ends the process through die: one line on standard
 * error and status 1.
 */
#include "service/program/Program.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "platform/Files.hpp"
#include "service/program/Commands.hpp"

namespace vellacort::service::Program {

const std::string_view kUsage =
    "usage: vellacort-service <command>\n"
    "\n"
    "  init [--quiet]        make the home and keys\n"
    "  serve [--quiet]       open both doors and stay\n"
    "  pair                  open a pairing window, print the QR and the code\n"
    "  status [--json]       what this computer is and who can answer for it\n"
    "  forget <device-id>\n"
    "  journal [lines]\n"
    "  mcp [--client <name>]   an MCP server on stdin and stdout, for an agent\n"
    "  admin <op> [key=value ...]\n"
    "                        one socket op in the admin role, answered as JSON\n"
    "\n"
    "The home is ~/.local/share/Vellacort, or VELLACORT_HOME.";

// Standard output is flushed by hand because _Exit skips stdio's own flush, and text still
// buffered would be lost. Destructors and atexit handlers do not run either, so callers must not
// count on them.
void die(std::string_view message) {
  std::fflush(stdout);
  std::string line = "vellacort-service: ";
  line.append(message);
  line.push_back('\n');
  platform::Files::writeAll(STDERR_FILENO, line);
  std::_Exit(1);
}

int run(const Invocation& invocation) {
  const std::string& verb = invocation.verb;
  if (verb == "help" || verb == "--help" || verb == "-h") {
    std::string text(kUsage);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return 0;
  }
  if (verb == "mcp") {
    return Commands::mcp(invocation);
  }
  if (verb == "admin") {
    return Commands::admin(invocation);
  }
  if (verb == "init") {
    return Commands::init(invocation);
  }
  if (verb == "serve") {
    return Commands::serve(invocation);
  }
  if (verb == "pair") {
    return Commands::pair(invocation);
  }
  if (verb == "status") {
    return Commands::status(invocation);
  }
  if (verb == "forget") {
    return Commands::forget(invocation);
  }
  if (verb == "journal") {
    return Commands::journal(invocation);
  }
  // The usage goes to standard error here, keeping a script's captured output empty, and the
  // status is 1 where help gives 0.
  std::string text(kUsage);
  text.push_back('\n');
  platform::Files::writeAll(STDERR_FILENO, text);
  die("unknown command: " + verb);
}

int main(int argc, char** argv) {
  // Each printed line goes out at its newline, into a pipe too.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  Invocation invocation{Home::standard(), {}, "serve"};
  for (int i = 0; i < argc; ++i) {
    invocation.arguments.emplace_back(argv[i]);
  }
  // The verb is taken by place alone: "vellacort-service --quiet" makes "--quiet" the verb, which
  // run refuses as unknown, so a flag for serve needs "serve" written before it.
  if (invocation.arguments.size() >= 2) {
    invocation.verb = invocation.arguments[1];
  }
  try {
    return run(invocation);
  } catch (const std::exception& error) {
    die(error.what());
  } catch (...) {
    die("an unknown failure stopped the program");
  }
}

}  // namespace vellacort::service::Program
