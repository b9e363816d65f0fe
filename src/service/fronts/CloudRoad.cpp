// Implementation details: the loop's waits are counted, not queued. Every
// wake-up moves `wakes_`; a nap remembers the count it began with and ends
// when it moves. A poke that finds no nap waiting is kept in `poked_` and
// spent by the next nap; any other wake-up that finds none is simply lost,
// since the loop is about to look at the cloud anyway.
#include "service/fronts/CloudRoad.hpp"

#include <algorithm>
#include <exception>
#include <set>
#include <utility>

#include "kit/CKCloudStore.hpp"
#include "kit/CloudError.hpp"
#include "kit/CloudSubscription.hpp"
#include "kit/Graphemes.hpp"
#include "platform/CloudDatabase.hpp"
#include "platform/ThreadName.hpp"
#include "service/core/Service.hpp"
#include "service/fronts/CloudFailure.hpp"
#include "service/road/CloudCall.hpp"
#include "service/road/LeftRecords.hpp"

namespace vellacort::service {

namespace {

using CloudFailure::rejectedForGood;
using CloudFailure::textOf;

constexpr std::size_t kNameShown = 80;  // characters of a dropped reply's name in the journal

class SteadyNaps final : public CloudRoad::Naps {
 public:
  void nap(std::unique_lock<std::mutex>& lock, std::condition_variable& woken, std::chrono::milliseconds length,
           const std::function<bool()>& ended) override {
    woken.wait_for(lock, length, ended);
  }
};

std::string containerOf(const kit::CloudStore* store) {
  if (const auto* database = dynamic_cast<const kit::CKCloudStore*>(store)) {
    return database->identifier();
  }
  return "memory";
}

}  // namespace

CloudRoad::Naps::~Naps() = default;

CloudRoad::Naps& CloudRoad::Naps::system() {
  static SteadyNaps naps;
  return naps;
}

CloudRoad::CloudRoad(Service& service, OpenedCalls& opened, std::unique_ptr<kit::CloudStore> store, Naps& naps)
    : service_(service),
      store_(std::move(store)),
      naps_(naps),
      container_(containerOf(store_.get())),
      answers_(service, opened),
      lastSweep_(service.clock().steadyMillis()),
      leaver_(
          service, *store_,
          [this](const kit::CloudRecord& record) {
            const std::lock_guard seen(mutex_);
            seen_[record.name] = record.expires;  // so the sweep removes it once it has expired
          },
          [this] {
            {
              const std::lock_guard lock(mutex_);
              doubted_ = true;
            }
            wake();  // the loop writes its card to learn whether the folder takes writes at all
          }) {}

CloudRoad::~CloudRoad() { stop(); }

void CloudRoad::start() {
  const std::lock_guard lock(mutex_);
  if (started_ || stopping_) {
    return;
  }
  started_ = true;
  pump_ = std::thread([this] { run(); });
  platform::ThreadName::set(pump_, "vellacort.cloud");
}

void CloudRoad::beginStop() {
  const std::lock_guard lock(mutex_);
  ending_ = true;
}

void CloudRoad::stop() {
  std::thread pump;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    ending_ = true;
    pump = std::move(pump_);
  }
  // A call held by a folder that does not answer gives up soon, so the
  // stop never waits on a thread held in the folder.
  store_->hurry();
  wake();
  if (pump.joinable()) {
    pump.join();
  }
  leaver_.stop();
  const std::lock_guard lock(mutex_);
  connected_ = false;
}

void CloudRoad::refuse(std::string_view why) {
  {
    const std::lock_guard lock(mutex_);
    if (stopping_) {
      return;
    }
    stopping_ = true;
  }
  down(why);
}

void CloudRoad::poke() {
  {
    const std::lock_guard lock(mutex_);
    poked_ = true;
  }
  wake();
}

void CloudRoad::devicesChanged() { wake(); }

void CloudRoad::lookAgain() { wake(); }

void CloudRoad::hearing(bool heard, bool there, std::string_view why) {
  std::optional<nlohmann::json> said;
  bool changed = false;
  {
    const std::lock_guard lock(mutex_);
    const std::string watch = heard ? std::string() : kNotHeard + kit::Graphemes::clip(why, kErrorShown);
    changed = watch != watch_;
    watch_ = watch;
    if (!heard && there && !saidOff_) {
      saidOff_ = true;
      said = nlohmann::json{{"watch", "off"}, {"why", kit::Graphemes::clip(why, kWhyShown)}};
    } else if (heard && saidOff_) {
      saidOff_ = false;
      said = nlohmann::json{{"watch", "on"}};
    }
  }
  if (said) {
    service_.record("cloud", *said);
  }
  if (changed) {
    wake();  // the folder gone shows at once, not at the end of a long nap
  }
}

