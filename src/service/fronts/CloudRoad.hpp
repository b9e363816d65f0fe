#pragma once
// CloudRoad is the service's end of the road through the person's cloud,
// for a phone away from the computer's network. It runs one loop on a thread of
// its own: each pass makes sure the store is ready and the computer's card is
// published, drains the store's changes (answering every call record left
// for this computer and putting the sealed reply), sweeps expired records from
// time to time, and naps. Beside the loop it leaves records for the phones:
// a notice of each new request and each nudge, sealed once per phone with a
// cloud key and put from a background thread, so the request that caused
// them never waits on the cloud.
//
// The card is made sure of at every pass, by reading it back (one small
// record): a card gone from the zone (removed by a sync program, or taken
// with the old records when another writer made the zone afresh) or
// replaced by another text is published again at once, with one journal
// line saying why ("cloud" with "card" published and "why"). Each pass
// also asks the store whether a write could work (kit::CloudStore::mayWrite,
// a look that writes nothing and wakes no watch of the folder): a folder
// that takes no more writes (a counter that may not be replaced, a file
// system mounted read-only) takes the road down with the store's sentence
// naming the place, said once, rather than being shown connected while no
// phone can call; the road is up again at the first pass whose look finds
// nothing in the way. A putter or sweep that failed to write since the
// road's last write (the putter's failure wakes the loop) has the next
// pass put the card again (the same text, a new expiry), silently, as a
// look cannot see every failure (a full disk); until a write succeeds each
// pass tries it again. Otherwise the card is put again only to renew it,
// once it is kRenewEveryMs old. Reading the card and the look cost a pass
// a small read and a few look-ups; a write is kept rare, as each one
// syncs the folder's files to disk and wakes the folder's watchers. The
// store's calls of one pass are one pass of the store's too
// (kit::CloudStore::beginPass): its calls after the first spare the looks
// at the folder's own files the first made, and the next pass looks
// afresh. The background puts are not of the pass.
//
// Naps: 2 s while a request is pending, a reply it put has not been
// collected (and its phone may still wait for it: a reply past its own
// expiry is not waited for) or a drained call still waits for its answer;
// 20 s otherwise, also after a failed drain; none while the store has
// changes left for later. Only getting ready (the subscriptions and the
// card) backs off, 1 s doubling to 60 s; a drain that finds the zone
// unmade (set aside by a repair) naps no longer than the back-off, as
// getting ready makes the zone again. A cloud folder that is not there (a
// drive not mounted, a folder moved away), or that does not answer within
// its store's deadline (a network drive that hangs:
// platform::DirCloudDeadline), takes the road down in words that name it,
// said once, and is looked for again every kShortNap without a back-off:
// the road is up again a short nap after the folder is back or answers
// again, and nothing is made in its place meanwhile. A poke (a push from the cloud, or a
// touch of the subscriptions' file) ends the nap under way or, when the
// loop is busy, the next one; a change of phones, a put the putter failed
// and stop end the nap under way only. The journal gets "cloud" with
// "state" up or down (and "why") once per change of state.
//
// A reply put that fails does not lose the rest of the batch: the records
// not yet answered, the deletions seen and the calls to delete are carried
// into the next pass, which takes them before asking the store for more.
// A reply the store rejects (a name or value it can never hold), or one
// whose put has failed kPutTries passes running, is dropped with one
// journal line ("cloud" with "reply" and "dropped"), and its call deleted,
// so one call never holds up the rest. A call whose reply is already in the
// zone (answered before a restart, whose key no longer opens it; or met
// again before its phone collected the reply) is deleted without a word.
//
// Each call is claimed just before it is carried out (kit/Cloud.hpp): the
// claim is put, and the call's record read again. A claim that cannot be
// put or read back fails the pass as a failed reply put does, carrying the
// call into the next; one the store rejects for good, or that failed
// kPutTries passes running, drops the call unanswered, as a reply is
// dropped. The claim is deleted with its call once the reply is put, or
// once the call is found withdrawn; the claim of a call carried out whose
// reply was not put stays until it expires, so that its phone never says
// the call was not carried out.
//
// A drain takes what one changes() of the store holds; when the store
// left more for later, the journal says so once ("cloud" with "changes"
// left-for-later) until a drain takes everything again, and the loop
// begins its next pass without a nap.
//
// Notices and nudges wait for the background putter (CloudLeaver, with a
// lock of its own), which tells the road of each record it put.
//
// The runtime builds one when the cloud road is enabled, gives the service
// a weak hold on it (CloudHook), starts it after the listeners and stops it
// first. One mutex guards the state below and is never held across the
// store, the service's requests, the journal, the registry, a route, the
// putter or a nap's wait; the putter calls back into the road with its own
// lock released. `service` and the memory of opened calls (shared with the
// LAN's sealed route) must outlive the road; the road owns its store.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/Cloud.hpp"
#include "kit/CloudRecord.hpp"
#include "kit/CloudStore.hpp"
#include "service/core/CloudHook.hpp"
#include "service/fronts/CloudAnswer.hpp"
#include "service/fronts/CloudFailure.hpp"
#include "service/fronts/CloudLeaver.hpp"
#include "service/road/OpenedCalls.hpp"

