#pragma once
// Commands are the bodies of vellacort-service's commands beyond help: `init`
// makes the home and the computer's keys; `serve` runs the service until SIGTERM,
// SIGINT or SIGHUP; `pair`, `status`, `forget`, `journal` and `admin` each talk to a
// running service over one admin connection of its local socket and print
// what comes back; `mcp` is the MCP bridge for an agent on standard input
// and output. Program's command table calls them; each returns the exit
// status, throws what it cannot handle, and calls Program::die for its own
// refusals.
//
// The few readings of the command line are pure functions beside them, so
// they can be checked without a process.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/program/Invocation.hpp"

namespace vellacort::service {
class Runtime;
}

namespace vellacort::service::Commands {

int init(const Program::Invocation& invocation);
int serve(const Program::Invocation& invocation);
int pair(const Program::Invocation& invocation);
int status(const Program::Invocation& invocation);
int forget(const Program::Invocation& invocation);
int journal(const Program::Invocation& invocation);
int admin(const Program::Invocation& invocation);
int mcp(const Program::Invocation& invocation);

// wholeNumber reads `text` as a decimal whole number: an optional leading
// "+" or "-", then digits only, within the signed 64-bit range.
std::optional<std::int64_t> wholeNumber(std::string_view text);

// adminOp builds the op `admin` sends from the arguments (element 2 the op,
// then key=value pairs): a value that begins with "{" or "[" and reads as
// JSON is that value, else a whole number is a number, else it is text. An
// argument without "=" is skipped; a later key replaces an earlier one,
// "op" included.
nlohmann::json adminOp(const std::vector<std::string>& arguments);

// journalCount is the count `journal` asks for: element 2 as a whole
// number, else 40.
std::int64_t journalCount(const std::vector<std::string>& arguments);

// clientName is the element after the first "--client", or "".
std::string clientName(const std::vector<std::string>& arguments);

// clientForm is the client name an agent's own spelling of it stands for:
// capitals lower-cased, each run of characters a client name may not hold
// (a space, anything outside ASCII) one "-", no ".", "_" or "-" first and
// no "-" last, cut to Ids::kMaxClient. Empty when nothing is left.
std::string clientForm(std::string_view given);

// kClientRule says what a client name may hold.
inline constexpr const char* kClientRule =
    "a client name is 1 to 32 lower-case letters, digits, \".\", \"_\" and \"-\", and starts with a letter or a digit";

// PairEnd is how `pair` ends: the last line it prints and its exit status.
struct PairEnd {
  std::string line;
  int status = 0;
};
// pairEnding reads one "pair.status" reply: nothing while the window is
// open or a confirmed pairing is still being stored; otherwise "\npaired."
// with status 0 only when the service says a phone paired, and a line that
// says what happened instead, with status 1, for a wrong code, a closed,
// cancelled or failed window.
std::optional<PairEnd> pairEnding(const nlohmann::json& reply);
// padded is `label` padded with spaces on the right to `width` characters.
std::string padded(std::string_view label, std::size_t width);

// banner is what `serve` prints once it listens: the daemon id and the
// addresses with the port, the socket, and the phones and secrets known.
std::vector<std::string> banner(Runtime& runtime);

}  // namespace vellacort::service::Commands