void CloudRoad::wake() {
  {
    const std::lock_guard lock(mutex_);
    ++wakes_;
    if (napping_ > 0) {
      poked_ = false;  // the poke ends the nap under way, not the next one too
    }
  }
  woken_.notify_all();
}

bool CloudRoad::overdue(double now) const { return passBegan_ && now - *passBegan_ > kPhoneWaitMs; }

bool CloudRoad::isConnected() const {
  const double now = nowMs();
  const std::lock_guard lock(mutex_);
  return connected_ && !overdue(now);
}

nlohmann::json CloudRoad::state() const {
  const double now = nowMs();
  const std::lock_guard lock(mutex_);
  const bool late = connected_ && overdue(now);
  return {{"enabled", true},
          {"connected", connected_ && !late},
          {"container", container_},
          {"error", late ? std::string(kTooSlow) : lastError_},
          {"watch", watch_}};
}

void CloudRoad::run() {
  try {
    while (const auto length = pass()) {
      nap(*length);
    }
  } catch (...) {
    // pass and nap catch what they meet; nothing leaves the thread.
  }
  const std::lock_guard lock(mutex_);
  connected_ = false;
}

void CloudRoad::onEachPass(std::function<void()> hook) { eachPass_ = std::move(hook); }

std::optional<std::chrono::milliseconds> CloudRoad::pass() {
  bool ready = false;
  const double began = nowMs();
  {
    const std::lock_guard lock(mutex_);
    if (stopping_) {
      return std::nullopt;
    }
    ready = ready_;
    passBegan_ = began;
  }
  // Whatever ends the pass, it is no longer under way.
  struct Ended {
    CloudRoad& road;
    ~Ended() {
      const std::lock_guard lock(road.mutex_);
      road.passBegan_.reset();
    }
  } const ended{*this};
  if (eachPass_) {
    try {
      eachPass_();
    } catch (...) {
      // The hook's failure is its own; the pass goes on.
    }
  }
  // The store's calls of this pass spare the looks at the folder's own
  // files an earlier call of it made; the next pass looks afresh.
  const auto storePass = store_->beginPass();
  if (!ready) {
    try {
      store_->ready(kit::CloudSubscription::mac());
    } catch (const kit::CloudError& e) {
      if (e.which() == kit::CloudError::Case::absent) {
        // A drive not mounted or a folder moved away: nothing is made in
        // its place, and the road is back within a short nap of its return.
        down(e.what());
        return kShortNap;
      }
      return backOff(e.what());
    } catch (...) {
      return backOff(textOf(std::current_exception()));
    }
    try {
      store_->ready(kit::CloudSubscription::phone());
    } catch (...) {
      // The phones then hear of new records only when they look; the computer's
      // own road still serves.
      service_.record("cloud", {{"phone-subscriptions", "refused"},
                                {"why", kit::Graphemes::clip(textOf(std::current_exception()), kWhyShown)}});
    }
    try {
      publishCard();
    } catch (...) {
      return backOff(textOf(std::current_exception()));
    }
    {
      const std::lock_guard lock(mutex_);
      ready_ = true;
    }
  }

  // An unmade zone is mended by getting ready again, so the road does that
  // after its back-off rather than its nap. The back-off starts again only
  // after a drain that did not meet one, so a zone that keeps going away
  // is not readied more often than a failing ready() would be.
  std::optional<std::chrono::milliseconds> soon;
  try {
    if (ready) {
      ensureCard();  // just published otherwise
    }
    drain();
    if (nowMs() - began > kPhoneWaitMs) {
      down(kTooSlow);  // a call may have waited past its phone meanwhile
    } else {
      up();
    }
  } catch (const kit::CloudError& e) {
    if (e.which() == kit::CloudError::Case::unmade) {
      soon = backOff(e.what());
    } else if (e.which() == kit::CloudError::Case::absent) {
      down(e.what());
      soon = kShortNap;
    } else {
      down(e.what());
    }
    if (e.isUnavailable()) {
      const std::lock_guard lock(mutex_);
      ready_ = false;  // the next pass makes the subscriptions and publishes the card again
    }
  } catch (const platform::CloudDatabaseError& e) {
    down(e.what());
    if (platform::unreachable(e.code())) {
      // A look or write the folder did not answer, or found it gone: looked
      // for again as a folder not there is.
      soon = kShortNap;
      const std::lock_guard lock(mutex_);
      ready_ = false;
    }
  } catch (...) {
    down(textOf(std::current_exception()));
  }
  if (!soon) {
    backOff_ = kFirstBackOff;
  }
  sweepIfDue();
  const auto length = chooseNap();
  return soon ? std::min(*soon, length) : length;
}

