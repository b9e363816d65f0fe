#pragma once
// Agent is one of the agents the app can point at the service's MCP bridge,
// with its three words: its id, which keys the model's wiring state and
// ends the MCP section's accessibility identifiers; its tool, which is its
// command-line program, its "--client" value and its mark's key; and its
// display name, used in the sentences of a failed wiring.
// Pure; callable from any thread.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vellacort::app {

enum class Agent { claudeCode, codex };

namespace Agents {

// all lists every agent in the order the app shows and reads them.
inline constexpr std::array<Agent, 2> all{Agent::claudeCode, Agent::codex};

// id gives "claudeCode" or "codex".
std::string id(Agent agent);
// tool gives "claude" or "codex".
std::string tool(Agent agent);
// displayName gives "Claude Code" or "Codex".
std::string displayName(Agent agent);
// fromId gives the agent with id `id`, or nothing.
std::optional<Agent> fromId(std::string_view id);

}  // namespace Agents
}  // namespace vellacort::app
