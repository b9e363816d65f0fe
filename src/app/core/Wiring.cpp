/*
 * Adds, removes and looks up the service's entry in an agent's configuration. configure and
 * unconfigure let the agent's own command-line tool do the work when find_ locates it, and
 * otherwise rewrite the configuration file through edit. state reads the file whichever way the
 * entry got there, and turns a WiringError into an unreadable result instead of passing it on.
 */
#include "app/core/Wiring.hpp"

#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "app/core/ConfigFile.hpp"
#include "app/core/JsonEdit.hpp"
#include "app/core/TomlEdit.hpp"
#include "app/core/WiringError.hpp"
#include "kit/Text.hpp"
#include "kit/Utf8.hpp"

namespace vellacort::app {

namespace {

namespace fs = std::filesystem;

// Both routes and state use this one name, so an entry added by a tool can be found or removed by
// editing the file, and the other way round.
constexpr const char* kName = "vellacort";

std::vector<std::string> bridgeArgs(Agent agent) { return {"mcp", "--client", Agents::tool(agent)}; }

bool isToml(Agent agent) { return agent == Agent::codex; }

// reason is what a failed tool said last: the last non-empty line of what
// it wrote, its two streams taken in the order it wrote them, as text a
// person can be shown.
std::string reason(const platform::Finished& finished) {
  const std::string output = kit::Utf8::wellFormed(finished.out + "\n" + finished.err);
  // These views point into `output`, so the line found is copied into a string before returning.
  // From "start", "boom" and an empty line, the answer is "boom".
  std::string_view rest = output;
  std::string_view last;
  while (!rest.empty()) {
    const std::size_t feed = rest.find('\n');
    const std::string_view piece = rest.substr(0, feed);
    if (!piece.empty()) {
      last = piece;
    }
    // Without the test for npos, adding 1 would wrap to 0 and the same last line would be read
    // forever.
    rest = feed == std::string_view::npos ? std::string_view() : rest.substr(feed + 1);
  }
  return last.empty() ? "it gave no reason" : std::string(last);
}

}  // namespace

Wiring::Wiring(Homes homes, std::string cli, Find find, platform::Processes& processes,
               std::chrono::milliseconds toolTimeout)
    : homes_(std::move(homes)),
      cli_(std::move(cli)),
      find_(std::move(find)),
      processes_(&processes),
      toolTimeout_(toolTimeout) {
  if (!find_) {
    const char* path = std::getenv("PATH");
    // The lookup owns copies of the homes and of PATH as it was at construction, so it does not
    // depend on this object's address or on later changes to the environment.
    find_ = [homes = homes_, path = std::string(path == nullptr ? "" : path)](const std::string& tool) {
      return onDisk(tool, homes, path);
    };
  }
}

std::vector<Agent> Wiring::present() const {
  std::vector<Agent> found;
  for (const Agent agent : Agents::all) {
    if (find_(Agents::tool(agent))) {
      found.push_back(agent);
    }
  }
  return found;
}

Wired Wiring::state(Agent agent) const {
  try {
    const fs::path path = file(agent, homes_);
    if (isToml(agent)) {
      // A missing file gives no text, which counts as absent rather than unreadable.
      const auto text = ConfigFile::readText(path);
      return text && TomlEdit::span(*text, kName) ? Wired::configured() : Wired::absent();
    }
    const auto bytes = ConfigFile::read(path);
    return bytes && JsonEdit::servers(*bytes).contains(kName) ? Wired::configured() : Wired::absent();
  } catch (const WiringError& e) {
    return Wired::unreadable(e.said());
  }
}

void Wiring::configure(Agent agent) const {
  // Once a tool is found it is the only route: if it fails, run throws and the file is not edited
  // instead.
  if (const auto tool = find_(Agents::tool(agent))) {
    std::vector<std::string> args{"mcp", "add"};
    if (agent == Agent::claudeCode) {
      args.insert(args.end(), {"--scope", "user"});
    }
    // The "--" ends the tool's own options, so --client reaches the bridge. For Claude Code the
    // arguments come to: mcp add --scope user vellacort -- <cli> mcp --client <tool>.
    args.insert(args.end(), {kName, "--", cli_});
    const auto bridge = bridgeArgs(agent);
    args.insert(args.end(), bridge.begin(), bridge.end());
    run(*tool, args, agent);
    return;
  }
  edit(agent, [&](const std::string& current) {
    return isToml(agent) ? TomlEdit::withTable(current, cli_, bridgeArgs(agent), kName)
                         : JsonEdit::withEntry(current, cli_, bridgeArgs(agent), kName);
  });
}

void Wiring::unconfigure(Agent agent) const {
  if (const auto tool = find_(Agents::tool(agent))) {
    std::vector<std::string> args{"mcp", "remove"};
    if (agent == Agent::claudeCode) {
      args.insert(args.end(), {"--scope", "user"});
    }
    args.emplace_back(kName);
    run(*tool, args, agent);
    return;
  }
  edit(agent, [&](const std::string& current) {
    return isToml(agent) ? TomlEdit::without(current, kName) : JsonEdit::without(current, kName);
  });
}

fs::path Wiring::file(Agent agent, const Homes& homes) {
  return isToml(agent) ? homes.codex / "config.toml" : homes.home / ".claude.json";
}

std::string Wiring::where(Agent agent, const Homes& homes) {
  const std::string path = file(agent, homes).string();
  const std::string home = homes.home.string();
  // With home /home/me, /home/me/.codex/config.toml becomes ~/.codex/config.toml. The slash test
  // keeps /home/media/config.toml whole although it begins with the same letters, and the length
  // test makes sure there is a character to look at.
  if (!home.empty() && path.size() > home.size() + 1 && path.starts_with(home) && path[home.size()] == '/') {
    return "~" + path.substr(home.size());
  }
  return path;
}

std::optional<fs::path> Wiring::onDisk(const std::string& name, const Homes& homes, const std::string& path) {
  // Searched in this order and before PATH, so a copy in ~/.local/bin wins over one that only PATH
  // names.
  const std::vector<fs::path> places{
      homes.home / ".local/bin",      "/opt/homebrew/bin",      "/usr/local/bin",
      homes.home / ".pyenv/shims",    homes.home / ".bun/bin",  homes.home / ".claude/local",
      homes.home / ".npm-global/bin", homes.home / ".volta/bin"};
  // Only absolute places count: a relative home or PATH entry would name
  // whatever the current folder holds.
  for (const auto& place : places) {
    if (place.is_absolute()) {
      if (auto found = platform::Processes::find((place / name).string(), "")) {
        return fs::path(*found);
      }
    }
  }
  if (auto found = platform::Processes::find(name, path)) {
    return fs::path(*found);
  }
  return std::nullopt;
}

void Wiring::run(const fs::path& tool, const std::vector<std::string>& args, Agent agent) const {
  const fs::path home = homes_.home;
  platform::Command command{tool.string(), args};
  // The tool's own folder comes first, so a helper installed beside it is found ahead of one of
  // the same name elsewhere.
  command.environment.emplace_back(
      "PATH", kit::Text::joined({tool.parent_path().string(), (home / ".local/bin").string(), "/opt/homebrew/bin",
                                 "/usr/local/bin", "/usr/bin", "/bin"},
                                ":"));
  // Points the tool at the same homes that file uses, so state reads what the tool wrote.
  if (homes_.scratch) {
    command.environment.emplace_back("HOME", home.string());
    command.environment.emplace_back("CODEX_HOME", homes_.codex.string());
    command.environment.emplace_back("VELLACORT_CLIENT_HOME", std::nullopt);
  }
  command.timeout = toolTimeout_;
  // With both streams in one output, the line that reason picks is the last one written to either.
  command.mergeErrors = true;
  const std::string name = tool.filename().string();
  platform::Finished finished;
  try {
    finished = processes_->run(command);
  } catch (const platform::ProcessError& e) {
    // The sentence is "could not run <name>: <the system's reason>".
    const std::string said = e.what();
    const std::string prefix = "could not run " + name + ": ";
    // "could not run codex: Permission denied" becomes "codex would not start: Permission denied";
    // a sentence of another shape is kept whole.
    throw WiringError(name + " would not start: " + (said.starts_with(prefix) ? said.substr(prefix.size()) : said));
  }
  // Tested before the status, so a tool that was stopped is reported as too slow and not by its
  // last line of output.
  if (finished.timedOut) {
    throw WiringError(Agents::displayName(agent) + ": it did not finish within a minute, so it was stopped");
  }
  if (finished.status != 0) {
    throw WiringError(Agents::displayName(agent) + ": " + reason(finished));
  }
}

void Wiring::edit(Agent agent, const std::function<std::string(const std::string& current)>& change) const {
  const fs::path target = file(agent, homes_);
  const auto current = isToml(agent) ? ConfigFile::readText(target) : ConfigFile::read(target);
  // A missing file is changed as if it were empty. The new text is complete before replace is
  // called, so a change that throws leaves the file as it was.
  const std::string bytes = change(current.value_or(std::string()));
  ConfigFile::replace(target, bytes, static_cast<long>(::getpid()));
}

}  // namespace vellacort::app