std::chrono::milliseconds CloudRoad::backOff(std::string_view why) {
  down(why);
  const auto length = backOff_;
  backOff_ = std::min(backOff_ * 2, kLongestBackOff);
  return length;
}

void CloudRoad::leftForLater(bool more) {
  if (more && !saidLeft_) {
    service_.record("cloud", {{"changes", "left-for-later"}});
  }
  saidLeft_ = more;
  more_ = more;
}

std::chrono::milliseconds CloudRoad::chooseNap() {
  if (more_) {
    return kNoNap;  // the rest of the changes, at once: a call may wait among them
  }
  if (!service_.pendingRequests().empty()) {
    return kShortNap;
  }
  const double now = nowMs();
  const std::lock_guard lock(mutex_);
  // A reply past its expiry has no phone waiting for it; the sweep removes it.
  std::erase_if(answering_, [&](const auto& reply) { return reply.second < now; });
  return answering_.empty() && !carried_ ? kLongNap : kShortNap;
}

void CloudRoad::nap(std::chrono::milliseconds length) {
  std::unique_lock lock(mutex_);
  if (stopping_) {
    return;
  }
  if (poked_) {
    poked_ = false;
    return;
  }
  const std::uint64_t began = wakes_;
  ++napping_;
  try {
    naps_.nap(lock, woken_, length, [&] { return wakes_ != began || stopping_; });
  } catch (...) {
    --napping_;
    throw;
  }
  --napping_;
}

void CloudRoad::up() {
  bool changed = false;
  {
    const std::lock_guard lock(mutex_);
    if (ending_) {
      return;
    }
    connected_ = true;
    lastError_.clear();
    changed = said_ != "up";
    said_ = "up";
  }
  if (changed) {
    service_.record("cloud", {{"state", "up"}});
  }
}

void CloudRoad::down(std::string_view why) {
  const std::string error = kit::Graphemes::clip(why, kErrorShown);
  bool changed = false;
  {
    const std::lock_guard lock(mutex_);
    connected_ = false;
    if (ending_) {
      return;
    }
    lastError_ = error;
    const std::string said = "down:" + error;
    changed = said_ != said;
    said_ = said;
  }
  if (changed) {
    service_.record("cloud", {{"state", "down"}, {"why", error}});
  }
}

void CloudRoad::drain() {
  const std::string pair = service_.fingerprint();
  Batch batch;
  if (carried_) {
    // What a failed pass left is done before the store is asked for more,
    // so the carried work never grows past one batch.
    batch = std::move(*carried_);
    carried_.reset();
  } else {
    kit::CloudChanges changes = store_->changes();
    batch.changed = std::move(changes.changed);
    batch.deleted = std::move(changes.deleted);
    leftForLater(changes.more);
  }

  // The replies of this computer the batch shows in the zone, and those it shows gone.
  const std::string replyKind(kit::Cloud::toString(kit::Cloud::Kind::reply));
  std::set<std::string> replied;
  for (const kit::CloudRecord& record : batch.changed) {
    if (record.pair == pair && record.kind == replyKind) {
      replied.insert(record.name);
    }
  }
  const std::set<std::string> gone(batch.deleted.begin(), batch.deleted.end());

  for (std::size_t i = 0; i < batch.changed.size(); ++i) {
    const kit::CloudRecord& record = batch.changed[i];
    if (record.pair != pair) {
      continue;
    }
    if (record.kind != kit::Cloud::toString(kit::Cloud::Kind::card)) {
      const std::lock_guard lock(mutex_);
      seen_[record.name] = record.expires;
    }
    if (record.to != kit::Cloud::toString(kit::Cloud::Side::mac) ||
        record.kind != kit::Cloud::toString(kit::Cloud::Kind::call)) {
      continue;
    }
    // A call whose reply is in the zone was answered already (perhaps by
    // a run before this one, whose key alone opens it): its phone finds the
    // reply there.
    if (!replyInZone(record.name, replied, gone)) {
      std::optional<CloudAnswer::Taken> taken;
      std::optional<kit::CloudRecord> reply;
      try {
        reply = answers_.answer(record, [&](const std::string& callID) {
          taken = claim(record, callID);
          return *taken;
        });
      } catch (...) {
        carryFrom(batch, i);
        throw;
      }
      bool put = false;
      if (reply && putReply(*reply, batch, i)) {
        put = true;
        const std::lock_guard lock(mutex_);
        seen_[reply->name] = reply->expires;
        answering_[reply->name] = reply->expires;
      }
      // Answered, refused or dropped, a call is deleted, so none lingers in
      // the zone. Its claim goes with it, unless the call was carried out
      // and its reply not put; a reply put only when met again (cached)
      // takes the claim of an earlier pass with it. A call answered or
      // claimed is named "call-" and its id, as its envelope binds it.
      batch.answered.push_back(record.name);
      if (put || taken == CloudAnswer::Taken::withdrawn) {
        batch.answered.push_back(kit::Cloud::name(
            kit::Cloud::Kind::claim, record.name.substr(kit::Cloud::toString(kit::Cloud::Kind::call).size() + 1)));
      }
      continue;
    }
    batch.answered.push_back(record.name);
  }

  {
    const std::lock_guard lock(mutex_);
    for (const std::string& name : batch.deleted) {
      seen_.erase(name);
      answering_.erase(name);  // a reply collected by its phone or swept
    }
  }

  if (batch.answered.empty()) {
    return;
  }
  try {
    store_->remove(batch.answered);
  } catch (...) {
    carried_ = Batch{{}, {}, std::move(batch.answered)};
    throw;
  }
  wrote();
  const std::lock_guard lock(mutex_);
  for (const std::string& name : batch.answered) {
    seen_.erase(name);
  }
}

