#pragma once
// FakeScheduler is the app's Scheduler with time that moves only when the
// test moves it: `advance` runs, in order of their due times, every wait
// that falls due (waits scheduled by that work included), and moves an
// attached FakeClock along, so the model's polls, ticks and notes run in no
// time. Work whose owner is gone is dropped, as with Qt's timers.
// Main thread only.
#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "app/core/Scheduler.hpp"
#include "support/FakeClock.hpp"

namespace vellacort::testing {

class FakeScheduler : public app::Scheduler {
 public:
  explicit FakeScheduler(service::FakeClock* clock = nullptr) : clock_(clock) {}

  void after(std::chrono::milliseconds delay, QObject* owner, std::function<void()> work) override {
    waits_.push_back({now_ + delay.count(), 0, serial_++, owner, std::move(work)});
  }

  void every(std::chrono::milliseconds interval, QObject* owner, std::function<void()> work) override {
    waits_.push_back({now_ + interval.count(), interval.count(), serial_++, owner, std::move(work)});
  }

  // advance moves time on by `by`, running everything that falls due.
  void advance(std::chrono::milliseconds by) {
    const std::int64_t until = now_ + by.count();
    while (auto next = nextDue(until)) {
      Wait wait = std::move(waits_[*next]);
      waits_.erase(waits_.begin() + static_cast<std::ptrdiff_t>(*next));
      moveTo(wait.due);
      if (wait.owner.isNull()) {
        continue;
      }
      if (wait.interval > 0) {
        waits_.push_back({wait.due + wait.interval, wait.interval, serial_++, wait.owner, wait.work});
      }
      wait.work();
    }
    moveTo(until);
  }

  // runDue runs the work due now (a wait of zero), nothing later.
  void runDue() { advance(std::chrono::milliseconds(0)); }

  // settle runs waits until none is left but repeating ones, at most
  // `limit` of time; it gives the time that passed.
  std::chrono::milliseconds settle(std::chrono::milliseconds limit = std::chrono::minutes(10)) {
    const std::int64_t start = now_;
    while (hasOneShot() && now_ - start < limit.count()) {
      advance(std::chrono::milliseconds(nextOneShotDue() - now_));
    }
    return std::chrono::milliseconds(now_ - start);
  }

  // waiting counts the one-shot waits not yet run.
  std::size_t waiting() const {
    std::size_t count = 0;
    for (const auto& wait : waits_) {
      count += wait.interval == 0 && !wait.owner.isNull() ? 1 : 0;
    }
    return count;
  }
  std::int64_t nowMillis() const { return now_; }

 private:
  struct Wait {
    std::int64_t due;
    std::int64_t interval;  // 0 for a one-shot wait
    std::uint64_t serial;
    QPointer<QObject> owner;
    std::function<void()> work;
  };

  std::optional<std::size_t> nextDue(std::int64_t until) const {
    std::optional<std::size_t> best;
    for (std::size_t index = 0; index < waits_.size(); ++index) {
      const auto& wait = waits_[index];
      if (wait.due > until) {
        continue;
      }
      if (!best || wait.due < waits_[*best].due ||
          (wait.due == waits_[*best].due && wait.serial < waits_[*best].serial)) {
        best = index;
      }
    }
    return best;
  }
  bool hasOneShot() const { return waiting() > 0; }
  std::int64_t nextOneShotDue() const {
    std::int64_t due = INT64_MAX;
    for (const auto& wait : waits_) {
      if (wait.interval == 0 && !wait.owner.isNull() && wait.due < due) {
        due = wait.due;
      }
    }
    return due;
  }
  void moveTo(std::int64_t at) {
    if (at > now_) {
      if (clock_ != nullptr) {
        clock_->advanceMillis(at - now_);
      }
      now_ = at;
    }
  }

  service::FakeClock* clock_;
  std::int64_t now_ = 0;
  std::uint64_t serial_ = 0;
  std::vector<Wait> waits_;
};

}  // namespace vellacort::testing
