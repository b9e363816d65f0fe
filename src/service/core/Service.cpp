#include "service/core/Service.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "BuildNumber.hpp"
#include "crypto/SecureBytes.hpp"
#include "crypto/Sha.hpp"
#include "kit/Base64.hpp"
#include "kit/Canonical.hpp"
#include "kit/Fingerprint.hpp"
#include "kit/JsonValues.hpp"
#include "kit/SaturatingSum.hpp"
#include "kit/SignIn.hpp"
#include "kit/Text.hpp"
#include "platform/Decimal.hpp"
#include "service/base/Damaged.hpp"
#include "service/base/Ids.hpp"
#include "service/base/ServiceError.hpp"
#include "service/base/Unanswered.hpp"
#include "service/broker/AnnouncedSecret.hpp"
#include "service/core/Summary.hpp"
#include "service/road/LocalAddress.hpp"

namespace vellacort::service {

namespace {

const Home& ensured(const Home& home) { return home.ensure(); }

std::unique_ptr<Identity> loadIdentity(const Home& home, const Config& config, Journal& journal,
                                       const platform::Clock& clock) {
  auto identity = std::make_unique<Identity>(home, journal, clock);
  identity->setDaemonID(config.daemonID);
  identity->ensure();
  return identity;
}

// The most secrets one announcement may list: a bound on what a phone can
// make the computer store and show.
constexpr std::size_t kMaxSecrets = 128;
// kMaxSite bounds a sign-in address; no usable address comes near it.
constexpr std::size_t kMaxSite = 2048;
// kWithdrawn is why an allowance ends when the approval that opened it
// could not be completed.
constexpr const char* kWithdrawn = "withdrawn";

// kForgotten and kRecovered are why a phone's grants end as it leaves this
// computer: forgotten, or its record taken over with a recovery code.
constexpr const char* kForgotten = "forgotten";
constexpr const char* kRecovered = "recovered";

// leftSentence is what the agent whose approval was withdrawn as its phone
// left is told, so it asks again rather than retrying what is gone.
std::string leftSentence(std::string_view why) {
  return why == kRecovered ? "the phone that approved that request was replaced with a recovery code \u2014 ask again"
                           : "the phone that approved that request was forgotten here \u2014 ask again";
}

// clientOf is the request's "client" text field, "-" when it has none.
std::string clientOf(const Fields& fields) { return fields.text("client").value_or("-"); }

// kRecoveryRefused is the journal's event for a refused recovery.
constexpr const char* kRecoveryRefused = "recovery-refused";
constexpr const char* kPairRefused = "pair-refused";

// namedDevice is how a refused recovery's line names the record asked for:
// "-" for none, and a stranger's text that is no device id as "not-an-id",
// so it cannot read to the app as fields of the line (a "count=" of its own).
std::string namedDevice(std::string_view deviceID) {
  if (deviceID.empty()) {
    return "-";
  }
  return Ids::isID(deviceID) ? std::string(deviceID) : std::string("not-an-id");
}

// fromWhere is where a refused call came from, "-" when that is not known.
std::string fromWhere(std::string_view from) { return from.empty() ? std::string("-") : std::string(from); }

}  // namespace

Service::Service(const Home& home, std::optional<Config> config, const platform::Clock& clock,
                 crypto::RandomSource& random)
    : clock_(clock),
      callers_(clock),
      home_(ensured(home)),
      config_(config ? std::move(*config) : Config::load(home_, random)),
      journal_(home_, clock, {}, Journal::Losses::kept),
      refusals_(journal_, clock),
      identity_(loadIdentity(home_, config_, journal_, clock)),
      devices_(home_, journal_, clock),
      pairing_(devices_, *identity_, config_, clock, random),
      store_(home_, config_.redeemGraceSeconds, clock, random),
      raiseRate_(clock),
      credentials_(config_.credentialTTLSeconds, clock),
      secrets_(home_, journal_, clock),
      chain_(home_, clock),
      allowances_(clock),
      nudges_(kNudgeWindowSeconds, clock, random),
      tripwire_(home_, config_.tripwire, clock) {
  listenPort_ = config_.listenPort;
  // Every paired phone pinned the key this process replaced: none of them
  // can check the computer until it pairs again or recovers, and a person
  // reading the journal must be able to see why.
  if (!devices_.isEmpty()) {
    for (const auto& made : identity_->replaced()) {
      journal_.write("identity-replaced", {{"file", made.file}, {"why", made.why}, {"phones", devices_.count()}});
      for (const auto& device : devices_.all()) {
        unpinned_.emplace(device.deviceID, device.secret);
      }
    }
  }
  // The hook holds the journal and the events, not the service; it runs on
  // whichever thread ends the allowance, under no lock of the registry.
  allowances_.setEnded([&journal = journal_, &events = events_](const Allowance& allowance, const std::string& why) {
    journal.write("allowance-ended", {{"request", allowance.requestID},
                                      {"credential", allowance.name},
                                      {"why", why},
                                      {"uses", allowance.uses},
                                      {"client", allowance.client.empty() ? "-" : allowance.client}});
    events.emit({{"event", "allowance.ended"}, {"request_id", allowance.requestID}, {"why", why}});
  });
}

std::string Service::pairingHost() const { return LocalAddress::pairingHost(listenAddresses_); }

std::vector<std::string> Service::phoneAddresses() const {
  return LocalAddress::phoneAddresses(listenAddresses_, listenPort());
}

void Service::setListenPort(std::int64_t port) {
  listenPort_ = port;
  pairing_.setPort(port);
}

std::optional<std::int64_t> Service::parseBuild(std::string_view text) { return platform::Decimal::readSigned(text); }

std::optional<std::int64_t> Service::build() {
  static const std::optional<std::int64_t> number = parseBuild(std::to_string(kBuildNumber));
  return number;
}

bool Service::pushes() {
  const auto cloud = cloud_.lock();
  if (!cloud || !cloud->isConnected()) {
    return false;
  }
  const auto phones = devices_.all();
  return std::any_of(phones.begin(), phones.end(), [](const Device& phone) { return phone.cloudKey.has_value(); });
}

void Service::devicesChanged() {
  if (const auto cloud = cloud_.lock()) {
    cloud->devicesChanged();
  }
}

void Service::notifyCloud(const StoredRequest& request) {
  if (const auto cloud = cloud_.lock()) {
    cloud->notify(request);
  }
}

nlohmann::json Service::cloudState() const {
  if (const auto cloud = cloud_.lock()) {
    return cloud->state();
  }
  return {{"enabled", config_.cloud.enabled},
          {"container", config_.cloud.container},
          {"connected", false},
          {"error", config_.cloud.enabled ? "not started" : ""}};
}

nlohmann::json Service::statusLine() {
  nlohmann::json status = nlohmann::json::object();
  status["ok"] = true;
  status["daemon_id"] = config_.daemonID;
  status["host"] = config_.host;
  status["version"] = 1;
  status["fingerprint"] = identity_->fingerprint();
  status["fingerprint_pq"] = kit::Fingerprint::of(identity_->pqPublicKey());

  nlohmann::json devices = nlohmann::json::array();
  for (const auto& device : devices_.all()) {
    devices.push_back({{"device_id", device.deviceID},
                       {"name", device.name},
                       {"fingerprint", device.fingerprint()},
                       {"fingerprint_pq", device.pqFingerprint()},
                       {"recovery_left", device.recovery.size()},
                       {"recovery_locked", pairing_.recoveryLocked(device)},
                       {"sealed", device.cloudKey.has_value()},
                       {"cloud", device.cloudKey.has_value()}});
    if (const auto found = unpinned_.find(device.deviceID);
        found != unpinned_.end() && crypto::constantTimeEqual(found->second, device.secret)) {
      devices.back()["pair_again"] = true;
    }
  }
  status["devices"] = std::move(devices);
  if (const auto paused = pairing_.pausedUntil()) {
    status["recovery_paused_until"] = *paused;
  }

  nlohmann::json secrets = nlohmann::json::array();
  for (const auto& secret : secrets_.all()) {
    secrets.push_back(secret.name);
  }
  status["secrets"] = std::move(secrets);

  status["pending"] = store_.pending().size();
  credentials_.sweep();
  status["credentials_held"] = credentials_.count();
  allowances_.sweep();
  status["allowances"] = allowances_.count();
  status["require_sealed"] = config_.requireSealed;
  status["max_phones"] = config_.maxPhones;
  status["listen"] = config_.listen;
  status["listen_port"] = listenPort();
  status["addresses"] = phoneAddresses();
  status["chain"] = chain_.report();

  status["tripwire"] = {{"loaded", tripwire_.load(false)}, {"stale", tripwire_.isStale()}};
  status["cloud"] = cloudState();
  status["cloud"]["folder"] = cloudFolder_ ? nlohmann::json(*cloudFolder_) : nlohmann::json(nullptr);
  status["journal"] = journal_.health().asDictionary();
  // A file of the home found damaged in this run and set aside: what it
  // held (phones, secret names) is gone from the service until it is
  // given again, and the person may never read the journal.
  if (const auto aside = Damaged::setAsideIn(home_); !aside.empty()) {
    nlohmann::json files = nlohmann::json::array();
    for (const auto& file : aside) {
      files.push_back({{"file", file.file},
                       {"why", file.why},
                       {"moved", file.moved ? nlohmann::json(*file.moved) : nlohmann::json(nullptr)},
                       {"at", file.at}});
    }
    status["set_aside"] = std::move(files);
  }
  return status;
}

nlohmann::json Service::status() {
  auto status = statusLine();
  if (auto number = build()) {
    status["build"] = *number;
  }
  return status;
}

// --- Raising requests ---

void Service::requirePhone() const {
  if (devices_.count() == 0) {
    throw ServiceError::refused("no phone is paired with this computer");
  }
}

StoredRequest Service::enter(StoredRequest draft, std::int64_t window, bool askNotice) {
  // A flood is refused before any work is spent on it; the put checks again.
  raiseRate_.take(draft.agentProcess);
  store_.admit(draft.agentProcess);
  const std::int64_t now = clock_.nowSeconds();
  const std::int64_t expiresAt = kit::saturatingSum(now, window);
  draft.id = store_.mint();
  const nlohmann::json object = {{"version", 1},
                                 {"daemon_id", config_.daemonID},
                                 {"request_id", draft.id},
                                 {"operation", draft.operation},
                                 {"issued_at", now},
                                 {"expires_at", expiresAt},
                                 {"fields", draft.fields.any()}};
  try {
    draft.canonical = kit::Canonical::encode(object);
  } catch (const kit::CanonicalError& e) {
    throw ServiceError::refused(e.what());
  }
  if (askNotice) {
    draft.notice = tripwire_.notice(clock_.now());
  }
  draft.digest = kit::Canonical::digestOfText(draft.canonical);
  draft.issuedAt = now;
  draft.expiresAt = expiresAt;
  draft.endsAt = kit::saturatingSum(clock_.bootSeconds(), window);
  draft.summary = Summary::of(draft.operation, draft.fields);
  draft.state = RequestState::pending;
  draft.deviceID.reset();
  draft.decidedAt.reset();
  store_.put(draft);
  return draft;
}

StoredRequest Service::raise(Ask ask) {
  // The grant's copy of the credential is wiped on every way out.
  struct WipeGrant {
    std::optional<Allowances::Use>& grant;
    ~WipeGrant() {
      if (grant) {
        grant->value.wipe();
      }
    }
  } wipeGrant{ask.allowed};

  if (!Ids::isOperation(ask.operation)) {
    throw ServiceError::refused("that is not an operation name");
  }
  if (ask.credentialName) {
    if (!Ids::isID(*ask.credentialName)) {
      throw ServiceError::refused("that is not a secret's name");
    }
    if (!secrets_.has(*ask.credentialName)) {
      throw ServiceError::refused("no phone here holds a secret called " + *ask.credentialName);
    }
  }
  requirePhone();
  if (ask.credentialName) {
    ask.fields.set("credential", *ask.credentialName);
  }

  const bool settling = ask.allowed.has_value();
  StoredRequest draft;
  draft.operation = std::move(ask.operation);
  draft.fields = std::move(ask.fields);
  draft.credentialName = std::move(ask.credentialName);
  draft.http = std::move(ask.wire);
  draft.profile = std::move(ask.profile);
  draft.agentProcess = ask.agent;
  StoredRequest request = enter(std::move(draft), config_.window(ask.ttlSeconds), !settling);

  if (!settling) {
    chain_.raised(request.id);
  }
  journal_.write("raised", {{"request", request.id},
                            {"operation", request.operation},
                            {"credential", request.credentialName.value_or("-")},
                            {"client", clientOf(request.fields)},
                            {"off-profile", request.notice.has_value()}});
  if (settling) {
    return settle(request, *ask.allowed);
  }
  // The LAN phones find the request in their pending list; those away
  // from home learn of it from the cloud road at once.
  notifyCloud(request);
  return request;
}

StoredRequest Service::settle(const StoredRequest& request, Allowances::Use& allowed) {
  const auto claim = claims_.claim(request.id);
  // The credential is in place before the request reads as approved, so a
  // perform in between never finds it approved and empty; a failed
  // decision takes it back out.
  credentials_.put(request.id, request.credentialName.value_or(""), allowed.kind, allowed.value.view(), std::nullopt,
                   allowed.deviceID);
  StoredRequest decided;
  try {
    decided = store_.decide(request.id, RequestState::approved, allowed.deviceID);
  } catch (...) {
    credentials_.discard(request.id);
    allowed.value.wipe();
    throw;
  }
  if (const auto left = leftSince(allowed.deviceID, allowed.record)) {
    // The phone left after the grant was handed out and before it settled
    // the request: what it granted must not outlive it.
    withdrawGranted(request.id, *left);
    allowed.value.wipe();
    throw ServiceError::refused(leftSentence(*left));
  }
  journal_.write("approved", {{"request", request.id},
                              {"device", allowed.deviceID},
                              {"road", "allowance"},
                              {"allowance", allowed.requestID},
                              {"credential", request.credentialName.value_or("-")},
                              {"client", clientOf(request.fields)}});
  events_.emit({{"event", "decided"}, {"request_id", request.id}, {"state", "approved"}, {"credential", true}});
  allowed.value.wipe();
  return decided;
}

crypto::Bytes Service::binding(const StoredRequest& request) const {
  return Approval::binding(config_.daemonID, request);
}

nlohmann::json Service::requestPayload(const StoredRequest& request) {
  const crypto::Bytes bound = binding(request);
  const crypto::Bytes signature = identity_->sign(bound);
  const crypto::Bytes signaturePQ = identity_->signPQ(bound);
  nlohmann::json payload = {{"ok", true},
                            {"version", 1},
                            {"daemon_id", config_.daemonID},
                            {"request_id", request.id},
                            {"canonical", request.canonical},
                            {"digest", request.digest},
                            {"issued_at", request.issuedAt},
                            {"expires_at", request.expiresAt},
                            {"summary", request.summary},
                            {"daemon_sig", kit::Base64::encode(signature)},
                            {"daemon_sig_pq", kit::Base64::encode(signaturePQ)}};
  if (request.notice) {
    // A notice the computer will not sign is not shown at all: the phone trusts
    // only what carries the computer's signature.
    if (auto text = Tripwire::noticeText(request.id, *request.notice)) {
      payload["notice"] = *request.notice;
      payload["notice_sig"] = kit::Base64::encode(identity_->sign(*text));
    }
  }
  return payload;
}

std::optional<StoredRequest> Service::reach(std::string_view requestID, const Asker& asker) {
  auto request = store_.get(requestID);
  if (!request || !asker.mayReach(*request)) {
    return std::nullopt;
  }
  return request;
}

std::string Service::unreached(std::string_view requestID, std::string otherwise) const {
  return store_.gone(requestID).value_or(std::move(otherwise));
}

StoredRequest Service::cancel(const std::string& requestID, const Asker& asker) {
  // Whose request it is never changes, so the check holds for the decide.
  if (!reach(requestID, asker)) {
    throw ServiceError::refused(unreached(requestID, "no such request"));
  }
  StoredRequest cancelled;
  try {
    cancelled = store_.decide(requestID, RequestState::cancelled, std::nullopt);
  } catch (const ServiceError&) {
    // An approval that got there first is still withdrawn: the agent that
    // asked has given the request up and will neither redeem nor perform
    // it, so it ends here, once, its credential wiped now rather than at
    // its deadline, and the journal says it ended unperformed. Its standing
    // allowance, if the person granted one, ends with it: a window left open
    // would let the agent's next call go out with nothing shown on the
    // phone. A spend that took it first leaves both be.
    std::optional<StoredRequest> withdrawn;
    if (const auto current = store_.get(requestID); current && current->state == RequestState::approved) {
      try {
        withdrawn = store_.withdraw(requestID);
      } catch (const ServiceError&) {
        // Spent or gone stale meanwhile: not this cancel's to end.
      }
    }
    if (withdrawn) {
      credentials_.discard(requestID);
      journal_.write("withdrawn", {{"request", withdrawn->id}, {"client", clientOf(withdrawn->fields)}});
      allowances_.end(requestID, kWithdrawn);
      return *withdrawn;
    }
    throw;
  }
  credentials_.discard(requestID);
  journal_.write("cancelled", {{"request", cancelled.id}, {"client", clientOf(cancelled.fields)}});
  return cancelled;
}

std::size_t Service::withdrawDeparted(const std::function<bool(const AgentProcess&)>& alive) {
  std::size_t running = 0;
  for (const auto& [raiser, ids] : store_.openByRaiser()) {
    if (alive(raiser)) {
      ++running;
      continue;
    }
    for (const auto& id : ids) {
      try {
        cancel(id, Asker::agent(raiser));
      } catch (const ServiceError&) {
        // Answered, spent or expired meanwhile: nothing is left to withdraw.
      }
    }
  }
  return running;
}

Nudge Service::nudge(std::string_view kind) {
  requirePhone();
  Nudge raised = nudges_.raise(kind);
  journal_.write("nudged", {{"kind", raised.kind}, {"nudge", raised.id}});
  if (const auto cloud = cloud_.lock()) {
    cloud->nudge(raised);
  }
  return raised;
}

// --- Approving and denying ---

Approval::Opened Service::openCredential(const nlohmann::json& envelope, const StoredRequest& request) {
  return Approval::openCredential(envelope, request, identity_->cloudKey());
}

StoredRequest Service::approve(const std::string& requestID, const std::string& deviceID, const std::string& digest,
                               const std::string& signatureBase64, const std::optional<std::string>& pqSignatureBase64,
                               const nlohmann::json* credentialEnvelope, std::string_view road,
                               const nlohmann::json& stamps) {
  const auto claim = claims_.claim(requestID);
  const std::optional<StoredRequest> found = store_.get(requestID);
  if (!found) {
    throw ServiceError::refused("no such request");
  }
  const StoredRequest& request = *found;
  if (request.state != RequestState::pending) {
    throw ServiceError::refused("that request was already " + std::string(toString(request.state)));
  }
  if (request.hasExpired(clock_)) {
    throw ServiceError::refused("that request has expired");
  }
  const std::optional<Device> device = devices_.device(deviceID);
  const std::optional<crypto::P256PublicKey> key = device ? device->publicKey() : std::nullopt;
  if (!key) {
    throw ServiceError::refused("that device is not paired here");
  }
  if (!crypto::constantTimeEqual(request.digest, digest)) {
    throw ServiceError::refused("that is not this request's digest");
  }
  const crypto::Bytes bound = binding(request);
  const auto signature = kit::Base64::decode(signatureBase64);
  if (!signature || !key->verify(*signature, bound)) {
    refusals_.note("refused", deviceID, "signature",
                   {{"request", requestID}, {"device", deviceID}, {"why", "signature"}});
    throw ServiceError::refused("that signature is not this device's");
  }
  // A device that paired with a post-quantum key must always sign with it;
  // a stored key that no longer reads fails closed rather than being skipped.
  if (device->pq) {
    const auto pqKey = device->pqPublicKey();
    const auto pqSignature = pqSignatureBase64 ? kit::Base64::decode(*pqSignatureBase64) : std::nullopt;
    if (!pqKey || !pqSignature || !pqKey->verify(*pqSignature, bound)) {
      refusals_.note("refused", deviceID, "pq-signature",
                     {{"request", requestID}, {"device", deviceID}, {"why", "pq-signature"}});
      throw ServiceError::refused("that approval lacks this device's post-quantum signature");
    }
  }
  std::optional<Approval::Opened> opened;
  std::optional<std::int64_t> deadline;
  if (credentialEnvelope && !credentialEnvelope->is_null()) {
    opened = openCredential(*credentialEnvelope, request);
    deadline = Approval::deadline(opened->expiry, stamps, clock_.nowMillis());
  } else if (request.credentialName) {
    throw ServiceError::refused("this request asks for a credential and none came with the approval");
  }

  // The credential and the allowance are in place before the request reads
  // as approved, so no reader of the store finds it approved without them.
  bool allowanceOpened = false;
  if (opened) {
    credentials_.put(requestID, opened->name, opened->kind, opened->value.view(), deadline, deviceID);
    if (opened->hold && request.http && request.agentProcess) {
      const auto allowance = allowances_.open(requestID, opened->name, opened->kind, opened->value.view(), deviceID,
                                              request.fields.text("client").value_or(""), *request.agentProcess,
                                              *opened->hold, device->secret);
      if (allowance) {
        allowanceOpened = true;
        journal_.write("allowed", {{"request", requestID},
                                   {"credential", opened->name},
                                   {"seconds", allowance->until - allowance->openedAt},
                                   {"client", allowance->client.empty() ? "-" : allowance->client}});
      }
    }
    opened->value.wipe();
  }
  StoredRequest approved;
  try {
    approved = store_.decide(requestID, RequestState::approved, deviceID);
  } catch (...) {
    // Another answer, a cancellation or the expiry got there first: nothing
    // this approval delivered may outlive it.
    if (opened) {
      credentials_.discard(requestID);
    }
    if (allowanceOpened) {
      allowances_.end(requestID, kWithdrawn);
    }
    throw;
  }
  if (const auto left = leftSince(deviceID, device->secret)) {
    // Forgotten or recovered since its approval was checked: it is no
    // longer this computer's phone, and what it approved ends here.
    withdrawGranted(requestID, *left);
    throw ServiceError::refused("that device is not paired here");
  }
  chain_.answered(requestID, road, stamps);
  journal_.write("approved", {{"request", requestID},
                              {"device", deviceID},
                              {"road", road},
                              {"credential", opened ? opened->name : "-"},
                              {"client", clientOf(approved.fields)}});
  events_.emit(
      {{"event", "decided"}, {"request_id", requestID}, {"state", "approved"}, {"credential", opened.has_value()}});
  return approved;
}

StoredRequest Service::deny(const std::string& requestID, std::string_view road, const nlohmann::json& stamps) {
  StoredRequest denied = store_.decide(requestID, RequestState::denied, std::nullopt);
  chain_.answered(requestID, road, stamps);
  journal_.write("denied", {{"request", requestID}, {"road", road}, {"client", clientOf(denied.fields)}});
  events_.emit({{"event", "decided"}, {"request_id", requestID}, {"state", "denied"}});
  return denied;
}

// --- Spending credentials and ending allowances ---

Service::Spent Service::spendCredential(const std::string& requestID, const Asker& asker) {
  if (!reach(requestID, asker)) {
    throw ServiceError::refused(unreached(requestID, "no such request"));
  }
  // The request is taken before its value, so of two spends at most one
  // reaches the value.
  const StoredRequest taken = store_.take(requestID);
  auto credential = credentials_.take(requestID);
  if (!credential) {
    throw ServiceError::refused("that credential is gone \u2014 it expired or was already taken");
  }
  journal_.write("spent",
                 {{"request", requestID}, {"credential", credential->name}, {"client", clientOf(taken.fields)}});
  return Spent{std::move(credential->name), std::move(credential->kind), std::move(credential->value),
               credential->expiresAt, std::move(credential->deviceID)};
}

bool Service::endAllowance(const std::string& requestID, const std::string& why) {
  return allowances_.end(requestID, why).has_value();
}

void Service::endAllowances(const std::string& why) { allowances_.endAll(why); }

std::size_t Service::withdrawOpen() { return store_.withdrawAll(); }

// --- Secret announcements ---

Service::Announced Service::announce(const nlohmann::json::array_t& entries, const Device& device,
                                     std::optional<std::int64_t> seq) {
  Announced result;
  {
    std::lock_guard lock(announcing_);
    // The route looked the device up before this lock was taken; an
    // announcement taken since on the other road has raised its sequence.
    const std::optional<Device> current = devices_.device(device.deviceID);
    const std::optional<std::int64_t> last = current ? current->announceSeq : device.announceSeq;
    if (seq && last && *last >= *seq) {
      result.stale = true;
    } else {
      if (entries.size() > kMaxSecrets) {
        throw ServiceError::refused("that is more secrets than this computer will list");
      }
      std::vector<SecretName> records;
      records.reserve(entries.size());
      for (const auto& entry : entries) {
        records.push_back(AnnouncedSecret::read(entry, clock_.nowSeconds()));
      }
      result.added = secrets_.replace(records);
      if (seq) {
        devices_.edit(device.deviceID, [&](Device& stored) { stored.announceSeq = *seq; });
      }
    }
  }
  if (result.stale) {
    journal_.write("secrets", {{"device", device.deviceID}, {"stale", *seq}});
    return result;
  }
  journal_.write(
      "secrets",
      {{"device", device.deviceID}, {"count", entries.size()}, {"added", kit::Text::joined(result.added, ",")}});
  for (const auto& name : result.added) {
    events_.emit({{"event", "secret.available"}, {"name", name}, {"at", clock_.nowSeconds()}});
  }
  return result;
}

// --- Site sign-in requests ---

std::optional<std::string> Service::givenText(const nlohmann::json* value, std::string_view key) {
  try {
    return kit::JsonValues::givenText(value, key);
  } catch (const kit::JsonValues::NotText& e) {
    throw ServiceError::refused(e.what());
  }
}

StoredRequest Service::askSignIn(const nlohmann::json* site, const nlohmann::json* secret, const nlohmann::json* reason,
                                 const std::optional<std::string>& agent, const std::optional<std::string>& client,
                                 const std::optional<AgentProcess>& process) {
  std::optional<std::string> host;
  if (site && site->is_string() && site->get_ref<const std::string&>().size() <= kMaxSite) {
    host = kit::SignIn::host(site->get_ref<const std::string&>());
  }
  if (!host) {
    throw ServiceError::refused("a sign-in needs an https address, with no port and no credentials in it");
  }
  const auto secretName = givenText(secret, "secret");
  const auto reasonText = givenText(reason, "reason");
  const std::string name = secretName && !secretName->empty() ? *secretName : *host;
  if (!kit::SignIn::isName(name)) {
    throw ServiceError::refused("that is not a name a secret can have");
  }
  if (const auto held = secrets_.get(name); held && held->kind != "cookie") {
    throw ServiceError::refused("the phone already holds " + name + " as a " + held->kind + " secret; " +
                                "save the session under another name");
  }
  Fields fields;
  fields.set("reason", reasonText && !reasonText->empty() ? *reasonText
                                                          : "sign in so calls to " + *host + " can carry your session");
  fields.set("site", site->get<std::string>());
  fields.set("secret", name);
  if (agent) {
    fields.set("agent", *agent);
  }
  if (client) {
    fields.set("client", *client);
  }
  requirePhone();

  StoredRequest draft;
  // Entered as any other request, so its name passes the rule every
  // operation name passes; checked as the service is built.
  static_assert(Ids::isOperation(kit::SignIn::operation));
  draft.operation = std::string(kit::SignIn::operation);
  draft.fields = std::move(fields);
  draft.agentProcess = process;
  StoredRequest request = enter(std::move(draft), config_.window(kit::SignIn::window), true);
  chain_.raised(request.id);
  journal_.write("raised", {{"request", request.id},
                            {"operation", request.operation},
                            {"credential", "-"},
                            {"client", clientOf(request.fields)},
                            {"off-profile", request.notice.has_value()}});
  notifyCloud(request);
  return request;
}

StoredRequest Service::redeem(const std::string& requestID, const Asker& asker,
                              const std::optional<std::string>& client) {
  auto request = reach(requestID, asker);
  if (!request) {
    // Another agent's request is as unknown as one never raised.
    throw ServiceError::refused(unreached(requestID, "no such request"));
  }
  if (request->credentialName) {
    throw ServiceError::refused("that approval carries a credential — perform the request it authorises");
  }
  StoredRequest taken = store_.take(requestID);
  journal_.write("redeemed", {{"request", requestID}, {"client", client.value_or("-")}});
  return taken;
}

Service::PairingOpened Service::openPairing(const std::optional<std::string>& host) {
  PairingOpened opened;
  opened.host = host.value_or(pairingHost());
  opened.url = pairing_.open(opened.host);
  opened.fingerprint = identity_->fingerprint();
  return opened;
}

void Service::cancelPairing() { pairing_.cancel(); }

bool Service::forgetDevice(const std::string& deviceID) {
  if (!devices_.forget(deviceID)) {
    return false;
  }
  journal_.write("forgotten", {{"device", deviceID}});
  endGrants(deviceID, kForgotten);
  return true;
}

void Service::endGrants(const std::string& deviceID, const char* why) {
  // The record is gone or replaced before this runs, so an approval checked
  // against it after this point is refused, and one checked before is
  // either listed here or withdrawn by its own check (leftSince).
  allowances_.endFrom(deviceID, why);
  for (const auto& id : store_.approvedBy(deviceID)) {
    withdrawGranted(id, why);
  }
}

void Service::withdrawGranted(const std::string& requestID, const char* why) {
  std::optional<StoredRequest> withdrawn;
  try {
    withdrawn = store_.withdraw(requestID, leftSentence(why));
  } catch (const ServiceError&) {
    // Spent, withdrawn or gone stale meanwhile: not this phone's to end.
    return;
  }
  credentials_.discard(requestID);
  journal_.write("withdrawn", {{"request", requestID}, {"client", clientOf(withdrawn->fields)}, {"why", why}});
  allowances_.end(requestID, why);
}

std::optional<const char*> Service::leftSince(const std::string& deviceID, const std::string& record) const {
  const std::optional<Device> now = devices_.device(deviceID);
  if (!now) {
    return kForgotten;
  }
  if (!crypto::constantTimeEqual(now->secret, record)) {
    return kRecovered;
  }
  return std::nullopt;
}

void Service::nudgeSeen(std::string_view nudgeID) {
  const auto nudge = nudges_.current();
  if (nudge && nudge->id == nudgeID) {
    nudges_.clear();
  }
}

// --- Pairing and the phones' records ---

Pairing::Offered Service::offerPairing(const std::string& token, const std::string& deviceID, const std::string& name,
                                       const OfferedKeys& keys, std::string_view from) {
  Pairing::Refusal refusal;
  try {
    return pairing_.offer(token, deviceID, name, keys, &refusal);
  } catch (const PairError&) {
    refusePairing(refusal, from);
    throw;
  }
}

void Service::refusePairing(const Pairing::Refusal& refusal, std::string_view from) noexcept {
  if (refusal.why.empty()) {
    return;
  }
  try {
    const std::string where = fromWhere(from);
    refusals_.note(kPairRefused, where, refusal.why,
                   {{"device", namedDevice(refusal.deviceID)}, {"from", where}, {"why", refusal.why}});
  } catch (...) {
    // Out of memory: the refusal stands unjournaled.
  }
}

Pairing::Paired Service::confirmPairing(const std::string& token, const std::string& code, std::string_view from) {
  Pairing::Refusal refusal;
  Pairing::Paired paired = [&] {
    try {
      return pairing_.confirm(token, code, &refusal);
    } catch (const PairError&) {
      refusePairing(refusal, from);
      throw;
    }
  }();
  journal_.write("paired", {{"device", paired.device.deviceID},
                            {"fingerprint", paired.device.fingerprint()},
                            {"pq", paired.device.pqFingerprint()}});
  devicesChanged();
  return paired;
}

Pairing::Paired Service::recoverPhone(const std::string& code, const std::string& name, const OfferedKeys& keys,
                                      const std::optional<std::string>& deviceID, std::string_view from) {
  Pairing::Refusal refusal;
  const std::string where = fromWhere(from);
  Pairing::Paired paired = [&] {
    try {
      return pairing_.recover(code, name, keys, deviceID, &refusal);
    } catch (const PairError& error) {
      if (error.kind() == PairError::Kind::refused && !refusal.why.empty()) {
        const std::string device = namedDevice(refusal.deviceID);
        const nlohmann::json fields = {{"device", device}, {"from", where}, {"why", refusal.why}};
        if (refusal.why == "wrong-code" && !refusal.deviceID.empty()) {
          // One of a paired phone's tries used up: each is a line, so the
          // person sees the lock coming, and the lock ends them.
          journal_.write(kRecoveryRefused, fields);
        } else {
          refusals_.note(kRecoveryRefused, where, refusal.why, fields);
        }
        if (refusal.locked) {
          journal_.write("recovery-locked", {{"device", device}, {"from", where}, {"until", "forgotten"}});
        }
        if (refusal.pausedUntil != 0) {
          journal_.write("recovery-paused", {{"from", where}, {"until", Journal::stamp(refusal.pausedUntil)}});
        }
      }
      throw;
    }
  }();
  journal_.write("recovered", {{"device", paired.device.deviceID}, {"left", paired.device.recovery.size()}});
  endGrants(paired.device.deviceID, kRecovered);
  devicesChanged();
  return paired;
}

void Service::setCloudKey(const std::string& deviceID, const crypto::Bytes& key) {
  std::lock_guard lock(keying_);
  std::deque<std::string>& left = leftKeys_[deviceID];
  if (std::find(left.begin(), left.end(), crypto::Sha256::hex(key)) != left.end()) {
    throw ServiceError::refused(
        "that cloud key was replaced here before \u2014 a phone never goes back to a key it left");
  }
  std::optional<crypto::Bytes> before;
  devices_.edit(deviceID, [&](Device& stored) {
    before = stored.cloudKey;
    stored.cloudKey = key;
  });
  if (before && *before != key) {
    left.push_back(crypto::Sha256::hex(*before));
    if (left.size() > kMaxLeftKeys) {
      left.pop_front();
    }
  }
  // Each change is a line: a key planted with a call caught on the way
  // shows as a change the person never made, and a phone refused its own
  // key back has a line saying which one took its place.
  if (!before || *before != key) {
    journal_.write("cloud-key", {{"device", deviceID},
                                 {"fingerprint", kit::Fingerprint::of(key)},
                                 {"before", before ? kit::Fingerprint::of(*before) : std::string("-")}});
  }
}

// --- The computer's identity ---

std::string Service::fingerprint() { return identity_->fingerprint(); }

std::string Service::cloudCard() { return identity_->cloudCard(); }

nlohmann::json Service::cardOffer() { return identity_->cardOffer(); }

// --- What the fronts read, which sweeps what has ended ---

std::vector<StoredRequest> Service::pendingRequests() { return store_.pending(); }

std::optional<StoredRequest> Service::request(std::string_view requestID) { return store_.get(requestID); }

std::vector<Allowance> Service::openAllowances() { return allowances_.all(); }

bool Service::credentialWaiting(const std::string& requestID) { return credentials_.waiting(requestID); }

std::optional<Allowances::Use> Service::useAllowance(const std::string& name, const AgentProcess& agent) {
  return allowances_.use(name, agent);
}

void Service::scrubCredentials() { credentials_.scrubAll(); }

// --- The tripwire ---

nlohmann::json Service::profileAbout() { return tripwire_.about(); }

void Service::observe(const nlohmann::json* sender, const nlohmann::json* ts, const nlohmann::json* text,
                      const nlohmann::json* gap, const nlohmann::json* burstlen, const nlohmann::json* pos) {
  tripwire_.observe(sender, ts, text, gap, burstlen, pos);
}

// --- Callers, events and the journal ---

std::int64_t Service::callerHello(const std::optional<std::string>& client, const std::string& agent,
                                  const std::string& scope) {
  return callers_.hello(client, agent, scope);
}

void Service::callerGoodbye(const std::optional<std::string>& client, const std::string& agent) {
  callers_.goodbye(client, agent);
}

std::int64_t Service::subscribe(Events::Sink sink) { return events_.subscribe(std::move(sink)); }

void Service::unsubscribe(std::int64_t token) { events_.unsubscribe(token); }

void Service::record(std::string_view event, const nlohmann::json& fields) noexcept { journal_.write(event, fields); }

void Service::keepJournalLosses() noexcept { journal_.keepLosses(); }

void Service::recordRefusal(std::string_view event, std::string_view source, std::string_view kind,
                            const nlohmann::json& fields) noexcept {
  refusals_.note(event, source, kind, fields);
}

void Service::refuseRecovery(const std::optional<std::string>& deviceID, std::string_view from,
                             std::string_view why) noexcept {
  try {
    const std::string where = fromWhere(from);
    refusals_.note(kRecoveryRefused, where, why,
                   {{"device", namedDevice(deviceID.value_or(""))}, {"from", where}, {"why", why}});
  } catch (...) {
    // Out of memory: the refusal stands unjournaled.
  }
}

void Service::closeRefusals() noexcept { refusals_.close(); }

const char* Service::unanswered(std::string_view front, const std::exception_ptr& failure) noexcept {
  try {
    refusals_.note(Unanswered::kEvent, front, "", Unanswered::fields(front, failure));
  } catch (...) {
    // Out of memory while noting it: the peer is still answered.
  }
  return Unanswered::kSentence;
}

}  // namespace vellacort::service
