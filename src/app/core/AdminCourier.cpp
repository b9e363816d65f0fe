#include "app/core/AdminCourier.hpp"

#include <QCoreApplication>
#include <QMetaObject>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace vellacort::app {

AdminCourier::~AdminCourier() = default;

std::optional<nlohmann::json> AdminCourier::Line::ask(const nlohmann::json& op) {
  if (!link_ && connector_ != nullptr) {
    link_ = connector_->open();
  }
  if (!link_) {
    return std::nullopt;
  }
  try {
    return link_->call(op);
  } catch (const std::exception&) {
    link_.reset();
    return std::nullopt;
  }
}

namespace {

class InlineCourier final : public AdminCourier {
 public:
  explicit InlineCourier(std::unique_ptr<AdminConnector> connector)
      : connector_(std::move(connector)), line_(connector_.get()) {}

  void send(Job job, QObject* owner, Done done) override {
    const QPointer<QObject> guard(owner);
    Replies replies = job(line_);
    if (guard) {
      done(std::move(replies));
    }
  }

 private:
  std::unique_ptr<AdminConnector> connector_;
  Line line_;
};

// Carrier is the courier's thread's own: its queue, its connection, and
// where replies go while the courier lives. The thread holds it, so a
// thread stuck in a call (a connect through a home whose folder stalls)
// may outlive the courier: the courier leaves it, never waits for it.
struct Carrier {
  explicit Carrier(std::unique_ptr<AdminConnector> given) : connector(std::move(given)), line(connector.get()) {}

  struct Queued {
    AdminCourier::Job job;
    QPointer<QObject> owner;  // read on the main thread only
    AdminCourier::Done done;
  };

  std::unique_ptr<AdminConnector> connector;
  AdminCourier::Line line;  // the courier's thread only
  std::mutex mutex;         // guards all below
  std::condition_variable wake;
  std::deque<Queued> queue;
  bool stopping = false;
  QObject* receiver = nullptr;  // nothing once the courier is gone
};

void carry(const std::shared_ptr<Carrier>& carrier) {
  for (;;) {
    Carrier::Queued next;
    {
      std::unique_lock lock(carrier->mutex);
      carrier->wake.wait(lock, [&] { return carrier->stopping || !carrier->queue.empty(); });
      if (carrier->stopping) {
        return;
      }
      next = std::move(carrier->queue.front());
      carrier->queue.pop_front();
    }
    AdminCourier::Replies replies;
    try {
      replies = next.job(carrier->line);
    } catch (const std::exception&) {
      carrier->line.drop();
    }
    // The receiver lives on the main thread, so the reply is handled
    // there; once the courier is gone, so are its undelivered replies.
    const std::lock_guard lock(carrier->mutex);
    if (carrier->receiver == nullptr) {
      return;
    }
    QMetaObject::invokeMethod(
        carrier->receiver,
        [owner = std::move(next.owner), done = std::move(next.done), replies = std::move(replies)]() mutable {
          if (owner) {
            done(std::move(replies));
          }
        },
        Qt::QueuedConnection);
  }
}

class ThreadedCourier final : public AdminCourier {
 public:
  explicit ThreadedCourier(std::unique_ptr<AdminConnector> connector)
      : carrier_(std::make_shared<Carrier>(std::move(connector))) {
    carrier_->receiver = &receiver_;
    std::thread([carrier = carrier_] { carry(carrier); }).detach();
  }

  ~ThreadedCourier() override {
    {
      const std::lock_guard lock(carrier_->mutex);
      carrier_->stopping = true;
      carrier_->queue.clear();
      carrier_->receiver = nullptr;
    }
    carrier_->wake.notify_all();
  }

  void send(Job job, QObject* owner, Done done) override {
    {
      const std::lock_guard lock(carrier_->mutex);
      carrier_->queue.push_back({std::move(job), QPointer<QObject>(owner), std::move(done)});
    }
    carrier_->wake.notify_one();
  }

 private:
  QObject receiver_;
  std::shared_ptr<Carrier> carrier_;
};

}  // namespace

std::unique_ptr<AdminCourier> AdminCourier::inlined(std::unique_ptr<AdminConnector> connector) {
  return std::make_unique<InlineCourier>(std::move(connector));
}

std::unique_ptr<AdminCourier> AdminCourier::threaded(std::unique_ptr<AdminConnector> connector) {
  return std::make_unique<ThreadedCourier>(std::move(connector));
}

}  // namespace vellacort::app
