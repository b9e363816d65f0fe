#pragma once
// Events fans live events out, in process, to whoever subscribed: the
// socket connections that sent "subscribe" get "decided",
// "allowance.ended" and "secret.available" as they happen (an agent's
// connection only those of its own process's requests). Nothing is
// stored; a subscriber sees only what is emitted while it is subscribed.
// An event is a JSON object whose "event" names it.
//
// Service owns one for the life of the process; any thread may call it.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

namespace vellacort::service {

class Events {
 public:
  // A Sink takes one event; it may be called from any thread, and may
  // subscribe, unsubscribe or emit itself.
  using Sink = std::function<void(const nlohmann::json& event)>;

  // subscribe adds `sink` and returns its token: 1, 2, 3, ..., never reused.
  std::int64_t subscribe(Sink sink);

  // unsubscribe removes the sink of `token`; an unknown token is ignored.
  // A sink removed while an emit runs may still get that one event.
  void unsubscribe(std::int64_t token);

  // emit calls every sink subscribed when it starts with `event`, one after
  // the other on this thread, outside the lock. A sink that throws is
  // passed over: the others still get the event and the emitter goes on.
  void emit(const nlohmann::json& event) const;

 private:
  mutable std::mutex mutex_;  // guards sinks_ and next_
  std::map<std::int64_t, std::shared_ptr<const Sink>> sinks_;
  std::int64_t next_ = 1;
};

}  // namespace vellacort::service
