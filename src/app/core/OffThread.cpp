#include "app/core/OffThread.hpp"

#include <QMetaObject>
#include <QObject>

#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/ThreadName.hpp"

namespace vellacort::app {

OffThread::~OffThread() = default;

namespace {

class InlineOffThread final : public OffThread {
 public:
  void carry(Job job) override {
    if (Landing landing = job()) {
      landing();
    }
  }
};

// Post is what a detached job shares with its OffThread: where landings go
// while the OffThread lives. The lock is held while a landing is posted, so
// the receiver cannot go in the middle of it.
struct Post {
  std::mutex mutex;
  QObject* receiver = nullptr;  // nothing once the OffThread is gone
};

class DetachedOffThread final : public OffThread {
 public:
  DetachedOffThread() : post_(std::make_shared<Post>()) { post_->receiver = &receiver_; }

  ~DetachedOffThread() override {
    const std::lock_guard lock(post_->mutex);
    post_->receiver = nullptr;
  }

  void carry(Job job) override {
    // A system out of threads leaves the job undone, as a look that never
    // came back: the owner says so, and quitting still works.
    try {
      std::thread([post = post_, job = std::move(job)] {
        platform::ThreadName::set("vc.home");
        Landing landing;
        try {
          landing = job();
        } catch (const std::exception&) {
          return;  // as a look that never came back
        }
        const std::lock_guard lock(post->mutex);
        if (post->receiver != nullptr && landing) {
          QMetaObject::invokeMethod(post->receiver, std::move(landing), Qt::QueuedConnection);
        }
      }).detach();
    } catch (const std::system_error&) {
    }
  }

 private:
  QObject receiver_;
  std::shared_ptr<Post> post_;
};

}  // namespace

std::unique_ptr<OffThread> OffThread::inlined() { return std::make_unique<InlineOffThread>(); }

std::unique_ptr<OffThread> OffThread::detached() { return std::make_unique<DetachedOffThread>(); }

}  // namespace vellacort::app