namespace vellacort::service {

class Service;

class CloudRoad final : public CloudHook {
 public:
  // A phone that has just called is likely to call again soon; a quiet one is not.
  static constexpr std::chrono::milliseconds kShortNap{2000};
  static constexpr std::chrono::milliseconds kLongNap{20000};
  // kNoNap: the store left changes for later, so the next pass comes at once.
  static constexpr std::chrono::milliseconds kNoNap{0};
  // Getting ready retries soon at first, then no more than once a minute.
  static constexpr std::chrono::milliseconds kFirstBackOff{1000};
  static constexpr std::chrono::milliseconds kLongestBackOff{60000};
  // kSweepEveryMs: expired records are looked for at most every five minutes.
  static constexpr std::int64_t kSweepEveryMs = 300000;
  // kErrorShown and kWhyShown cut a failure's text for the status and the journal.
  static constexpr std::size_t kErrorShown = CloudFailure::kErrorShown;
  static constexpr std::size_t kWhyShown = 200;
  // kPutTries: passes in a row a reply's put may fail before it is dropped.
  static constexpr int kPutTries = 3;
  // kRenewEveryMs: a card is put again once a day old, long before the
  // end of its life (LeftRecords::kCardLifeMs, 30 days).
  static constexpr double kRenewEveryMs = 86400000.0;
  // kCardGone and kCardReplaced say why the card was published again.
  static constexpr const char* kCardGone = "it was gone";
  static constexpr const char* kCardReplaced = "another stood in its place";
  // kPhoneWaitMs is how long a phone waits for the answer to a call. A
  // pass under way longer (a folder whose every operation is slow) may
  // hold a call unanswered past it: the road is then not connected, in
  // kTooSlow's words, until a pass ends within it.
  static constexpr double kPhoneWaitMs = 20000.0;
  static constexpr const char* kTooSlow =
      "the cloud folder answers too slowly: a pass over it has taken longer than a phone waits for an answer";
  // kMostLeft: notices and nudges waiting to be put, at most.
  static constexpr std::size_t kMostLeft = CloudLeaver::kMostLeft;

  // Naps is how the loop waits between passes: the real one waits on the
  // condition variable for at most the nap's length; tests put one in its
  // place that lets time pass when they say.
  class Naps {
   public:
    virtual ~Naps();
    // nap waits on `woken`, whose mutex `lock` holds (and releases while
    // waiting), until `ended()` holds or `length` has passed.
    virtual void nap(std::unique_lock<std::mutex>& lock, std::condition_variable& woken,
                     std::chrono::milliseconds length, const std::function<bool()>& ended) = 0;
    // system waits on the steady clock; it lives for the program.
    static Naps& system();
  };

  // CloudRoad keeps the service and the memory of opened calls, takes the
  // store and starts nothing. The service's clock stamps records and times
  // the sweep. `naps` must outlive the road.
  CloudRoad(Service& service, OpenedCalls& opened, std::unique_ptr<kit::CloudStore> store, Naps& naps = Naps::system());
  // ~CloudRoad stops the road.
  ~CloudRoad() override;
  CloudRoad(const CloudRoad&) = delete;
  CloudRoad& operator=(const CloudRoad&) = delete;

