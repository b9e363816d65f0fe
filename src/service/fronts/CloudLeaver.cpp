/*
 * Passes sealed records from the calling threads to one putter thread through a bounded queue. A
 * caller makes room, appends its entry and wakes the putter, which takes one entry at a time,
 * checks again that it is still wanted and puts its copies with the mutex released. One condition
 * variable serves both the putter and those waiting in settle, so each change wakes all waiters.
 * Stopping closes the queue to new entries but lets the putter empty it first.
 */
#include "service/fronts/CloudLeaver.hpp"

#include <exception>
#include <set>
#include <utility>

#include "kit/Cloud.hpp"
#include "kit/Graphemes.hpp"
#include "platform/ThreadName.hpp"
#include "service/core/Service.hpp"
#include "service/fronts/CloudFailure.hpp"

namespace vellacort::service {

CloudLeaver::CloudLeaver(Service& service, kit::CloudStore& store, Put put, Failed failed)
    : service_(service), store_(store), put_(std::move(put)), failed_(std::move(failed)) {}

CloudLeaver::~CloudLeaver() { stop(); }

void CloudLeaver::stop() {
  std::thread putter;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    // Taken in the same locked step that sets stopping_, so leave cannot start another thread
    // afterwards, and a second stop, such as the destructor's, finds nothing to join. The join
    // comes after the lock is released because the putter needs the mutex to finish.
    putter = std::move(putter_);
  }
  changed_.notify_all();
  if (putter.joinable()) {
    putter.join();
  }
}

void CloudLeaver::leave(const std::string& word, const std::string& id, std::vector<kit::CloudRecord> records) {
  // Called before the lock is taken, since makeRoom locks the same non-recursive mutex itself.
  makeRoom();
  const std::lock_guard lock(mutex_);
  if (stopping_) {
    return;
  }
  if (leaving_.size() >= kMostLeft) {
    leaving_.pop_front();  // what makeRoom freed was taken meanwhile; the oldest makes room
  }
  leaving_.push_back({word, id, std::move(records)});
  if (!putter_.joinable()) {
    putter_ = std::thread([this] {
      try {
        putLeft();
      } catch (...) {
        // Only running out of memory gets here; what was left is then lost.
      }
    });
    platform::ThreadName::set(putter_, "vellacort.cloud.left");
  }
  changed_.notify_all();
}

void CloudLeaver::makeRoom() {
  std::vector<Leaving> waiting;
  {
    const std::lock_guard lock(mutex_);
    if (leaving_.size() < kMostLeft) {
      return;
    }
    for (const Leaving& leaving : leaving_) {
      waiting.push_back({leaving.word, leaving.id, {}});
    }
  }
  // The requests and nudges are looked up with the lock released.
  std::set<std::pair<std::string, std::string>> unwanted;
  for (const Leaving& leaving : waiting) {
    if (!wanted(leaving)) {
      unwanted.emplace(leaving.word, leaving.id);
    }
  }
  std::string dropped;
  bool sayFull = false;
  {
    const std::lock_guard lock(mutex_);
    // The queue may have moved during the lookups, so entries are matched by word and id, not by
    // position. With 256 waiting and 3 unwanted, 253 stay and nothing wanted is dropped or
    // journaled.
    std::erase_if(leaving_, [&](const Leaving& leaving) { return unwanted.count({leaving.word, leaving.id}) != 0; });
    if (leaving_.size() < kMostLeft) {
      return;
    }
    dropped = leaving_.front().word + " " + leaving_.front().id;
    leaving_.pop_front();
    sayFull = !full_;
    full_ = true;
  }
  if (sayFull) {
    service_.record("cloud", {{"left", "full"}, {"most", kMostLeft}, {"dropped", dropped}});
  }
}

bool CloudLeaver::wanted(const Leaving& leaving) {
  try {
    if (leaving.word == kit::Cloud::toString(kit::Cloud::Kind::notify)) {
      const auto request = service_.request(leaving.id);
      return request && request->state == RequestState::pending;
    }
    const auto held = service_.nudges().current();
    return held && held->id == leaving.id;
  } catch (const std::exception&) {
    return true;  // when in doubt the phones hear of it
  }
}

void CloudLeaver::putLeft() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return !leaving_.empty() || stopping_; });
    if (leaving_.empty()) {
      return;  // stopping, with everything handed over put
    }
    Leaving next = std::move(leaving_.front());
    leaving_.pop_front();
    if (leaving_.empty()) {
      full_ = false;
    }
    // Set under the same lock as the removal, so settle never sees an empty queue while this entry
    // is still being put.
    putting_ = true;
    lock.unlock();
    if (!wanted(next)) {
      next.records.clear();  // answered, cancelled or expired while it waited
    }
    for (const kit::CloudRecord& record : next.records) {
      try {
        store_.put(record);
      } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        service_.record("cloud",
                        {{next.word, next.id},
                         {"failed", kit::Graphemes::clip(CloudFailure::textOf(failure), CloudFailure::kErrorShown)}});
        if (failed_ && !CloudFailure::rejectedForGood(failure)) {
          failed_();
        }
        // A failed copy is not tried again here, and the entry's remaining copies still get their
        // turn.
        continue;
      }
      put_(record);
      service_.record("cloud", {{next.word, next.id}, {"record", record.name}});
    }
    lock.lock();
    putting_ = false;
    changed_.notify_all();
  }
}

void CloudLeaver::settle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return leaving_.empty() && !putting_; });
}

}  // namespace vellacort::service
