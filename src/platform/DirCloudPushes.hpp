#pragma once
// DirCloudPushes delivers the cloud's pushes on Linux: it watches a
// DirCloudStore's directory with inotify and, whenever another writer has
// created (or, for subscriptions that ask for it, replaced) a record that a
// saved subscription fires for, calls its listener with that push. The
// service turns each push into an early wake-up of its cloud loop, as a
// phone simulator does of its own.
//
// Writes of the database object's own origin (by default this process) push
// nothing, as a device gets no push for its own change. Pushes come in the
// order of the writes, each once; writes made before the watch began push
// nothing.
//
// A subscription gone from the folder pushes nothing until its owner saves
// it again, so the watch also tells an optional second listener (`touched`)
// whenever the subscriptions' file is removed, moved away, moved in or
// written (its own saves included, which move one in), and when the watch
// lost events: its owner then looks at once whether its own subscriptions
// are still saved, rather than at its next look.
//
// The listeners run on the watcher's own thread ("vc.cloudpush"), one call
// at a time; whatever they throw is dropped. Destroying the object stops the
// thread and waits for it, so the listener is not called afterwards.
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/CloudDatabase.hpp"
#include "platform/DirCloudStore.hpp"

namespace vellacort::platform {

class DirCloudPushes {
 public:
  using Listener = std::function<void(const CloudPush&)>;
  using Touched = std::function<void()>;

  // DirCloudPushes starts watching the directory and starts the thread; it
  // throws CloudDatabaseError when the directory cannot be watched (one
  // missing is never made here).
  // It looks through a store of its own (database.apart()), whose memory
  // of the records no other call moves on: a counter counted afresh below
  // the watch's cursor is told by the records' files new since its last
  // look, which then push at once.
  DirCloudPushes(const DirCloudStore& database, Listener listener, Touched touched = {});
  ~DirCloudPushes();
  DirCloudPushes(const DirCloudPushes&) = delete;
  DirCloudPushes& operator=(const DirCloudPushes&) = delete;

 private:
  void run();
  void deliver();

  const DirCloudStore database_;
  const Listener listener_;
  const Touched touched_;
  int watchFd_ = -1;          // inotify on the directory
  int stopFd_ = -1;           // eventfd that ends the thread
  std::uint64_t cursor_ = 0;  // the last sequence number looked at; only the thread touches it after start
  std::thread thread_;
};

}  // namespace vellacort::platform
