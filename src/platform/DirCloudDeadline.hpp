#pragma once
// DirCloudDeadline bounds in time every look and write at one cloud folder.
// A network drive whose server is gone hangs whatever touches it, inside
// the kernel, where a thread can neither be woken nor joined. So the
// folder's looks run on one worker thread of the folder's own, and the
// caller waits for each no longer than its patience (kPatience, counted from
// when the look began, or from its last sign of life: each step the look
// makes in the folder (FolderSteps), so a look of many steps on a slow
// drive is slow, not hung, while one whose step never returns is). A look out past it fails
// with networkFailure and the sentence "the cloud folder <path> answers
// too slowly — a slow network drive, or one that hangs?" (a slow drive is
// told from a hung one only when the look comes back). The worker is then stuck: until
// that look returns, every new look is refused at once with the same
// sentence, so a hang holds one thread of the folder's, never more, and no
// caller waits on it again. The look that comes back frees the worker, and
// the next look is served as before. Looks take turns: one waits while
// another runs within its patience, and is refused once that one is stuck;
// a look that yields (Turn) waits also while one that does not waits.
//
// hurry is for an owner that is stopping: every wait, under way or to
// come, ends kStopPatience after it at most, so a stop never waits on a
// thread held in the folder. Destroying the object lets an idle worker
// end and leaves a busy one behind (detached), to end by itself when its
// look returns. A look the drive's server has taken (a network or FUSE
// drive) is waited for by the kernel without interruption, so until the
// drive answers that thread holds the process too: it lingers, even
// past SIGKILL, though it holds nothing of the home. Since a look may
// outlive the caller that gave up on it, a look owns what it uses (copies,
// shared pointers): nothing it touches may go away with its caller.
//
// The service makes one per cloud folder and gives it to every user of the
// folder (the road's store, the folder's watch, the first look at start).
// Any thread may call any member. One mutex guards the worker's state; it
// is never held while a look runs.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/CloudDatabase.hpp"

namespace vellacort::platform {

class DirCloudDeadline {
 public:
  // kPatience is longer than a wait for the folder's lock (DirCloudStore's
  // kLockPatience, 3 s), so a lock another program holds is not taken
  // for a hang, and far shorter than a phone's 20-second wait.
  static constexpr std::chrono::milliseconds kPatience{5000};
  // kStopPatience: how long a wait goes on once the owner hurries.
  static constexpr std::chrono::milliseconds kStopPatience{500};
  // kNotAnswering ends the sentence of a look out past its patience,
  // after "the cloud folder <path>".
  static constexpr const char* kNotAnswering = " answers too slowly — a slow network drive, or one that hangs?";

  // DirCloudDeadline keeps the folder's path for its sentence and starts
  // nothing: the worker starts with the first look.
  explicit DirCloudDeadline(std::filesystem::path root, std::chrono::milliseconds patience = kPatience);
  // ~DirCloudDeadline hurries, and lets the worker go as the header says.
  ~DirCloudDeadline();
  DirCloudDeadline(const DirCloudDeadline&) = delete;
  DirCloudDeadline& operator=(const DirCloudDeadline&) = delete;

  // Turn is how a look takes its turn: `first` (a call the road handles,
  // which a phone waits on) goes as soon as the look under way returns;
  // one that `yields` (the folder's watch, which looks again in two
  // seconds anyway) goes only once no `first` look waits, so the watch's
  // looks never hold up a call by more than the one already under way.
  enum class Turn { first, yields };

  // run runs `look` on the worker and gives what it gives, or throws what
  // it throws; it throws CloudDatabaseError (networkFailure, sentence())
  // when the look is out past its patience or the worker is stuck, and
  // (internalError) when no worker can be started.
  template <class Look>
  auto run(Look look, Turn turn = Turn::first) -> std::invoke_result_t<Look&>;

  // signOfLife gives what a look calls, on the worker, each time it makes
  // progress: its patience starts again from then.
  std::function<void()> signOfLife() const;
  // whenStuck gives what hears, on the thread that found it, each time a
  // look is found out past its patience (the owner wakes whoever says
  // how the folder stands). It must not run a look.
  void whenStuck(std::function<void()> heard);
  // hurry shortens every wait, under way or to come, as the header says.
  void hurry();
  // answering tells whether no look is out past its patience.
  bool answering() const;
  // sentence is what a look out past its patience says.
  const std::string& sentence() const { return sentence_; }

 private:
  using Clock = std::chrono::steady_clock;
  struct State;

  // hand runs `job` on the worker as run says; `job` keeps its own result.
  void hand(std::function<void()> job, Turn turn);
  // work is the worker's loop; it holds the state alone, never the owner.
  static void work(const std::shared_ptr<State>& state);

  const std::string sentence_;
  const std::chrono::milliseconds patience_;
  const std::shared_ptr<State> state_;
  std::thread worker_;  // started by the first look; guarded by the state's mutex
};

template <class Look>
auto DirCloudDeadline::run(Look look, Turn turn) -> std::invoke_result_t<Look&> {
  using Result = std::invoke_result_t<Look&>;
  // What the look gives is kept where the worker can still reach it once
  // the caller has given up.
  struct Outcome {
    std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> value{};
    std::exception_ptr error;
  };
  auto outcome = std::make_shared<Outcome>();
  hand(
      [outcome, look = std::move(look)]() mutable {
        try {
          if constexpr (std::is_void_v<Result>) {
            look();
            outcome->value = true;
          } else {
            outcome->value.emplace(look());
          }
        } catch (...) {
          outcome->error = std::current_exception();
        }
      },
      turn);
  if (outcome->error) {
    std::rethrow_exception(outcome->error);
  }
  if constexpr (!std::is_void_v<Result>) {
    return std::move(*outcome->value);
  }
}

}  // namespace vellacort::platform
