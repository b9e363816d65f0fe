#pragma once
// JsonEdit writes the service's entry into Claude Code's configuration file
// (a JSON object whose member "mcpServers" holds one member per MCP server)
// and takes it out again, and reads that servers object for the wiring
// state. The editors take the whole file and give the whole new file; they
// never touch the disk. Every member the app does not own stays with its
// value, but the document is written anew: pretty-printed, keys sorted,
// "/" unescaped, no trailing line feed. A file that does not parse as a
// JSON object, or whose "mcpServers" is not an object, is refused with a
// WiringError and nothing is written.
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
// earlier value whole. Throws servers' refusals.
std::string withEntry(std::string_view bytes, const std::string& command, const std::vector<std::string>& args,
                      const std::string& name);

// without gives the document with the server `name` removed; "mcpServers"
// is written even when it is now empty or was missing. Throws servers'
// refusals.
std::string without(std::string_view bytes, const std::string& name);

}  // namespace vellacort::app::JsonEdit
