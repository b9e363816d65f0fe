#pragma once
// GatedTools stands in for the agents' own command-line tools (Claude
// Code's and Codex's "mcp add" and "mcp remove"): each run waits until the
// test opens the gate, then writes the agent's file under `homes` as the
// agent would and ends with `status` and `said` on standard error, so a test
// can hold an edit in the middle and see what shows meanwhile. It records
// every run and the thread it ran on. Runs come from the model's edit
// threads; the gate must be opened before it goes away.
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/core/Homes.hpp"
#include "platform/Files.hpp"
#include "platform/Processes.hpp"

namespace vellacort::testing {

class GatedTools : public platform::Processes {
 public:
  explicit GatedTools(app::Homes homes) : homes_(std::move(homes)) {}

  platform::Finished run(const platform::Command& command) override {
    std::unique_lock lock(mutex_);
    runs.push_back(command.arguments);
    threads.push_back(std::this_thread::get_id());
    changed_.wait(lock, [&] { return open_; });
    platform::Finished finished;
    finished.status = status;
    finished.err = said;
    if (status == 0) {
      const bool codex = command.program.ends_with("/codex");
      const bool add = command.arguments.at(1) == "add";
      platform::Files::writeAtomically(codex ? homes_.codex / "config.toml" : homes_.home / ".claude.json",
                                       codex
                                           ? (add ? "[mcp_servers.vellacort]\ncommand = \"x\"\n" : "")
                                           : (add ? R"({"mcpServers": {"vellacort": {}}})" : R"({"mcpServers": {}})"));
    }
    return finished;
  }
  std::unique_ptr<platform::Child> start(const platform::Command&) override {
    throw platform::ProcessError("not here");
  }

  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return runs.size();
  }

  // Set before an edit starts; read by the edit's thread.
  int status = 0;
  std::string said;
  std::vector<std::vector<std::string>> runs;
  std::vector<std::thread::id> threads;

 private:
  app::Homes homes_;
  std::mutex mutex_;  // guards runs, threads and open_
  std::condition_variable changed_;
  bool open_ = false;
};

}  // namespace vellacort::testing
