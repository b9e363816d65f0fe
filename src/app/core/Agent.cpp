/*
 * Gives each agent's fixed words and finds an agent by its id; any value but claudeCode takes
 * codex's words, so a new agent needs its own branch.
 */
#include "app/core/Agent.hpp"

namespace vellacort::app::Agents {

std::string id(Agent agent) { return agent == Agent::claudeCode ? "claudeCode" : "codex"; }

std::string tool(Agent agent) { return agent == Agent::claudeCode ? "claude" : "codex"; }

std::string displayName(Agent agent) { return agent == Agent::claudeCode ? "Claude Code" : "Codex"; }

std::optional<Agent> fromId(std::string_view id) {
  for (const Agent agent : all) {
    // Qualified because the parameter id hides the function; the match is exact, so "claude" finds
    // nothing.
    if (Agents::id(agent) == id) {
      return agent;
    }
  }
  return std::nullopt;
}

}  // namespace vellacort::app::Agents
