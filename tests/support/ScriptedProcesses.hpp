#pragma once
// ScriptedProcesses runs no program: `run` answers from a script (how the
// program ended and what it wrote, or a ProcessError), `start` gives a child
// the test can end, or throws. It keeps every command it was given.
// Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Processes.hpp"

namespace vellacort::testing {

class ScriptedProcesses : public platform::Processes {
 public:
  // ScriptedChild is a started program; `ended` makes it end on its own.
  class ScriptedChild : public platform::Child {
   public:
    explicit ScriptedChild(std::shared_ptr<bool> ended, std::shared_ptr<int> interrupts)
        : ended_(std::move(ended)), interrupts_(std::move(interrupts)) {}
    bool running() override { return !*ended_; }
    void interrupt() override {
      ++*interrupts_;
      *ended_ = true;
    }

   private:
    std::shared_ptr<bool> ended_;
    std::shared_ptr<int> interrupts_;
  };

  // finished is what `run` answers, unless runRefusal is set.
  platform::Finished finished{0, false, {}, {}};
  std::optional<std::string> runRefusal;
  // startRefusal makes `start` throw it.
  std::optional<std::string> startRefusal;
  // onStart runs when a child starts (the service coming up, say).
  std::function<void()> onStart;

  platform::Finished run(const platform::Command& command) override {
    runs.push_back(command);
    if (runRefusal) {
      throw platform::ProcessError(*runRefusal);
    }
    return finished;
  }

  std::unique_ptr<platform::Child> start(const platform::Command& command) override {
    starts.push_back(command);
    if (startRefusal) {
      throw platform::ProcessError(*startRefusal);
    }
    if (onStart) {
      onStart();
    }
    return std::make_unique<ScriptedChild>(childEnded, interrupts);
  }

  std::vector<platform::Command> runs;
  std::vector<platform::Command> starts;
  // childEnded and interrupts are shared with every child started.
  std::shared_ptr<bool> childEnded = std::make_shared<bool>(false);
  std::shared_ptr<int> interrupts = std::make_shared<int>(0);
};

}  // namespace vellacort::testing