bool CloudRoad::replyInZone(const std::string& callName, const std::set<std::string>& replied,
                            const std::set<std::string>& gone) {
  const std::string_view prefix = "call-";
  if (!callName.starts_with(prefix)) {
    return false;
  }
  const std::string name = kit::Cloud::name(kit::Cloud::Kind::reply, callName.substr(prefix.size()));
  if (gone.count(name) != 0) {
    return false;  // collected, or deleted and written again: answering again is safe
  }
  if (replied.count(name) != 0) {
    return true;
  }
  const std::lock_guard lock(mutex_);
  return seen_.count(name) != 0;
}

bool CloudRoad::putReply(const kit::CloudRecord& reply, Batch& batch, std::size_t at) {
  try {
    return putOrDrop(reply, reply.name);
  } catch (...) {
    // The call's reply is cached, so answering it again dispatches nothing twice.
    carryFrom(batch, at);
    throw;
  }
}

bool CloudRoad::putOrDrop(const kit::CloudRecord& record, const std::string& reply) {
  try {
    store_->put(record);
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    if (rejectedForGood(failure) || ++putFailures_ >= kPutTries) {
      putFailures_ = 0;
      dropReply(reply, textOf(failure));
      return false;
    }
    throw;
  }
  putFailures_ = 0;
  wrote();
  return true;
}

void CloudRoad::carryFrom(Batch& batch, std::size_t at) {
  // The store's change position has moved past this batch: the rest of it,
  // the call `at` included, is done before the store is asked for more.
  Batch rest;
  rest.changed.assign(batch.changed.begin() + static_cast<std::ptrdiff_t>(at), batch.changed.end());
  rest.deleted = std::move(batch.deleted);
  rest.answered = std::move(batch.answered);
  carried_ = std::move(rest);
}

CloudAnswer::Taken CloudRoad::claim(const kit::CloudRecord& call, const std::string& callID) {
  const kit::CloudRecord claim = CloudCall::claim(call, callID, static_cast<double>(service_.clock().nowMillis()));
  if (!putOrDrop(claim, kit::Cloud::name(kit::Cloud::Kind::reply, callID))) {
    return CloudAnswer::Taken::dropped;
  }
  {
    const std::lock_guard lock(mutex_);
    seen_[claim.name] = claim.expires;  // swept when it expires, if nothing deletes it before
  }
  // Read after the claim is in the zone: a call withdrawn before this read
  // is not carried out, and a phone that withdraws it after finds the
  // claim when it looks.
  return store_->record(call.name) ? CloudAnswer::Taken::claimed : CloudAnswer::Taken::withdrawn;
}

void CloudRoad::dropReply(const std::string& name, std::string_view why) {
  service_.record("cloud", {{"reply", kit::Graphemes::clip(name, kNameShown)},
                            {"dropped", kit::Graphemes::clip(why, kErrorShown)}});
}

