#pragma once
// JsonEdit writes the service's entry into Claude Code's configuration file
// (a JSON object whose member "mcpServers" holds one member per MCP server)
// and takes it out again, and reads that servers object for the wiring
// state. The editors take the whole file and give the whole new file; they
// never touch the disk. Every member the app does not own stays with its
// value, but the document is written anew: pretty-printed, keys sorted,
// "/" unescaped, no trailing line feed. A file that does not parse as a
// JSON object, or whose "mcpServers" is not an object, is refused with a
// WiringError and nothing is written; so is a file the rewrite would change
// a value of: one naming a key twice in an object, or holding a number
// that would not be written back as it was (a whole number past 64 bits, a
// decimal of more than 15 significant digits or beyond the doubles' normal
// range). Taking the entry out of a file it was added to gives back the
// file as the editors write it.
// Pure; callable from any thread.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vellacort::app::JsonEdit {

// object gives the document's top-level object: empty for an empty file.
// Throws WiringError "that file is not JSON we could read, so nothing was
// written to it" for anything else that is not a JSON object.
nlohmann::json object(std::string_view bytes);

// servers gives the document's "mcpServers" object, empty when there is
// none. Throws object's refusal, or WiringError "mcpServers in that file is
// not a list of servers, so nothing was written to it" when the member is
// not an object.
nlohmann::json servers(std::string_view bytes);

// withEntry gives the document with the server `name` set to the stdio
// entry {"type": "stdio", "command": command, "args": args}, replacing any
// earlier value whole. Throws servers' refusals, and "that file names one
// key twice in an object, ..." or "that file holds a number we could not
// write back as it was, ..." for a file the rewrite would change.
std::string withEntry(std::string_view bytes, const std::string& command, const std::vector<std::string>& args,
                      const std::string& name);

// without gives the document with the server `name` removed; "mcpServers"
// is written even when it is now empty or was missing. Throws withEntry's
// refusals.
std::string without(std::string_view bytes, const std::string& name);

}  // namespace vellacort::app::JsonEdit
