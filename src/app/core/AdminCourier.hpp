#pragma once
// AdminCourier carries the model's ops to the running service and brings
// the replies back, so that no socket call ever waits on the main thread.
// A job (ops sent in order over the one kept admin connection, each reply
// read before the next op goes) runs on the courier's own thread; what it
// gives is handed to the main thread through Qt's event loop, in the order
// the jobs were sent. A service that hangs holds up the courier's thread,
// never the window: the model keeps at most one job of each kind waiting,
// so nothing piles up behind it. The courier owns the connector and the
// kept connection, and only its thread touches them.
//
// The inline courier runs each job at once, inside `send`, on the caller's
// thread: the tests' scripted services and the screenshots' demo answer at
// once, so nothing there waits.
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/AdminLink.hpp"

namespace vellacort::app {

class AdminCourier {
 public:
  // Line is the kept connection as a job sees it.
  class Line {
   public:
    // Line reaches the service through `connector`; with none, every ask
    // gives nothing.
    explicit Line(AdminConnector* connector) : connector_(connector) {}
    // ask sends `op`, first opening the connection when there is none, and
    // gives the reply, or nothing when the service cannot be reached or the
    // call failed. A failed call drops the connection: it may have left part
    // of its reply there, which the next call would read as its own.
    std::optional<nlohmann::json> ask(const nlohmann::json& op);
    // drop closes the connection; the next ask opens a new one.
    void drop() { link_.reset(); }

   private:
    AdminConnector* connector_;
    std::unique_ptr<AdminLink> link_;
  };

  // Replies are what a job gives back: one entry per op it sent, nothing
  // where the op had no answer.
  using Replies = std::vector<std::optional<nlohmann::json>>;
  // A job runs on the courier's thread and may touch nothing but its Line
  // and what it captured by value.
  using Job = std::function<Replies(Line&)>;
  using Done = std::function<void(Replies)>;

  virtual ~AdminCourier();

  // send runs `job`, then `done` with what it gave, on the main thread;
  // `done` is dropped when `owner` is gone by then. Main thread only.
  virtual void send(Job job, QObject* owner, Done done) = 0;

  // inlined runs every job inside send.
  static std::unique_ptr<AdminCourier> inlined(std::unique_ptr<AdminConnector> connector);
  // threaded runs the jobs on a thread of its own, one at a time. Made on
  // the main thread; its destructor drops the jobs still queued and the
  // replies still to come, and never waits for the job under way (a
  // connect through a folder that stalls is bounded by nothing), whose
  // thread ends once that job does, or with the process.
  static std::unique_ptr<AdminCourier> threaded(std::unique_ptr<AdminConnector> connector);
};

}  // namespace vellacort::app