  // start starts the loop's thread once; it does nothing when the loop was
  // started or the road stopped or refused. Never fails.
  void start();
  // beginStop marks the road as going before its owner hurries the
  // folder's looks (the deadline is shared with the folder's watch, which
  // stops first): what its last pass meets from then on is not journaled.
  // stop() does it too.
  void beginStop();
  // stop ends the loop, waking its nap, and waits for its thread, then
  // for the records already handed to the background to be put; it hurries
  // the store first, so a call the cloud does not answer (a folder on a
  // drive that hangs) is given up on soon rather than waited for. A
  // stopped road never starts again. Never fails.
  void stop();
  // refuse keeps the road from ever running, because its store can never
  // be used in this process: the status shows `why` and the journal says
  // it once. Nothing is left for phones afterwards.
  void refuse(std::string_view why);
  // poke is a push from the cloud: the nap under way ends, or, when the
  // loop is busy, the next nap does not wait at all.
  void poke();

  // CloudHook. notify and nudge return at once; the records are put in
  // the background. notify ends the nap under way as a poke does, since
  // a request now waits on the phone (a long nap would keep its answer
  // waiting).
  void notify(const StoredRequest& request) override;
  void nudge(const Nudge& nudge) override;
  // hearing is what the folder's watch says of whether writes to the
  // folder are heard. While they are not, the watch looks at the folder
  // every 2 s instead (platform::DirCloudPushes::kLookEvery), and the status's "watch" says so with `why`;
  // the journal says it once ("cloud" with "watch" off and "why", then
  // "watch" on when heard again), unless the folder itself is not there,
  // which the road's own state says. A change ends the nap under way, so
  // a folder gone shows at once.
  void hearing(bool heard, bool there, std::string_view why);
  // onEachPass gives the road what to do at the head of each pass (the
  // service has its folder's watch check that the folder is still the one
  // watched); set before start. It must not call the road.
  void onEachPass(std::function<void()> hook);
  // kNotHeard begins the status's "watch" while writes are not heard.
  static constexpr const char* kNotHeard = "changes in the cloud folder are looked for every 2 s, not heard: ";
  // lookAgain ends the nap under way, as something else found the folder
  // not answering (a look of its watch); when the loop is busy it changes
  // nothing, as the loop looks anyway.
  void lookAgain();
  // devicesChanged ends the nap under way; when the loop is busy it
  // changes nothing, as the loop looks again anyway.
  void devicesChanged() override;
  bool isConnected() const override;
  // state: "enabled" true, "connected", "container" (the container of a
  // cloud-database store, else "memory"), "error" (the last failure,
  // empty while up) and "watch" (empty while writes to the folder are
  // heard, or no watch is kept: why they are only looked for).
  nlohmann::json state() const override;

  // pass runs one pass of the loop and gives the nap to take after it, or
  // nothing when the road is stopping. The loop's thread calls it; a test
  // may drive a road that was never started with it instead.
  std::optional<std::chrono::milliseconds> pass();
  // nap waits `length`, or less when woken; it returns at once after a
  // poke that found no nap, and when the road is stopping.
  void nap(std::chrono::milliseconds length);
  // publishCard puts a fresh card of the computer for the phones and
  // journals it, with `why` when it is put again; it throws what the
  // identity or the store throws.
  void publishCard(std::string_view why = {});
  // settle waits until every record handed to the background has been put
  // or has failed.
  void settle();

 private:
  // Batch is what a drain has still to do: records to look at, deleted
  // names to forget and answered calls to delete.
  struct Batch {
    std::vector<kit::CloudRecord> changed;
    std::vector<std::string> deleted;
    std::vector<std::string> answered;
  };

