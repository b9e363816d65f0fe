#pragma once
// Wiring registers the service program as an MCP server in the person's
// agents (Claude Code and Codex), so that each starts the service's MCP
// bridge ("<service> mcp --client <tool>") when it needs this computer; it also
// takes that registration out again, and tells whether it is in place.
//
// A change takes one of two roads. When the agent's own command-line tool
// is found, the app runs that tool's own add or remove command, so the
// agent writes its own file: started directly from an argument list (the
// service's path one argument, never through a shell), with standard input
// closed and a time-out. Otherwise the app edits the agent's file itself
// (JsonEdit, TomlEdit) and replaces it safely (ConfigFile). Either way, the
// state is read from the agent's file.
//
// Wiring holds no state: each call reads the disk afresh. `present` and
// `state` are quick and meant for the main thread; `configure` and
// `unconfigure` block for as long as the agent's tool runs, so the model
// calls them on a background thread. Callable from any thread.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/Agent.hpp"
#include "app/core/Homes.hpp"
#include "app/core/Wired.hpp"
#include "platform/Processes.hpp"

namespace vellacort::app {

class Wiring {
 public:
  // Find gives the file of the tool called by its name, or nothing; it must
  // be callable from any thread.
  using Find = std::function<std::optional<std::filesystem::path>(const std::string& tool)>;

  // kToolTimeout is how long an agent's tool may take to add or remove the
  // entry; a tool that waits for something (a login, a question) is
  // stopped rather than left to hold the edit forever.
  static constexpr std::chrono::milliseconds kToolTimeout{60000};

  // Wiring registers `cli`, the absolute path of the service program, in
  // the agents' files under `homes`. `find` defaults to onDisk over
  // `homes` and this process's PATH; the tools run through `processes`.
  Wiring(Homes homes, std::string cli, Find find = {}, platform::Processes& processes = platform::Processes::system(),
         std::chrono::milliseconds toolTimeout = kToolTimeout);

  // present gives the agents whose tool is found, in Agents::all's order.
  std::vector<Agent> present() const;

  // state gives whether `agent` has the service's entry. It never fails: a
  // file that cannot be judged is unreadable with the sentence why.
  Wired state(Agent agent) const;

  // configure adds the service's entry to `agent`, or replaces it. Throws
  // WiringError with the sentence to show.
  void configure(Agent agent) const;

  // unconfigure removes the service's entry from `agent`. Throws
  // WiringError with the sentence to show.
  void unconfigure(Agent agent) const;

  // file gives the configuration file of `agent` under `homes`.
  static std::filesystem::path file(Agent agent, const Homes& homes);

  // where gives that file's path as the person is shown it: "~" for the
  // home when the file lies inside it.
  static std::string where(Agent agent, const Homes& homes);
  // where gives that path for this wiring's homes.
  std::string where(Agent agent) const { return where(agent, homes_); }

  // onDisk looks for the tool `name` in the places agents install their
  // tools under `homes`, then on the absolute entries of `path` (a PATH
  // value); the first executable file wins.
  static std::optional<std::filesystem::path> onDisk(const std::string& name, const Homes& homes,
                                                     const std::string& path);

 private:
  void run(const std::filesystem::path& tool, const std::vector<std::string>& args, Agent agent) const;
  void edit(Agent agent, const std::function<std::string(const std::string& current)>& change) const;

  Homes homes_;
  std::string cli_;
  Find find_;
  platform::Processes* processes_;
  std::chrono::milliseconds toolTimeout_;
};

}  // namespace vellacort::app
