#pragma once
// Wired is whether one agent has the service as an MCP server, as read from
// the agent's own configuration file: configured, absent (no file, or no
// entry in it), or unreadable with the sentence that says why the file
// could not be judged.
#include <string>
#include <utility>

namespace vellacort::app {

struct Wired {
  enum class State { unreadable, configured, absent };

  State state = State::absent;
  // said is the sentence of an unreadable file; empty otherwise.
  std::string said;

  static Wired configured() { return {State::configured, {}}; }
  static Wired absent() { return {State::absent, {}}; }
  static Wired unreadable(std::string said) { return {State::unreadable, std::move(said)}; }

  bool operator==(const Wired&) const = default;
};

}  // namespace vellacort::app
