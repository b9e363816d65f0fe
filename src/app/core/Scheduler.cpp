#include "app/core/Scheduler.hpp"

#include <QTimer>

namespace vellacort::app {

Scheduler::~Scheduler() = default;

namespace {

class QtScheduler final : public Scheduler {
 public:
  void after(std::chrono::milliseconds delay, QObject* owner, std::function<void()> work) override {
    QTimer::singleShot(delay, Qt::PreciseTimer, owner, std::move(work));
  }

  void every(std::chrono::milliseconds interval, QObject* owner, std::function<void()> work) override {
    // The timer is the owner's child, so it stops when the owner goes; it
    // only posts the work, so a long round never stacks up firings.
    auto* timer = new QTimer(owner);
    timer->setInterval(interval);
    QObject::connect(timer, &QTimer::timeout, owner, std::move(work), Qt::QueuedConnection);
    timer->start();
  }
};

}  // namespace

Scheduler& Scheduler::qt() {
  static QtScheduler scheduler;
  return scheduler;
}

}  // namespace vellacort::app
