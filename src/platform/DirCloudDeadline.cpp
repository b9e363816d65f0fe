// Implementation details: the looks are numbered by the worker as it takes
// them (`taken`) and as they return (`done`). A caller hands its look only
// while the worker is idle and nothing else is handed, so its look is the
// worker's next, number taken + 1; it then waits until `done` reaches that
// number, or until its patience runs out, counted from the hand-over until
// the worker takes it and from the look's last sign of life afterwards.
#include "platform/DirCloudDeadline.hpp"

#include <algorithm>
#include <system_error>

#include "platform/FolderSteps.hpp"
#include "platform/ThreadName.hpp"

namespace vellacort::platform {
namespace {

constexpr const char* kThreadName = "vc.cloudlook";

}  // namespace

struct DirCloudDeadline::State {
  std::mutex mutex;  // guards every member below, and the owner's worker_
  std::condition_variable changed;
  std::function<void()> job;               // handed to the worker, not taken yet
  int firstWaiting = 0;                    // looks of Turn::first waiting their turn
  std::uint64_t taken = 0;                 // looks the worker took
  std::uint64_t done = 0;                  // looks that returned
  Clock::time_point sign{};                // when the look under way began, or last said it goes on
  bool stuck = false;                      // the look under way is out past its patience
  std::optional<Clock::time_point> hurry;  // when the owner hurried
  bool ending = false;                     // the owner is gone: the worker ends once idle
  std::function<void()> stuckHeard;        // hears each time a look is found out past its patience
};

DirCloudDeadline::DirCloudDeadline(std::filesystem::path root, std::chrono::milliseconds patience)
    : sentence_("the cloud folder " + root.string() + kNotAnswering),
      patience_(patience),
      state_(std::make_shared<State>()) {}

DirCloudDeadline::~DirCloudDeadline() {
  std::thread worker;
  bool busy = false;
  {
    const std::lock_guard lock(state_->mutex);
    state_->ending = true;
    if (!state_->hurry) {
      state_->hurry = Clock::now();
    }
    busy = state_->taken > state_->done;
    worker = std::move(worker_);
  }
  state_->changed.notify_all();
  if (!worker.joinable()) {
    return;
  }
  if (busy) {
    worker.detach();  // held in the folder: it ends when its look returns, or with the process
  } else {
    worker.join();
  }
}

std::function<void()> DirCloudDeadline::signOfLife() const {
  return [state = state_] {
    const std::lock_guard lock(state->mutex);
    if (state->taken > state->done) {
      state->sign = Clock::now();
    }
  };
}

void DirCloudDeadline::whenStuck(std::function<void()> heard) {
  const std::lock_guard lock(state_->mutex);
  state_->stuckHeard = std::move(heard);
}

void DirCloudDeadline::hurry() {
  {
    const std::lock_guard lock(state_->mutex);
    if (!state_->hurry) {
      state_->hurry = Clock::now();
    }
  }
  state_->changed.notify_all();
}

bool DirCloudDeadline::answering() const {
  const std::lock_guard lock(state_->mutex);
  return !state_->stuck;
}

void DirCloudDeadline::hand(std::function<void()> job, Turn turn) {
  State& state = *state_;
  const auto began = Clock::now();
  std::unique_lock lock(state.mutex);
  // When a wait timed from `from` (the look's last sign of life, or when it
  // was handed) ends. Once the owner hurries, signs of life count no more:
  // a slow drive's look whose steps keep coming would hold the stop for as
  // long as it runs, so the wait ends kStopPatience after the hurry, or
  // after this call began where that was later.
  const auto endOf = [&](Clock::time_point from) {
    auto end = from + patience_;
    if (state.hurry) {
      end = std::min(end, std::max(began, *state.hurry) + kStopPatience);
    }
    return end;
  };
  // refuse fails this look; when it found the worker stuck first, the
  // owner hears so, with no lock held.
  const auto refuse = [&](bool foundStuck) {
    std::function<void()> tell = foundStuck ? state.stuckHeard : nullptr;
    state.changed.notify_all();
    lock.unlock();
    if (tell) {
      tell();
    }
    throw CloudDatabaseError(CloudDatabaseCode::networkFailure, sentence_);
  };

  // Another look runs, or is about to: this one waits its turn, and is
  // refused once that one is out past its patience.
  bool found = false;
  const bool yields = turn == Turn::yields;
  if (!yields) {
    ++state.firstWaiting;
  }
  while (!state.stuck && (state.job || state.taken > state.done || (yields && state.firstWaiting > 0))) {
    if (state.taken > state.done) {
      const auto end = endOf(state.sign);
      if (Clock::now() >= end) {
        state.stuck = true;
        found = true;
        break;
      }
      state.changed.wait_until(lock, end);
    } else {
      state.changed.wait(lock);  // the idle worker takes it at once, or a look of Turn::first is handed
    }
  }
  if (!yields) {
    --state.firstWaiting;
  }
  if (state.stuck) {
    refuse(found);
  }
  if (!worker_.joinable()) {
    try {
      worker_ = std::thread(&DirCloudDeadline::work, state_);
    } catch (const std::system_error&) {
      throw CloudDatabaseError(CloudDatabaseCode::internalError, "the cloud folder's looks could not start");
    }
    ThreadName::set(worker_, kThreadName);
  }
  const std::uint64_t mine = state.taken + 1;
  state.job = std::move(job);
  const auto handed = Clock::now();
  state.changed.notify_all();
  while (state.done < mine) {
    const bool running = state.taken >= mine;
    const auto end = endOf(running ? state.sign : handed);
    if (Clock::now() >= end) {
      if (running) {
        state.stuck = true;
      } else {
        state.job = nullptr;  // never taken: withdrawn, so it never runs
      }
      refuse(running);
    }
    state.changed.wait_until(lock, end);
  }
}

void DirCloudDeadline::work(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    state->changed.wait(lock, [&] { return state->job || state->ending; });
    if (!state->job) {
      return;
    }
    std::function<void()> job = std::move(state->job);
    state->job = nullptr;
    ++state->taken;
    state->sign = Clock::now();
    state->changed.notify_all();  // a look waiting its turn times this one from now
    lock.unlock();
    {
      // Each step the look makes in the folder is a sign of life: a look
      // of many steps on a slow drive goes on while they keep coming.
      const FolderSteps steps([&state] {
        const std::lock_guard held(state->mutex);
        state->sign = Clock::now();
      });
      job();     // keeps what it gives, or what it throws
      job = {};  // what the look held goes here, with no lock held
    }
    lock.lock();
    ++state->done;
    state->stuck = false;
    state->changed.notify_all();
  }
}

}  // namespace vellacort::platform
