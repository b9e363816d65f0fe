/*
 * Runs request-and-answer exchanges over records in a shared store, where answers turn up as
 * changes and not as return values. A call is sealed, put and then waited for in a loop that
 * drains the changes, looks for its filed reply and naps. Drains started by different callers fill
 * the same maps, so one caller's pass can serve another's wait; wakes_ is the count that tells
 * nappers something happened. The route operations shape a body and go through call, while notices
 * and nudges gather on the side until a reader takes them.
 */
#include "phone/CloudTransport.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>
#include <utility>

#include "kit/Base64.hpp"
#include "kit/Cloud.hpp"
#include "kit/CloudEnvelope.hpp"
#include "kit/CloudError.hpp"
#include "kit/CloudRecord.hpp"
#include "kit/CloudSeal.hpp"
#include "kit/CloudSubscription.hpp"
#include "kit/Fingerprint.hpp"
#include "kit/JsonReader.hpp"
#include "kit/JsonValues.hpp"
#include "kit/SecretText.hpp"
#include "phone/RequestError.hpp"
#include "phone/RouteBodies.hpp"
#include "phone/Uuid.hpp"
#include "platform/Cancellation.hpp"

namespace vellacort::phone {
namespace {

// kLongestNap keeps a nap's sleep a count the sleeper can hold.
constexpr double kLongestNap = 86400.0;

double sane(double seconds) { return std::isfinite(seconds) && seconds > 0 ? seconds : 0.0; }

// A missing record and a card that CloudCard::read turns down both end as nothing, so connect
// answers them with the same error.
std::optional<kit::CloudCard> readCard(kit::CloudStore& store, const std::string& pair,
                                       std::span<const std::uint8_t> spki,
                                       std::optional<std::span<const std::uint8_t>> pq) {
  const auto record = store.record(kit::Cloud::name(kit::Cloud::Kind::card, pair));
  if (!record) {
    return std::nullopt;
  }
  return kit::CloudCard::read(record->body, spki, pq);
}

// callID is "c" and 32 lower-case hex digits: a fresh UUID without its dashes.
std::string callID(crypto::RandomSource& random) {
  std::string uuid = Uuid::make(random);
  std::erase(uuid, '-');
  return "c" + uuid;
}

}  // namespace

std::unique_ptr<CloudTransport> CloudTransport::connect(kit::CloudStore& store, Paired paired,
                                                        crypto::XWingPrivateKey myKey, const platform::Clock& clock,
                                                        platform::Sleeper& sleeper, crypto::RandomSource& random) {
  std::string pair = kit::Fingerprint::of(paired.pinnedDaemonSPKI);
  store.ready(kit::CloudSubscription::phone());
  // pq is a view into paired, so the card has to be read before paired is moved into the new
  // transport below.
  std::optional<std::span<const std::uint8_t>> pq;
  if (paired.pinnedDaemonPQ) {
    pq = *paired.pinnedDaemonPQ;
  }
  auto card = readCard(store, pair, paired.pinnedDaemonSPKI, pq);
  if (!card) {
    throw RequestError::unreachable(kNoCard);
  }
  return std::make_unique<CloudTransport>(store, std::move(pair), std::move(paired), std::move(myKey), std::move(*card),
                                          clock, sleeper, random);
}

CloudTransport::CloudTransport(kit::CloudStore& store, std::string pair, Paired paired, crypto::XWingPrivateKey myKey,
                               kit::CloudCard card, const platform::Clock& clock, platform::Sleeper& sleeper,
                               crypto::RandomSource& random)
    : store_(store),
      pair_(std::move(pair)),
      paired_(std::move(paired)),
      myKey_(std::move(myKey)),
      clock_(clock),
      sleeper_(sleeper),
      random_(random),
      card_(std::move(card)) {}

// The sleep threads are detached and still use this object's mutex, counter and sleeper, so
// destruction blocks until the last of them has counted itself out.
CloudTransport::~CloudTransport() {
  std::unique_lock lock(mutex_);
  woken_.wait(lock, [this] { return sleeping_ == 0; });
}

kit::CloudCard CloudTransport::card() const {
  const std::lock_guard lock(mutex_);
  return card_;
}

double CloudTransport::replyTimeout() const {
  const std::lock_guard lock(mutex_);
  return replyTimeout_;
}

double CloudTransport::pollEvery() const {
  const std::lock_guard lock(mutex_);
  return pollEvery_;
}

// An absent value leaves that setting alone. Calls under way keep the reply timeout they copied,
// but a changed poll interval applies from their next nap. A reply timeout of 0 makes awaitReply
// give up at its first look at the clock, so the call goes straight on to withdraw.
void CloudTransport::configure(std::optional<double> replyTimeout, std::optional<double> pollEvery) {
  const std::lock_guard lock(mutex_);
  if (replyTimeout) {
    replyTimeout_ = sane(*replyTimeout);
  }
  if (pollEvery) {
    pollEvery_ = std::min(sane(*pollEvery), kLongestNap);
  }
}

std::optional<std::span<const std::uint8_t>> CloudTransport::pinnedPQ() const {
  if (paired_.pinnedDaemonPQ) {
    return std::span<const std::uint8_t>(*paired_.pinnedDaemonPQ);
  }
  return std::nullopt;
}

nlohmann::json CloudTransport::call(std::string_view method, std::string_view path, const nlohmann::json& body) {
  const std::string id = callID(random_);
  double timeout = 0;
  {
    // The id is registered before anything is put, because drainPass files a reply only when its
    // id is in outstanding_; a reply that came sooner would be passed over.
    const std::lock_guard lock(mutex_);
    outstanding_.insert(id);
    timeout = replyTimeout_;
  }
  const double now = clock_.now();
  const double nowMs = static_cast<double>(clock_.nowMillis());
  // With the default timeout of 20 seconds, answer_by is put_at plus 20000. Both are fixed here,
  // so a call sealed again later carries the same times and gains no longer wait.
  const nlohmann::json members = {{"device_id", paired_.deviceID},
                                  {"reply_to", kit::Base64::encode(myKey_.publicKey().raw())},
                                  {"method", method},
                                  {"path", path},
                                  {"body", body},
                                  {"put_at", nowMs},
                                  {"answer_by", nowMs + timeout * 1000}};
  // The device secret is handed over separately and is not put in members, so that ordinary JSON
  // value never holds a copy of it.
  const crypto::SecureBytes plaintext = kit::SecretText::object(members, "device_secret", paired_.deviceSecret.view());

  // Whatever ends the exchange, a reply that comes later is not filed.
  struct Outstanding {
    CloudTransport& transport;
    const std::string& id;
    ~Outstanding() {
      const std::lock_guard lock(transport.mutex_);
      transport.outstanding_.erase(id);
    }
  } const guard{*this, id};

  // put seals the call to `card` and puts it, under the one name the reply
  // answers to.
  const auto put = [&](const kit::CloudCard& card) {
    const kit::CloudEnvelope sealed =
        kit::CloudSeal::seal(plaintext.view(), card.key, kit::Cloud::toString(kit::Cloud::Kind::call), id);
    // The last time given lies six timeouts after now, 120000 ms with the default 20 seconds, and
    // so well past answer_by.
    store_.put(kit::CloudRecord(kit::Cloud::name(kit::Cloud::Kind::call, id), pair_, kit::Cloud::Side::mac,
                                kit::Cloud::Kind::call, sealed.json(), nowMs, nowMs + 6 * timeout * 1000));
  };
  put(freshCard());
  nlohmann::json reply;
  try {
    // The lambda asks for card() when it runs, so a second sealing uses the key a drain has just
    // taken, with the same plaintext and id as the first.
    reply = awaitReply(id, now + timeout, [&] { put(card()); });
  } catch (const RequestError& e) {
    // Only a wait that ran out leads to a withdrawal; other kinds of RequestError pass through as
    // they are.
    if (e.which() != RequestError::Case::unreachable) {
      throw;
    }
    try {
      reply = withdraw(id);  // the reply that came as the wait ended
    } catch (const RequestError&) {
      rereadCard();
      // This rethrows the error from withdraw, not the one from awaitReply, so the caller hears
      // what the withdrawal found.
      throw;
    }
  }
  const nlohmann::json* status = kit::JsonValues::member(reply, "status");
  const nlohmann::json* payload = kit::JsonValues::object(reply, "payload");
  // Success needs an integer status of 200, a payload object and a true "ok" together. A 200 whose
  // "ok" is missing or false is thrown as a refusal, just like any other status.
  if (status != nullptr && status->is_number_integer() && *status == 200 && payload != nullptr &&
      kit::JsonValues::flag(*payload, "ok") == true) {
    return *payload;
  }
  const std::string* error = payload != nullptr ? kit::JsonValues::text(*payload, "error") : nullptr;
  throw RequestError::daemon(error != nullptr ? *error : "the computer refused");
}

nlohmann::json CloudTransport::awaitReply(const std::string& id, double deadline, const std::function<void()>& reseal) {
  std::uint64_t sealedTo = 0;
  {
    const std::lock_guard lock(mutex_);
    sealedTo = cardsTaken_;
  }
  // The call is in the folder: a wait that ends with the folder failing
  // says the computer may have acted on it, never only why the folder failed.
  bool failing = false;
  while (true) {
    if (clock_.now() >= deadline) {
      throw RequestError::unreachable(failing ? kMayHaveActed : kTimedOut);
    }
    // Looked for before draining as well, since another caller's pass may already have filed this
    // reply.
    if (auto reply = collect(id)) {
      return std::move(*reply);
    }
    // The count is read before the drain, so anything another thread files between here and the
    // nap makes nap return at once. Read after the drain, it would already include that wake, and
    // the reply would wait out a whole nap.
    const std::uint64_t seen = wakes();
    try {
      // A CloudError only marks the folder as failing, and the loop goes on until the deadline; a
      // later drain that returns normally clears the mark. Other exceptions leave the loop.
      drain();
      failing = false;
    } catch (const kit::CloudError&) {
      failing = true;
    }
    if (auto reply = collect(id)) {
      return std::move(*reply);
    }
    std::uint64_t taken = 0;
    {
      const std::lock_guard lock(mutex_);
      taken = cardsTaken_;
    }
    if (taken != sealedTo) {
      sealedTo = taken;
      try {
        // Once the call is sealed again the loop starts over without a nap, so the deadline and
        // the filed replies are looked at straight away.
        reseal();
        continue;
      } catch (const kit::CloudError&) {
        failing = true;
      }
    }
    nap(pollEvery(), seen);
  }
}

nlohmann::json CloudTransport::withdraw(const std::string& id) {
  // Whether the computer's side is known: the call removed, its claim read
  // and the reply looked for, each without a failure.
  bool known = true;
  bool claimed = false;
  try {
    // The removal comes first, so that the claim read after it is judged for a call that can no
    // longer be picked up. In the other order a claim made between the two steps would be missed.
    store_.remove({kit::Cloud::name(kit::Cloud::Kind::call, id)});
    claimed = store_.record(kit::Cloud::name(kit::Cloud::Kind::claim, id)).has_value();
  } catch (const std::exception&) {
    known = false;
  }
  // Looked for after the claim: a computer that finished the call deleted
  // its claim only once the reply was in the zone.
  const std::string name = kit::Cloud::name(kit::Cloud::Kind::reply, id);
  try {
    // The name alone is not enough: pair, addressee and kind must match and open must succeed
    // before the record counts as the reply. Consuming it marks the name as taken, so a drain that
    // meets the record later does not handle it again.
    if (const auto record = store_.record(name); record && record->pair == pair_ &&
                                                 record->to == kit::Cloud::toString(kit::Cloud::Side::phone) &&
                                                 record->kind == kit::Cloud::toString(kit::Cloud::Kind::reply)) {
      if (auto payload = open(*record)) {
        consume(name);
        return std::move(*payload);
      }
    }
  } catch (const std::exception&) {
    known = false;
  }
  // A drain of another caller may have filed it before this look.
  if (auto reply = collect(id)) {
    return std::move(*reply);
  }
  // Both conditions are needed for kTimedOut. If the removal worked but a claim was found, known
  // and claimed are both true and kMayHaveActed is thrown; a failed store step leads there too,
  // whatever the claim.
  throw RequestError::unreachable(known && !claimed ? kTimedOut : kMayHaveActed);
}

kit::CloudCard CloudTransport::freshCard() {
  try {
    if (const auto record = store_.record(kit::Cloud::name(kit::Cloud::Kind::card, pair_))) {
      bool same = false;
      {
        const std::lock_guard lock(mutex_);
        // The texts are compared first, so an unchanged record costs one read of the store and no
        // second check of the card.
        same = record->body == cardBody_;
      }
      if (!same) {
        takeCard(record->body);
      }
    }
  } catch (const std::exception&) {
    // The store could not be read: the card held stays.
  }
  return card();
}

void CloudTransport::takeCard(const std::string& body) {
  auto fresh = kit::CloudCard::read(body, paired_.pinnedDaemonSPKI, pinnedPQ());
  const std::lock_guard lock(mutex_);
  // The text is remembered even when the card is turned down, so freshCard does not check the same
  // record again before each call. Only a different key counts as new: a rewritten card with the
  // key already held leaves cardsTaken_ alone and causes no second sealing.
  cardBody_ = body;
  if (fresh && fresh->key != card_.key) {
    card_ = std::move(*fresh);
    ++cardsTaken_;
    ++wakes_;  // a call napping is sealed again now
    woken_.notify_all();
  }
}

std::optional<nlohmann::json> CloudTransport::collect(const std::string& id) {
  const std::lock_guard lock(mutex_);
  const auto found = replies_.find(id);
  if (found == replies_.end()) {
    return std::nullopt;
  }
  nlohmann::json reply = std::move(found->second);
  replies_.erase(found);
  return reply;
}

void CloudTransport::rereadCard() {
  try {
    if (const auto record = store_.record(kit::Cloud::name(kit::Cloud::Kind::card, pair_))) {
      takeCard(record->body);
    }
  } catch (const std::exception&) {
    // The store could not be read: the old card stays until the next miss.
  }
}

void CloudTransport::drain() {
  {
    const std::lock_guard lock(mutex_);
    // Say A is in a pass when B drains: B sets drainQueued_ and returns at once, then A ends its
    // pass, clears the flag and makes one more. That pass picks up what came after A had read the
    // changes, and B learns of anything filed through wakes_.
    if (draining_) {
      drainQueued_ = true;
      return;
    }
    draining_ = true;
  }
  while (true) {
    try {
      // The mutex is free here, yet draining_ turns other drains away, so one thread at a time
      // reads the store's changes.
      drainPass(store_.changes());
    } catch (...) {
      // Both flags are cleared on failure. If draining_ stayed set, each later drain would only
      // queue itself and return without reading anything.
      const std::lock_guard lock(mutex_);
      draining_ = false;
      drainQueued_ = false;
      throw;
    }
    const std::lock_guard lock(mutex_);
    if (!drainQueued_) {
      draining_ = false;
      return;
    }
    drainQueued_ = false;
  }
}

// Handles one batch: changed records are opened and filed by kind, then the reported deletions are
// applied, and last the filed records are deleted from the store. What is not filed stays in the
// store, such as a reply whose call has ended, a notice whose ids disagree or a nudge that cannot
// be read.
void CloudTransport::drainPass(const kit::CloudChanges& changes) {
  std::vector<std::string> consumed;
  for (const kit::CloudRecord& record : changes.changed) {
    if (record.pair != pair_ || record.to != kit::Cloud::toString(kit::Cloud::Side::phone)) {
      continue;
    }
    if (record.name == kit::Cloud::name(kit::Cloud::Kind::card, pair_)) {
      // A new card: a call waiting is sealed again to it.
      takeCard(record.body);
      continue;
    }
    {
      const std::lock_guard lock(mutex_);
      // A record whose deletion failed can be reported again; its name is still in taken_, and
      // passing it over keeps a notice from being filed twice.
      if (std::find(taken_.begin(), taken_.end(), record.name) != taken_.end()) {
        continue;
      }
    }
    auto payload = open(record);
    if (!payload) {
      continue;
    }
    const auto kind = kit::Cloud::parseKind(record.kind);
    const std::lock_guard lock(mutex_);
    if (kind == kit::Cloud::Kind::reply) {
      // The id is what follows the first dash, so a name ending in "-c1f" with no earlier dash
      // gives "c1f".
      const std::string id = record.name.substr(record.name.find('-') + 1);
      if (outstanding_.contains(id)) {
        replies_.insert_or_assign(id, std::move(*payload));
        consumed.push_back(record.name);
      }
    } else if (kind == kit::Cloud::Kind::notify) {
      if (auto notice = noticed(*payload, record.name)) {
        notified_.insert_or_assign(std::move(notice->first), std::move(notice->second));
        consumed.push_back(record.name);
      }
    } else if (kind == kit::Cloud::Kind::nudge) {
      const nlohmann::json* value = kit::JsonValues::member(*payload, "nudge");
      const auto nudge = value != nullptr ? Nudge::from(*value) : std::nullopt;
      const auto id = kit::Cloud::id(record.name, kit::Cloud::Kind::nudge);
      // The id inside the sealed nudge must equal the one in the record's name, the same tie that
      // noticed requires for a request.
      if (nudge && id && *id == nudge->id) {
        nudges_.push_back(*nudge);
        consumed.push_back(record.name);
      }
    }
  }
  {
    const std::lock_guard lock(mutex_);
    for (const std::string& name : changes.deleted) {
      // Deletions made by this phone can be reported back as well. A name in swept_ is one of
      // those: it is crossed off and the notice stays. Without this test, filing a notice and
      // deleting its record would make a later pass drop the notice before anyone had read it.
      if (swept_.erase(name) > 0 || !name.starts_with("notify-")) {
        continue;
      }
      // The computer took the notice back (answered elsewhere or expired).
      std::erase_if(notified_, [&](const auto& entry) { return name.find(entry.first) != std::string::npos; });
    }
    // The names go into taken_ and swept_ before the store is asked to delete them, so the
    // deletions are already known as this phone's own when they are reported.
    takeNames(consumed);
    swept_.insert(consumed.begin(), consumed.end());
    if (!consumed.empty()) {
      // A caller whose own drain found this one running looks again now.
      ++wakes_;
      woken_.notify_all();
    }
    while (replies_.size() > kReplies) {
      replies_.erase(replies_.begin());
    }
  }
  if (!consumed.empty()) {
    try {
      store_.remove(consumed);
    } catch (const std::exception&) {
      // They stay in taken_, so a record reported again is not consumed twice.
    }
  }
}

void CloudTransport::takeNames(const std::vector<std::string>& names) {
  taken_.insert(taken_.end(), names.begin(), names.end());
  if (taken_.size() > kTaken) {
    // With 256 names held and 3 added, the 3 at the front go, so the names remembered longest are
    // forgotten first.
    taken_.erase(taken_.begin(), taken_.end() - static_cast<std::ptrdiff_t>(kTaken));
  }
}

std::optional<std::pair<std::string, nlohmann::json>> CloudTransport::noticed(const nlohmann::json& payload,
                                                                              const std::string& name) {
  const std::string* requestID = kit::JsonValues::text(payload, "request_id");
  const nlohmann::json* object = kit::JsonValues::object(payload, "payload");
  const auto id = kit::Cloud::requestID(name);
  // The request id comes twice, in the record's name and in the sealed payload. Both must agree,
  // because the signed object is filed and later looked up under that id.
  if (requestID == nullptr || object == nullptr || !id || *id != *requestID) {
    return std::nullopt;
  }
  return std::pair{*id, *object};
}

// A RequestError from the checks becomes nothing, so one bad object does not end a whole listing.
std::optional<VellacortRequest> CloudTransport::checked(const nlohmann::json& object) const {
  try {
    return VellacortRequest::fromDaemon(object, paired_.pinnedDaemonSPKI, pinnedPQ());
  } catch (const RequestError&) {
    return std::nullopt;
  }
}

OpenRequests CloudTransport::openRequests() {
  const PendingList list = PendingList::from(call("GET", "/v1/pending"), clock_.now());
  // Draining between the list and the loop brings in notices that have arrived by now, and each
  // one found saves its row a call.
  drain();
  OpenRequests open;
  std::set<std::string> listed;
  // Of 14 rows, the first 10 are looked at and the last 4 are not fetched. If one of those 4 has a
  // notice, the loop over the notices below still adds it, because its id is not in listed.
  for (std::size_t i = 0; i < list.rows.size() && i < kFetched; ++i) {
    const std::string& id = list.rows[i].id;
    std::optional<nlohmann::json> object;
    {
      // The object is copied and the mutex released before call is made, since call locks the same
      // mutex itself.
      const std::lock_guard lock(mutex_);
      if (const auto found = notified_.find(id); found != notified_.end()) {
        object = found->second;
      }
    }
    if (!object) {
      try {
        object = call("GET", "/v1/request/" + id);
      } catch (const std::exception&) {
        continue;  // this row is left out; the others still come
      }
    }
    if (auto request = checked(*object)) {
      open.rows.push_back(std::move(*request));
      listed.insert(id);
    }
  }
  std::map<std::string, nlohmann::json> notified;
  std::vector<Nudge> nudges;
  {
    const std::lock_guard lock(mutex_);
    // The swap empties both collections in one step, so whatever is filed from now on waits for
    // the next reader. Notices already used for a listed row are taken out too, and listed keeps
    // them from appearing twice.
    notified.swap(notified_);
    nudges.swap(nudges_);
  }
  for (const auto& [id, object] : notified) {
    if (listed.contains(id)) {
      continue;
    }
    if (auto request = checked(object)) {
      open.rows.push_back(std::move(*request));
    }
  }
  open.nudge = list.nudge ? list.nudge : (nudges.empty() ? std::nullopt : std::optional(nudges.front()));
  open.allowances = list.allowances;
  return open;
}

std::optional<OpenRequests> CloudTransport::quickRequests() {
  drain();
  std::map<std::string, nlohmann::json> notified;
  std::vector<Nudge> nudges;
  {
    const std::lock_guard lock(mutex_);
    notified.swap(notified_);
    nudges.swap(nudges_);
  }
  // Emptiness is judged before the checks: when notices came but none passes, the result is an
  // OpenRequests without rows and not nothing.
  if (notified.empty() && nudges.empty()) {
    return std::nullopt;
  }
  OpenRequests open;
  for (const auto& entry : notified) {
    if (auto request = checked(entry.second)) {
      open.rows.push_back(std::move(*request));
    }
  }
  if (!nudges.empty()) {
    open.nudge = nudges.front();
  }
  return open;
}

std::optional<VellacortRequest> CloudTransport::notifiedRequest(const std::string& name) {
  const auto record = store_.record(name);
  if (!record || record->pair != pair_ || record->kind != kit::Cloud::toString(kit::Cloud::Kind::notify)) {
    return std::nullopt;
  }
  {
    const std::lock_guard lock(mutex_);
    // A notice that a drain has already filed is in taken_, even while its record lingers in the
    // store, so it is not given out a second time here.
    if (std::find(taken_.begin(), taken_.end(), name) != taken_.end()) {
      return std::nullopt;
    }
  }
  const auto payload = open(*record);
  const auto notice = payload ? noticed(*payload, name) : std::nullopt;
  if (!notice) {
    return std::nullopt;
  }
  // Consumed before the checks, so a notice that then fails them is remembered as taken too.
  consume(name);
  return checked(notice->second);
}

void CloudTransport::consume(const std::string& name) {
  {
    const std::lock_guard lock(mutex_);
    takeNames({name});
    swept_.insert(name);
  }
  try {
    store_.remove({name});
  } catch (const std::exception&) {
    // Remembered as taken: a drain that meets it again passes it over.
  }
}

bool CloudTransport::anythingNew() {
  try {
    drain();
  } catch (const std::exception&) {
    // What was kept before still counts.
  }
  const std::lock_guard lock(mutex_);
  // Entries are counted unchecked, so true can be followed by a listing that has no rows.
  return !notified_.empty() || !nudges_.empty();
}

std::optional<VellacortRequest> CloudTransport::nextRequest(double seconds) {
  // A time of 0 or less gives nothing without draining, as the loop's condition is false from the
  // start. An error from drain goes up from here, whereas awaitReply rides out a CloudError.
  const double deadline = clock_.now() + sane(seconds);
  while (clock_.now() < deadline) {
    const std::uint64_t seen = wakes();
    drain();
    std::optional<nlohmann::json> object;
    {
      const std::lock_guard lock(mutex_);
      if (!notified_.empty()) {
        // The map is ordered by request id, so the lowest id is given first, not the earliest
        // arrival.
        object = std::move(notified_.begin()->second);
        notified_.erase(notified_.begin());
      }
    }
    if (object) {
      return checked(*object);
    }
    nap(pollEvery(), seen);
  }
  return std::nullopt;
}

std::optional<nlohmann::json> CloudTransport::open(const kit::CloudRecord& record) const {
  if (!kit::Cloud::parseKind(record.kind)) {
    return std::nullopt;
  }
  try {
    const kit::CloudEnvelope envelope = kit::CloudEnvelope::fromJson(record.body);
    // The envelope's own kind and id must rebuild the record's name, so a sealed box copied under
    // another name or kind is turned down before it is opened.
    if (envelope.kind != record.kind ||
        kit::Cloud::name(*kit::Cloud::parseKind(record.kind), envelope.id) != record.name) {
      return std::nullopt;
    }
    const crypto::SecureBytes opened = kit::CloudSeal::open(envelope, myKey_);
    nlohmann::json payload =
        kit::JsonReader::read(std::string_view(reinterpret_cast<const char*>(opened.data()), opened.size()));
    // The callers look up members in the payload, so valid JSON that is not an object, such as a
    // list, is turned down here.
    if (!payload.is_object()) {
      return std::nullopt;
    }
    return payload;
  } catch (const std::exception&) {
    // Wrong key, forged box, bad padding, not JSON: not for this phone.
    return std::nullopt;
  }
}

std::uint64_t CloudTransport::wakes() const {
  const std::lock_guard lock(mutex_);
  return wakes_;
}

void CloudTransport::nap(double seconds, std::uint64_t seen) {
  // A poll interval of 1.0 becomes 1000 ms; 0 becomes a sleep of no length that still goes through
  // the thread below.
  const auto duration = std::chrono::milliseconds(std::llround(std::min(sane(seconds), kLongestNap) * 1000.0));
  std::unique_lock lock(mutex_);
  // Tested under the mutex that guards each increase of wakes_, and the wait below gives that
  // mutex up only as it begins, so no wake can slip in between.
  if (wakes_ != seen) {
    return;
  }
  // A nap ended early gives up its sleep, so that sleep neither lingers as
  // a thread nor wakes a later nap when it ends: a watch that pokes often
  // would otherwise leave a sleeper behind at each poke, and their ends
  // make the looks at the folder ever more frequent.
  const auto cancellation = std::make_shared<platform::Cancellation>();
  // Counted before the thread starts, so the destructor cannot find zero while a sleep is about to
  // begin. If the thread cannot be started, the count is taken back.
  ++sleeping_;
  try {
    std::thread([this, duration, cancellation] {
      const bool slept = sleeper_.sleepUnless(duration, *cancellation);
      const std::lock_guard ended(mutex_);
      --sleeping_;
      // Only a sleep that ran its full time counts as a wake. The notification is sent either way,
      // because the destructor waits on the same condition for sleeping_ to reach 0.
      if (slept) {
        ++wakes_;
      }
      woken_.notify_all();
    }).detach();
  } catch (...) {
    --sleeping_;
    throw;
  }
  woken_.wait(lock, [&] { return wakes_ != seen; });
  // The mutex is released before the cancel, as the sleep thread needs it to count itself out.
  lock.unlock();
  cancellation->cancel();
}

void CloudTransport::wake() {
  const std::lock_guard lock(mutex_);
  ++wakes_;
  woken_.notify_all();
}

void CloudTransport::poke() {
  // The wake comes before the drain, so naps end even when this drain fails or finds another one
  // running.
  wake();
  try {
    drain();
  } catch (const std::exception&) {
    // A push only hurries the next look; the waiting callers drain again.
  }
}

// The route's answer is dropped, but a refusal or a timeout still goes up as call's exception.
void CloudTransport::nudgeSeen(std::string_view id) { call("POST", "/v1/nudge/seen", nlohmann::json{{"id", id}}); }

std::vector<std::string> CloudTransport::addresses() {
  return RouteBodies::texts(call("GET", "/v1/health"), "addresses");
}

VellacortRequest CloudTransport::request(std::string_view requestID) {
  const nlohmann::json payload = call("GET", "/v1/request/" + std::string(requestID));
  // A request that fails its checks goes up as an exception here, where checked would turn it into
  // nothing.
  return VellacortRequest::fromDaemon(payload, paired_.pinnedDaemonSPKI, pinnedPQ());
}

void CloudTransport::approve(const VellacortRequest& request, std::span<const std::uint8_t> signature,
                             std::optional<std::span<const std::uint8_t>> pqSignature,
                             const CredentialOffer* credential, std::optional<double> drawnAt, DrawnFrom drawnFrom) {
  // The stamps read the clock while the body is built, so the time spent waiting for the reply is
  // not part of "posted_at".
  nlohmann::json body = RouteBodies::approval(request, paired_.deviceID, signature, pqSignature,
                                              AnswerStamps::of(drawnAt, drawnFrom, clock_));
  if (credential != nullptr) {
    const crypto::SecureBytes offer = credential->asJSON();
    // The offer is sealed by itself before it enters the body, so the body holds no plain
    // credential even before call seals the whole.
    body[CredentialOffer::field] =
        kit::CloudSeal::seal(offer.view(), card().key, "cred", request.requestID).asDictionary();
  }
  call("POST", "/v1/approve", body);
}

void CloudTransport::endAllowance(std::string_view requestID) {
  call("POST", "/v1/allowance/end", nlohmann::json{{"request_id", requestID}});
}

void CloudTransport::deny(std::string_view requestID, std::optional<double> drawnAt, DrawnFrom drawnFrom) {
  call("POST", "/v1/deny", RouteBodies::denial(requestID, AnswerStamps::of(drawnAt, drawnFrom, clock_)));
}

std::vector<std::string> CloudTransport::announce(const std::vector<SecretAnnouncement>& secrets, std::int64_t seq) {
  return RouteBodies::texts(call("POST", "/v1/secrets", RouteBodies::announcement(secrets, seq)), "added");
}

}  // namespace vellacort::phone
