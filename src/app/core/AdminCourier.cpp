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

class ThreadedCourier final : public AdminCourier {
 public:
  explicit ThreadedCourier(std::unique_ptr<AdminConnector> connector)
      : connector_(std::move(connector)), line_(connector_.get()), thread_([this] { run(); }) {}

  ~ThreadedCourier() override {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
      queue_.clear();
    }
    wake_.notify_all();
    thread_.join();
  }

  void send(Job job, QObject* owner, Done done) override {
    {
      const std::lock_guard lock(mutex_);
      queue_.push_back({std::move(job), QPointer<QObject>(owner), std::move(done)});
    }
    wake_.notify_one();
  }

 private:
  struct Queued {
    Job job;
    QPointer<QObject> owner;  // read on the main thread only
    Done done;
  };

  void run() {
    for (;;) {
      Queued next;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) {
          return;
        }
        next = std::move(queue_.front());
        queue_.pop_front();
      }
      Replies replies;
      try {
        replies = next.job(line_);
      } catch (const std::exception&) {
        line_.drop();
      }
      // The receiver lives on the main thread, so the reply is handled
      // there; once the courier is gone, so are its undelivered replies.
      QMetaObject::invokeMethod(
          &receiver_,
          [owner = std::move(next.owner), done = std::move(next.done), replies = std::move(replies)]() mutable {
            if (owner) {
              done(std::move(replies));
            }
          },
          Qt::QueuedConnection);
    }
  }

  std::unique_ptr<AdminConnector> connector_;
  Line line_;  // the courier's thread only
  QObject receiver_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Queued> queue_;
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once everything above is in place
};

}  // namespace

std::unique_ptr<AdminCourier> AdminCourier::inlined(std::unique_ptr<AdminConnector> connector) {
  return std::make_unique<InlineCourier>(std::move(connector));
}

std::unique_ptr<AdminCourier> AdminCourier::threaded(std::unique_ptr<AdminConnector> connector) {
  return std::make_unique<ThreadedCourier>(std::move(connector));
}

}  // namespace vellacort::app