void CloudRoad::sweepIfDue() {
  std::vector<std::string> expired;
  {
    const std::lock_guard lock(mutex_);
    const std::int64_t now = service_.clock().steadyMillis();
    if (now - lastSweep_ <= kSweepEveryMs) {
      return;
    }
    lastSweep_ = now;
    const double nowMs = static_cast<double>(service_.clock().nowMillis());
    for (const auto& [name, expires] : seen_) {
      if (expires < nowMs) {
        expired.push_back(name);
      }
    }
  }
  if (expired.empty()) {
    return;
  }
  try {
    store_->remove(expired);
    wrote();
  } catch (...) {
    // Forgotten anyway: a record the sweep could not delete is not worth a
    // failed pass, and the cloud drops it in time. The next pass writes its
    // card, to learn whether the folder takes writes at all.
    const std::lock_guard lock(mutex_);
    doubted_ = true;
  }
  const std::lock_guard lock(mutex_);
  for (const std::string& name : expired) {
    seen_.erase(name);
    answering_.erase(name);  // an expired reply is no longer waited for
  }
}

double CloudRoad::nowMs() const { return static_cast<double>(service_.clock().nowMillis()); }

void CloudRoad::publishCard(std::string_view why) {
  const std::string card = service_.cloudCard();
  putCard(card);
  card_ = card;
  nlohmann::json fields = {{"card", "published"}, {"pair", service_.fingerprint()}};
  if (!why.empty()) {
    fields["why"] = why;
  }
  service_.record("cloud", fields);
}

void CloudRoad::putCard(const std::string& text) {
  store_->put(LeftRecords::card(service_.fingerprint(), text, nowMs()));
  wrote();
}

void CloudRoad::wrote() {
  const std::lock_guard lock(mutex_);
  doubted_ = false;
}

void CloudRoad::ensureCard() {
  std::optional<kit::CloudRecord> found;
  try {
    found = store_->record(kit::Cloud::name(kit::Cloud::Kind::card, service_.fingerprint()));
  } catch (const platform::CloudDatabaseError& e) {
    // The zone set aside by a repair, or not made again yet by the writer
    // that set it aside: getting ready makes it, as after a failed drain.
    if (e.code() == platform::CloudDatabaseCode::zoneNotFound) {
      throw kit::CloudError::unmade(e.what());
    }
    if (platform::unreachable(e.code())) {
      // The folder is not there, or does not answer: got ready again once it does.
      throw kit::CloudError::absent(e.what());
    }
    throw;
  }
  // A folder that takes no writes is told by a look at every pass: an idle
  // write would wake the folder's watchers (this service's among them).
  store_->mayWrite();
  bool doubted = false;
  {
    const std::lock_guard lock(mutex_);
    doubted = doubted_;  // until a write succeeds
  }
  // A phone reads the card's text alone, by its name.
  if (!found) {
    publishCard(kCardGone);
  } else if (found->body != card_) {
    publishCard(kCardReplaced);
  } else if (doubted || found->expires - nowMs() <= LeftRecords::kCardLifeMs - kRenewEveryMs) {
    putCard(card_);
  }
}

void CloudRoad::notify(const StoredRequest& request) {
  // The phone will answer it soon: the long nap under way ends (or the
  // next one, when the loop is busy), and the naps are short while it waits.
  poke();
  nlohmann::json payload;
  try {
    payload = service_.requestPayload(request);
  } catch (const std::exception&) {
    return;  // the phones still find it in their pending list
  }
  leave(LeftRecords::notice(request.id, payload), kit::Cloud::Kind::notify, request.id,
        static_cast<double>(request.expiresAt) * 1000.0);
}

void CloudRoad::nudge(const Nudge& nudge) {
  leave(LeftRecords::nudge(nudge.asDictionary()), kit::Cloud::Kind::nudge, nudge.id,
        static_cast<double>(nudge.expiresAt) * 1000.0);
}

void CloudRoad::leave(const nlohmann::json& fields, kit::Cloud::Kind kind, const std::string& id, double expiresMs) {
  {
    const std::lock_guard lock(mutex_);
    if (stopping_) {
      return;
    }
  }
  auto records =
      LeftRecords::sealed(fields, kind, id, service_.fingerprint(), service_.devices().all(), nowMs(), expiresMs);
  if (!records) {
    return;
  }
  const std::string word(kit::Cloud::toString(kind));
  if (records->empty()) {
    service_.record("cloud", {{word, id}, {"phones", "none-with-a-cloud-key"}});
    return;
  }
  leaver_.leave(word, id, std::move(*records));
}

void CloudRoad::settle() { leaver_.settle(); }

}  // namespace vellacort::service
