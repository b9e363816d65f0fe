#pragma once
// ScriptedProcesses stands in for the programs the desktop side runs: it
// keeps every command it is asked to run or start, in order, and answers
// each run with what the test's handler says (by default a clean exit). A
// started program is a ScriptedChild that runs until the test ends it or
// it is interrupted. Nothing is ever started for real.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Processes.hpp"

namespace vellacort::testing {

// exited is how a program ended with `status`, having written `err` on its
// standard error.
inline platform::Finished exited(int status, std::string err = {}) {
  return platform::Finished{.status = status, .timedOut = false, .out = {}, .err = std::move(err)};
}

class ScriptedChild final : public platform::Child {
 public:
  explicit ScriptedChild(std::shared_ptr<bool> running) : running_(std::move(running)) {}
  bool running() override { return *running_; }
  void interrupt() override { *running_ = false; }

 private:
  std::shared_ptr<bool> running_;
};

class ScriptedProcesses final : public platform::Processes {
 public:
  // handler answers a run; it may throw platform::ProcessError as a program
  // that cannot be started does.
  std::function<platform::Finished(const platform::Command&)> handler = [](const platform::Command&) {
    return exited(0);
  };
  // ran holds every command run, started holds every command started, in order.
  std::vector<platform::Command> ran;
  std::vector<platform::Command> started;
  // children tell whether each started program still runs; a test sets one
  // false to end that program.
  std::vector<std::shared_ptr<bool>> children;

  platform::Finished run(const platform::Command& command) override {
    ran.push_back(command);
    return handler(command);
  }

  std::unique_ptr<platform::Child> start(const platform::Command& command) override {
    started.push_back(command);
    children.push_back(std::make_shared<bool>(true));
    return std::make_unique<ScriptedChild>(children.back());
  }

  // argumentLists are the argument lists of every command run, each with its
  // program first.
  std::vector<std::vector<std::string>> argumentLists() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& command : ran) {
      std::vector<std::string> line{command.program};
      line.insert(line.end(), command.arguments.begin(), command.arguments.end());
      out.push_back(std::move(line));
    }
    return out;
  }
};

}  // namespace vellacort::testing
