#pragma once
// CloudLeaver puts the records the cloud road leaves for the phones (a
// notice of each new request and each nudge, already sealed once per
// phone) from a thread of its own, started on first use, so the request
// that caused them never waits on the cloud. CloudRoad owns one and hands
// it each notice or nudge; the leaver tells the road of each record it put
// (so the sweep removes it once it has expired) and of each put that failed
// for want of a folder that takes it (so the road learns at once that the
// folder takes no writes), and journals each put and each failed one.
//
// What waits is a queue of at most kMostLeft notices and nudges. The
// putter skips any whose request is no longer pending (or whose nudge is
// no longer held). When the queue is full, those are dropped first, then
// the oldest waiting; the journal says so once ("cloud" with "left" full)
// until the queue has emptied again.
//
// Thread-safe. Its mutex guards the queue and the putter's state only; it
// is never held across the store, the service, the journal or the road's
// callback, and the road never calls the leaver while holding its own.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kit/CloudRecord.hpp"
#include "kit/CloudStore.hpp"

namespace vellacort::service {

class Service;

class CloudLeaver {
 public:
  // kMostLeft: notices and nudges waiting to be put, at most.
  static constexpr std::size_t kMostLeft = 256;
  // Put hears of each record put, on the putter's thread.
  using Put = std::function<void(const kit::CloudRecord&)>;
  // Failed hears of each put that failed, but for a record the store can
  // never hold, on the putter's thread.
  using Failed = std::function<void()>;

  // CloudLeaver starts nothing; `service` and `store` must outlive it.
  CloudLeaver(Service& service, kit::CloudStore& store, Put put, Failed failed = {});
  // ~CloudLeaver stops it.
  ~CloudLeaver();
  CloudLeaver(const CloudLeaver&) = delete;
  CloudLeaver& operator=(const CloudLeaver&) = delete;

  // leave hands over the copies of one notice (word "notify") or nudge
  // (word "nudge") of `id`, to be put in order; nothing after stop.
  void leave(const std::string& word, const std::string& id, std::vector<kit::CloudRecord> records);
  // stop takes nothing more and waits for what was handed over to be put.
  void stop();
  // settle waits until everything handed over has been put or has failed.
  void settle();

 private:
  // Leaving is one notice or nudge, its copies to put in order.
  struct Leaving {
    std::string word;
    std::string id;
    std::vector<kit::CloudRecord> records;
  };

  // makeRoom drops, when the queue is full, what is no longer wanted, then
  // the oldest waiting; it journals the first time the queue is full.
  void makeRoom();
  // wanted tells whether a notice or nudge is still worth putting.
  bool wanted(const Leaving& leaving);
  void putLeft();

  Service& service_;
  kit::CloudStore& store_;
  const Put put_;
  const Failed failed_;

  std::mutex mutex_;  // guards every member below
  bool stopping_ = false;
  std::deque<Leaving> leaving_;      // waiting to be put
  bool full_ = false;                // the queue was full since it was last empty
  bool putting_ = false;             // the putter is putting one now
  std::condition_variable changed_;  // the queue or putting_ changed, or stop came
  std::thread putter_;               // started on first use
};

}  // namespace vellacort::service
