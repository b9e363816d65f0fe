#pragma once
// StartHurry hears a stop asked while the service starts. The start's first
// look at the cloud folder waits on it up to the folder's patience, and a
// network drive that hangs would keep the stop waiting that long, the
// signal blocked and pending meanwhile. So while it lives, a thread of its
// own watches for SIGTERM, SIGINT or SIGHUP without taking it, and hurries
// the runtime (Runtime::hurry) when one comes: the start ends soon, and
// the stop that then takes the signal finds nothing it must wait on.
// Without a descriptor or a thread for the watch the start is not hurried.
#include <signal.h>

#include <thread>

#include "service/program/Runtime.hpp"

namespace vellacort::service {

class StartHurry {
 public:
  // StartHurry watches for the signals of `stopping`, blocked in every
  // thread; `runtime` outlives it.
  StartHurry(const sigset_t& stopping, Runtime& runtime);
  // ~StartHurry ends the watch, once the start is over.
  ~StartHurry();
  StartHurry(const StartHurry&) = delete;
  StartHurry& operator=(const StartHurry&) = delete;

 private:
  int signals_ = -1;
  int over_ = -1;
  std::thread watch_;
};

}  // namespace vellacort::service