  void run();
  void drain();
  // ensureCard reads the card back, asks the store whether a write could
  // work, and publishes the card again when it is gone or is not the one
  // put, or puts it again after a failed write of the putter or the sweep
  // or once it is kRenewEveryMs old; it throws what the store throws, a
  // zone not there as CloudError::unmade.
  void ensureCard();
  void putCard(const std::string& text);
  void wrote();
  // replyInZone tells whether the reply to the call `callName` is in the
  // zone: among this batch's records (`replied`), or met before and not
  // among this batch's deletions (`gone`).
  bool replyInZone(const std::string& callName, const std::set<std::string>& replied,
                   const std::set<std::string>& gone);
  // putReply puts the reply to the batch's call `at`: false when it was
  // dropped, true when put; a failure to retry later carries the rest of
  // the batch from `at` and is thrown.
  bool putReply(const kit::CloudRecord& reply, Batch& batch, std::size_t at);
  // putOrDrop puts `record`: true when put; false when the store rejects it
  // for good or its put has failed kPutTries passes running, which drops
  // the reply named `reply` with a journal line; other failures go up.
  bool putOrDrop(const kit::CloudRecord& record, const std::string& reply);
  // carryFrom keeps the rest of the batch, from its record `at`, for the next pass.
  void carryFrom(Batch& batch, std::size_t at);
  // claim puts the claim on `call` and tells whether the call's record is
  // still in the zone. A claim the store rejects for good, or whose put has
  // failed kPutTries passes running, drops the call as a reply is dropped
  // (its reply's name is as long); another failure goes up.
  CloudAnswer::Taken claim(const kit::CloudRecord& call, const std::string& callID);
  void dropReply(const std::string& name, std::string_view why);
  void sweepIfDue();
  std::chrono::milliseconds chooseNap();
  std::chrono::milliseconds backOff(std::string_view why);
  void up();
  void down(std::string_view why);
  void wake();
  void leave(const nlohmann::json& fields, kit::Cloud::Kind kind, const std::string& id, double expiresMs);
  // leftForLater takes note of whether a changes() left more for later.
  void leftForLater(bool more);
  double nowMs() const;
  // overdue tells, under the lock, whether the pass under way began more
  // than kPhoneWaitMs before `nowMs`.
  bool overdue(double nowMs) const;

  Service& service_;
  const std::unique_ptr<kit::CloudStore> store_;
  Naps& naps_;
  const std::string container_;
  CloudAnswer answers_;  // keeps its own reply cache; only the loop calls it

  // Touched only by the loop (its thread, or the test that drives pass).
  std::function<void()> eachPass_;  // set before start
  std::chrono::milliseconds backOff_ = kFirstBackOff;
  std::optional<Batch> carried_;
  int putFailures_ = 0;    // passes in a row the carried batch's first reply failed to be put
  std::string card_;       // the card's text as last put
  bool more_ = false;      // the last changes() left more for later
  bool saidLeft_ = false;  // the journal said so, and no drain has taken everything since

  mutable std::mutex mutex_;  // guards every member below but the putter
  std::condition_variable woken_;
  bool started_ = false;
  bool stopping_ = false;
  // stop() was called: the road is going, and what its last pass meets is
  // not journaled (a look that fails failed because the stop hurried it,
  // which says nothing of the folder; one that ends says "up" as it goes).
  bool ending_ = false;
  bool ready_ = false;
  bool connected_ = false;
  std::optional<double> passBegan_;  // when the pass under way began, by the service's clock
  std::string lastError_;
  std::string said_;                         // the state last journaled: "up", or "down:" and the error
  std::string watch_;                        // why writes to the folder are not heard, or empty
  bool saidOff_ = false;                     // the journal said the watch is off, and not on since
  std::map<std::string, double> seen_;       // record name to its expiry, ms since 1970
  std::map<std::string, double> answering_;  // replies put and not yet seen deleted, to their expiry
  std::int64_t lastSweep_ = 0;               // steady ms when the last sweep began
  bool poked_ = false;                       // a poke came while no nap waited
  bool doubted_ = false;                     // a write failed since the last that succeeded
  std::uint64_t wakes_ = 0;                  // counts wake-ups; a nap ends when it moves
  std::size_t napping_ = 0;                  // naps now waiting
  std::thread pump_;                         // the loop

  // The putter, with its own lock. Declared last: its thread calls back
  // into the members above, so it is stopped before they go.
  CloudLeaver leaver_;
};

}  // namespace vellacort::service
