#pragma once
// ScriptedProcesses runs no program: `run` answers from a script (how the
// program ended and what it wrote, or a ProcessError; a handler may answer
// each command on its own), `start` gives a child
// the test can end, or throws. It keeps every command it was given.
// Main thread only.
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Processes.hpp"

namespace vellacort::testing {

// exited is how a program ended with `status`, having written `err` on its
// standard error.
inline platform::Finished exited(int status, std::string err = {}) {
  return platform::Finished{.status = status, .timedOut = false, .out = {}, .err = std::move(err)};
}

class ScriptedProcesses : public platform::Processes {
 public:
  // Told is what the test tells the children started while it is in place:
  // `ended` makes them end on their own, as `ending` says; `deaf` makes them
  // ignore an interrupt, as a hung program does, so only a kill ends them;
  // `lingers` makes them take an interrupt and let go (Child::letGo), yet
  // stay, as a program held in a drive that hangs does: nothing ends
  // them until the test sets `ended`.
  struct Told {
    bool ended = false;
    platform::Ending ending{.status = 0, .signal = {}, .errors = {}};
    bool deaf = false;
    bool lingers = false;
    // reaped: a look at the child found it ended.
    bool reaped = false;
  };

  // ScriptedChild is a started program.
  class ScriptedChild : public platform::Child {
   public:
    ScriptedChild(std::shared_ptr<bool> ended, std::shared_ptr<int> interrupts, std::shared_ptr<Told> told,
                  std::shared_ptr<int> kills)
        : ended_(std::move(ended)),
          interrupts_(std::move(interrupts)),
          told_(std::move(told)),
          kills_(std::move(kills)) {}
    bool running() override {
      const bool ended = *ended_ || told_->ended;
      told_->reaped = told_->reaped || ended;
      return !ended;
    }
    void interrupt() override {
      ++*interrupts_;
      if (told_->lingers) {
        letGo_ = true;
      } else if (!told_->deaf) {
        *ended_ = true;
        told_->ending = platform::Ending{.status = {}, .signal = SIGINT, .errors = {}};
      }
    }
    void kill() override {
      ++*kills_;
      if (told_->lingers) {
        return;
      }
      *ended_ = true;
      told_->ending = platform::Ending{.status = {}, .signal = SIGKILL, .errors = {}};
    }
    std::optional<platform::Ending> ending() const override {
      if (!*ended_ && !told_->ended) {
        return std::nullopt;
      }
      return told_->ending;
    }

    bool letGo() override { return letGo_ && running(); }

   private:
    bool letGo_ = false;
    std::shared_ptr<bool> ended_;
    std::shared_ptr<int> interrupts_;
    std::shared_ptr<Told> told_;
    std::shared_ptr<int> kills_;
  };

  // handler, when set, answers each run in place of `finished` and
  // `runRefusal`; it may throw ProcessError as a program that cannot start.
  std::function<platform::Finished(const platform::Command&)> handler;
  // finished is what `run` answers, unless runRefusal is set.
  platform::Finished finished{0, false, {}, {}};
  std::optional<std::string> runRefusal;
  // startRefusal makes `start` throw it.
  std::optional<std::string> startRefusal;
  // onStart runs when a child starts (the service coming up, say).
  std::function<void()> onStart;

  platform::Finished run(const platform::Command& command) override {
    runs.push_back(command);
    if (handler) {
      return handler(command);
    }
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
    return std::make_unique<ScriptedChild>(childEnded, interrupts, told, kills);
  }

  // stray, when set, is what the next `listener` gives: a service the app
  // did not start. Each look is kept as its socket path and program.
  std::unique_ptr<platform::Child> stray;
  std::vector<std::pair<std::string, std::string>> listens;

  std::unique_ptr<platform::Child> listener(const std::string& socketPath, const std::string& program) override {
    listens.emplace_back(socketPath, program);
    return std::move(stray);
  }

  // holding, when set, is what every `holder` gives: whatever accepts on
  // the socket, service or not; `holdingTold`, when set, names the child
  // whose ending (interrupted or killed) leaves the socket free.
  std::optional<platform::Processes::Holder> holding;
  std::shared_ptr<Told> holdingTold;

  std::optional<platform::Processes::Holder> holder(const std::string&) override {
    if (holdingTold && holdingTold->ending.signal) {
      return std::nullopt;
    }
    return holding;
  }

  // locking, when set, is who holds the home's service lock: each
  // `locker` gives it with a child told by `lockingTold`, until that child
  // has ended. Each look is kept as its folder.
  std::optional<platform::Processes::Holder> locking;
  std::shared_ptr<Told> lockingTold = std::make_shared<Told>();
  std::vector<std::string> lockLooks;

  std::optional<Locker> locker(const std::string& folder) override {
    lockLooks.push_back(folder);
    if (!locking || lockingTold->ending.signal) {
      return std::nullopt;
    }
    return Locker{.holder = *locking, .process = scriptedChild(lockingTold)};
  }

  // scriptedChild is a child as `start` gives, ending apart from every
  // other: its own `ended` and `told`, sharing the counts.
  std::unique_ptr<ScriptedChild> scriptedChild(std::shared_ptr<Told> own) const {
    return std::make_unique<ScriptedChild>(std::make_shared<bool>(false), interrupts, std::move(own), kills);
  }

  std::vector<platform::Command> runs;
  std::vector<platform::Command> starts;

  // argumentLists are the argument lists of every command run, each with
  // its program first.
  std::vector<std::vector<std::string>> argumentLists() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& command : runs) {
      std::vector<std::string> line{command.program};
      line.insert(line.end(), command.arguments.begin(), command.arguments.end());
      out.push_back(std::move(line));
    }
    return out;
  }
  // interrupts is shared with every child started, childEnded with every
  // child started while it is in place: a test puts a new one in place for
  // the next child to end apart from the last.
  std::shared_ptr<bool> childEnded = std::make_shared<bool>(false);
  std::shared_ptr<int> interrupts = std::make_shared<int>(0);
  // told is shared with every child started while it is in place, kills
  // with every child started.
  std::shared_ptr<Told> told = std::make_shared<Told>();
  std::shared_ptr<int> kills = std::make_shared<int>(0);
};

}  // namespace vellacort::testing
