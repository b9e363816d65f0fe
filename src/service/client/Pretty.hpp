#pragma once
// Pretty renders a socket reply for a person at a terminal: indented JSON
// with sorted keys, one member per line. The terminal commands print their
// replies with it, and the MCP bridge shows the credential listing with it.
// Pure; callable from any thread.
#include <string>

#include <nlohmann/json.hpp>

namespace vellacort::service::Pretty {

// render gives `value` as pretty-printed JSON with sorted keys. A value
// that JSON cannot hold (a number that is not finite) is still shown, in
// the JSON library's own plain form.
std::string render(const nlohmann::json& value);

}  // namespace vellacort::service::Pretty
