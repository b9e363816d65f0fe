#pragma once
// Service is the one object behind every front of the service program: the
// socket, the LAN routes, the cloud loop and the broker all reach the
// service's state through it. It owns every store and registry, builds them
// in a fixed order from the home and the configuration, hooks the journal
// and the live events to the end of standing approvals, and gives the few
// values derived from them: the daemon id, the build number, the host a
// pairing link names, the addresses a phone can use, and the status
// dictionary that the socket's hello and "status" replies and the terminal's
// status text are made from. The request operations live beside it.
//
// Made once per process before any listener starts, and kept until the
// process exits. Each member guards its own state, and the status reads one
// member at a time, holding no two locks at once. Of its own, the service
// adds only two narrow guards: a claim per request id that keeps an
// approval and a settlement of one request apart, and one lock around a
// secret announcement's sequence check and list replacement. The listen
// addresses are written once, by the runtime, before any front starts.
//
// A raised request belongs to the agent process that raised it: the calls
// that act on one for an agent (cancel, spendCredential, reach) take the
// Asker and treat another agent's request as unknown.
#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/Random.hpp"
#include "platform/Clock.hpp"
#include "service/base/AgentProcess.hpp"
#include "service/base/Config.hpp"
#include "service/base/Events.hpp"
#include "service/base/Home.hpp"
#include "service/base/Identity.hpp"
#include "service/base/Journal.hpp"
#include "service/base/RefusalLog.hpp"
#include "service/broker/Credentials.hpp"
#include "service/broker/Fields.hpp"
#include "service/broker/SecretNames.hpp"
#include "service/broker/Wire.hpp"
#include "service/core/Approval.hpp"
#include "service/core/Asker.hpp"
#include "service/core/Chain.hpp"
#include "service/core/CloudHook.hpp"
#include "service/core/Nudges.hpp"
#include "service/core/RaiseRate.hpp"
#include "service/core/RequestClaims.hpp"
#include "service/core/Store.hpp"
#include "service/door/Allowances.hpp"
#include "service/door/Callers.hpp"
#include "service/road/Devices.hpp"
#include "service/road/Pairing.hpp"
#include "service/tripwire/Tripwire.hpp"

namespace vellacort::service {

class Service {
 public:
  // kNudgeWindowSeconds: a nudge for the phones lasts five minutes.
  static constexpr std::int64_t kNudgeWindowSeconds = 300;
  // kMaxLeftKeys: the cloud keys each phone left that are remembered.
  static constexpr std::size_t kMaxLeftKeys = 64;

  // Service makes the home (mode 0700), takes `config` or else loads the
  // home's configuration, then loads or makes the computer's keys and builds
  // every store. Errors of the home and of the identity (HomeError,
  // IdentityError, CryptoError) pass up unchanged and nothing of the object
  // survives. `clock` and `random` must outlive it.
  Service(const Home& home, std::optional<Config> config, const platform::Clock& clock = platform::Clock::system(),
          crypto::RandomSource& random = crypto::Random::system());
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  const Home& home() const { return home_; }
  // config is the configuration this run started with; it never changes.
  const Config& config() const { return config_; }
  // The parts, to read. Every change a front makes to one is a call below
  // named for what it does, so the service sees each change and keeps its
  // own guards around it; only tests reach a part to change it directly
  // (ServiceParts, in the tests' support).
  const Identity& identity() const { return *identity_; }
  const Devices& devices() const { return devices_; }
  const Pairing& pairing() const { return pairing_; }
  const Store& store() const { return store_; }
  const Credentials& credentials() const { return credentials_; }
  const SecretNames& secrets() const { return secrets_; }
  const Journal& journal() const { return journal_; }
  const Chain& chain() const { return chain_; }
  const Events& events() const { return events_; }
  const Nudges& nudges() const { return nudges_; }
  const Tripwire& tripwire() const { return tripwire_; }
  const Allowances& allowances() const { return allowances_; }
  const Callers& callers() const { return callers_; }
  const platform::Clock& clock() const { return clock_; }

  // listenAddresses are the addresses the LAN listener binds: "127.0.0.1"
  // until the runtime sets what it resolved from the configuration.
  const std::vector<std::string>& listenAddresses() const { return listenAddresses_; }
  // setListenAddresses is called once by the runtime, before any front starts.
  void setListenAddresses(std::vector<std::string> addresses) { listenAddresses_ = std::move(addresses); }
  // listenPort is the port the LAN listener is bound to once it listens,
  // the configured one until then; the status, the phones' addresses and
  // the pairing links name it.
  std::int64_t listenPort() const { return listenPort_.load(); }
  // setListenPort is called once by the runtime as the listener binds: with
  // a configured port of 0 the system picks it then, and only the bound
  // port reaches a phone.
  void setListenPort(std::int64_t port);
  // setCloudFolder names the cloud folder this process's cloud road uses,
  // or none; the status's "cloud" object carries it as "folder" (a path, or
  // null), since a terminal asking for the status may not know it. Called
  // once by the runtime, before any front starts.
  void setCloudFolder(std::optional<std::string> folder) { cloudFolder_ = std::move(folder); }

  // setCloud gives the service its cloud road, held weakly: the runtime
  // owns it. Called once by the runtime, before any front starts.
  void setCloud(std::weak_ptr<CloudHook> cloud) { cloud_ = std::move(cloud); }
  // pushes tells whether a request or nudge raised now also goes out to a
  // phone through the cloud: the cloud road is connected and a paired
  // phone has given a cloud key to seal its copy to.
  bool pushes();
  // devicesChanged tells the cloud road, when there is one, that a phone
  // was paired or recovered or gave a new cloud key.
  void devicesChanged();

  // daemonID is the configured daemon id.
  const std::string& daemonID() const { return config_.daemonID; }
  // pairingHost is the host a pairing link names: the first listen address
  // that is not a loopback one, else the first, else "127.0.0.1".
  std::string pairingHost() const;
  // phoneAddresses are "<address>:<port>" for every listen address a phone
  // can reach (none beginning "127." and not "::1"), in order.
  std::vector<std::string> phoneAddresses() const;

  // givenText is the text `value` holds, or nothing when it is missing or
  // null (as an agent leaves out an optional argument). Any other type is
  // refused, "<key> is text, and this one is <kind>", never dropped:
  // dropped, the phone would be shown less than the agent meant it to
  // check (no reason, a session named otherwise).
  static std::optional<std::string> givenText(const nlohmann::json* value, std::string_view key);

  // build is this program's build number, or nothing when it is not a
  // whole number.
  static std::optional<std::int64_t> build();
  // parseBuild reads a build number: an optional sign and decimal digits,
  // nothing else.
  static std::optional<std::int64_t> parseBuild(std::string_view text);

  // status is the status dictionary, with "build" when the build is known.
  // Never fails, and reads nothing from disk once the keys are loaded.
  nlohmann::json status();

  // --- Raising requests ---

  // Ask is what raising a request takes: the operation and its fields,
  // the secret it needs, the lifetime asked for, the brokered call, an
  // offered profile, the asking agent process, and the grant of an open
  // standing approval when one settles the request at once.
  struct Ask {
    // Each member has its initialiser, so an ask names only what it has.
    std::string operation{};
    Fields fields{};
    std::optional<std::string> credentialName{};
    std::optional<std::int64_t> ttlSeconds{};
    std::optional<Wire> wire{};
    std::optional<std::string> profile{};
    std::optional<AgentProcess> agent{};
    std::optional<Allowances::Use> allowed{};  // its value is wiped once the request is settled or refused
  };

  // raise checks the ask, stores it as a pending request for the phones
  // and returns it; with `allowed` it returns it already approved with the
  // grant's credential, asking no phone. Refusals (ServiceError::refused):
  // "that is not an operation name", "that is not a secret's name", "no
  // phone here holds a secret called <name>", "no phone is paired with
  // this computer", RaiseRate's sentence when its agent process raises too
  // fast, the store's sentences when the pending list has no room for
  // it (64 waiting for one agent process, 512 in all), the canonical
  // encoder's sentence, and with `allowed` the store's sentences (the
  // request then stays pending), or, when the phone that granted it left
  // before the grant settled the request, that the phone was forgotten or
  // replaced (the request is then withdrawn).
  StoredRequest raise(Ask ask);

  // binding is the text the phone signs to approve `request`. Never fails.
  crypto::Bytes binding(const StoredRequest& request) const;

  // requestPayload is the signed request the phone fetches: the request's
  // canonical text and times, signed with both of the computer's keys, and the
  // tripwire's notice with its own signature when it is fit to sign.
  // Throws what the identity throws when a key cannot be had.
  nlohmann::json requestPayload(const StoredRequest& request);

  // reach is the request `requestID` as `asker` may see it, or nothing:
  // a request raised by another agent process is as unknown as an id that
  // was never raised. Sweeps, as Store::get does.
  std::optional<StoredRequest> reach(std::string_view requestID, const Asker& asker);
  // unreached is the sentence for a request `asker` cannot reach: why it is
  // gone when it is one of an earlier run of the service (Store::gone),
  // else `otherwise`.
  std::string unreached(std::string_view requestID, std::string otherwise) const;

  // cancel withdraws a pending request that `asker` may reach and drops any
  // credential held for it, and answers it cancelled. An approved request
  // it comes too late for, not yet redeemed or performed, is withdrawn all
  // the same, and answered so: withdrawn, its credential wiped and
  // "withdrawn" journaled. Refusals: "no such request" (also for another
  // agent's request), "that request was already <state>", "that request
  // has expired".
  StoredRequest cancel(const std::string& requestID, const Asker& asker);

  // withdrawDeparted withdraws, as their raiser's cancel would, every
  // pending and approved-but-unused request of each raising process that
  // `alive` says has ended: nobody is left to use the answer, so the phone
  // must no longer offer it. It gives how many raising processes that still
  // run have requests open, so a watcher knows whether to look again.
  std::size_t withdrawDeparted(const std::function<bool(const AgentProcess&)>& alive);

  // nudge raises a nudge of `kind` for the phones and returns it. Refusals:
  // "no phone is paired with this computer", and those of Nudges::raise.
  Nudge nudge(std::string_view kind);

  // --- Approving and denying ---

  // approve checks a phone's approval of `requestID` against the request
  // and the paired device `deviceID` (the digest, the P-256 signature, and
  // the ML-DSA-65 signature when the device paired with a usable one),
  // holds the credential it carries (until the end the phone wants,
  // measured as Approval::deadline does, or the ceiling, whichever comes
  // first), opens a standing approval when it grants one, and marks the
  // request approved; `credentialEnvelope` is the approval's "credential"
  // object or null, `road` "lan" or "cloud", `stamps` its "timing" (null
  // when none). Refusals are ServiceError::refused with the sentence for
  // the phone. When the request can no longer be marked approved
  // (answered, cancelled or expired meanwhile), the credential and the
  // allowance this call made are withdrawn and wiped before the store's
  // sentence is thrown. When the phone was forgotten or its record
  // recovered while the approval was being checked, the approval is
  // withdrawn as endGrants withdraws one, and refused "that device is not
  // paired here".
  StoredRequest approve(const std::string& requestID, const std::string& deviceID, const std::string& digest,
                        const std::string& signatureBase64, const std::optional<std::string>& pqSignatureBase64,
                        const nlohmann::json* credentialEnvelope, std::string_view road, const nlohmann::json& stamps);

  // deny marks `requestID` denied; the store's refusals pass up unchanged.
  StoredRequest deny(const std::string& requestID, std::string_view road, const nlohmann::json& stamps);

  // openCredential opens the credential an approval carries for `request`
  // with this run's cloud key; refusals as Approval::openCredential.
  Approval::Opened openCredential(const nlohmann::json& envelope, const StoredRequest& request);

  // credentialKinds are the credential kinds the computer knows.
  static const std::set<std::string, std::less<>>& credentialKinds() { return Approval::credentialKinds(); }

  // --- Spending credentials and ending allowances ---

  // Spent is a credential handed to the broker for its one call; the
  // holder's copy of the value is wiped when it is released.
  struct Spent {
    std::string name;
    std::string kind;
    crypto::SecureBytes value;
    std::int64_t expiresAt = 0;
    std::string deviceID;
  };

  // spendCredential takes the approved request `requestID` that `asker`
  // may reach, once, and the credential delivered for it. Refusals: the
  // store's sentences ("no such request" also for another agent's
  // request), and "that credential is gone — it expired or was already
  // taken", after which the request counts as taken.
  Spent spendCredential(const std::string& requestID, const Asker& asker);

  // endAllowance ends the standing approval opened by `requestID` with the
  // reason `why`; false when none was open.
  bool endAllowance(const std::string& requestID, const std::string& why);
  // endAllowances ends every standing approval with the reason `why`.
  void endAllowances(const std::string& why);
  // withdrawOpen withdraws every request still open, as the service stops
  // (Store::withdrawAll), and gives how many it withdrew.
  std::size_t withdrawOpen();

  // --- Secret announcements ---

  // Announced is what an announcement changed: the names it added, sorted,
  // and whether it was ignored as older than one already taken.
  struct Announced {
    std::vector<std::string> added;
    bool stale = false;
  };

  // announce makes `entries` (the phone's list of secrets) the computer's whole
  // list of secret names, unless `seq` is not above the last sequence
  // taken from `device`, and then records `seq`. The check and the
  // replacement happen under one lock, so a list that arrives late on the
  // other road never replaces a newer one. Refusals: "that is more secrets
  // than this computer will list", "a secret has no usable name"; both change
  // nothing.
  Announced announce(const nlohmann::json::array_t& entries, const Device& device, std::optional<std::int64_t> seq);

  // --- Site sign-in requests ---

  // askSignIn raises a "site.signin" request for the person to sign in to
  // `site` on the phone, keeping the session as `secret` (the site's host
  // when none); `site`, `secret` and `reason` are the ask's JSON values
  // (null when missing), `agent` and `client` the connection's names and
  // `process` its agent process, to which the request then belongs.
  // Refusals: givenText's for a `secret` or `reason` that is not text, "a
  // sign-in needs an https address, with no port and no
  // credentials in it", "that is not a name a secret can have", "the phone
  // already holds <name> as a <kind> secret; save the session under another
  // name", "no phone is paired with this computer", the store's sentences when
  // the pending list has no room for it, and the canonical encoder's
  // sentence.
  StoredRequest askSignIn(const nlohmann::json* site, const nlohmann::json* secret, const nlohmann::json* reason,
                          const std::optional<std::string>& agent, const std::optional<std::string>& client,
                          const std::optional<AgentProcess>& process = std::nullopt);

  // --- Behaviour profiles ---

  // kProfileOperation is the operation of a request to replace the
  // behaviour profile; kMaxProfile bounds the packed text in characters and
  // the profile once unpacked in bytes.
  static constexpr const char* kProfileOperation = "tripwire.replace";
  static constexpr std::size_t kMaxProfile = 4194304;

  // packedProfile is the packed profile text (base64 of gzip) in an op's
  // `value`, unchanged. Refusals: "a profile arrives base64-encoded and
  // gzipped" unless it is non-empty text, "that is too big to be a profile"
  // past kMaxProfile characters.
  static std::string packedProfile(const nlohmann::json* value);

  // offerProfile raises a "tripwire.replace" request carrying the packed
  // profile `blob`, for the person to approve on the phone, once the
  // profile passed every check; `reason` is the op's value, `agent` and
  // `client` the connection's names and `process` its agent process, to
  // which the request then belongs. Refusals: packedProfile's, "that
  // profile is not base64", the gzip reader's and the profile checks'
  // sentences, "no phone is paired with this computer", and the canonical
  // encoder's sentence. A refused offer stores nothing.
  StoredRequest offerProfile(const nlohmann::json* blob, const nlohmann::json* reason,
                             const std::optional<std::string>& agent, const std::optional<std::string>& client,
                             const std::optional<AgentProcess>& process = std::nullopt);

  // installProfile spends the approved profile request `requestID` that
  // `asker` may reach (the offering agent's process, or an admin), writes
  // its profile as the one the tripwire scores against, reloads the
  // tripwire and returns the new profile's about object with "ok": true.
  // Refusals: "no request under that id" (also for another agent's
  // request, as an unknown one), the store's sentence for a
  // request not approved, "that approval was not for a profile", "that
  // approval carried no profile", the unpacking's sentences (the approval
  // stays usable), the store's take sentences; a failed write leaves the
  // approval spent and the previous profile in place.
  nlohmann::json installProfile(const std::string& requestID, const Asker& asker);

  // --- Operations the fronts ask for ---

  // redeem takes the plainly approved request `requestID` that `asker` may
  // reach, once, and journals it as redeemed by `client`. Refusals: "no
  // such request" (also for another agent's request), "that approval
  // carries a credential — perform the request it authorises", and the
  // store's sentences.
  StoredRequest redeem(const std::string& requestID, const Asker& asker, const std::optional<std::string>& client);

  // PairingOpened is a pairing window just opened: its link, the host the
  // link names, and the fingerprint of the computer's keys to show beside it.
  struct PairingOpened {
    std::string url;
    std::string host;
    std::string fingerprint;
  };
  // openPairing opens a pairing window whose link names `host`, or
  // pairingHost() when nothing; refusals as Pairing::open.
  PairingOpened openPairing(const std::optional<std::string>& host);
  // cancelPairing drops the pairing window, if one is open.
  void cancelPairing();
  // forgetDevice removes the phone `deviceID`'s record, journals
  // "forgotten", and ends what the phone granted (endGrants); false, with
  // nothing changed or journaled, when there was none. Failures as
  // Devices::forget, after which nothing is ended.
  bool forgetDevice(const std::string& deviceID);
  // nudgeSeen forgets the held nudge when it is `nudgeID`; another id, or
  // none held, changes nothing.
  void nudgeSeen(std::string_view nudgeID);

  // --- Pairing and the phones' records ---

  // offerPairing takes a phone's offer into the live pairing window;
  // refusals as Pairing::offer. One under a paired id is journaled through
  // the refusal log ("pair-refused", why "paired-id"), counted by `from`.
  Pairing::Offered offerPairing(const std::string& token, const std::string& deviceID, const std::string& name,
                                const OfferedKeys& keys, std::string_view from = {});
  // confirmPairing takes the number the person tapped and stores the
  // phone, journals "paired" and tells the cloud road; failures as
  // Pairing::confirm. A wrong number is journaled as offerPairing's
  // refusal is (why "wrong-code"); nothing else that fails is.
  Pairing::Paired confirmPairing(const std::string& token, const std::string& code, std::string_view from = {});
  // recoverPhone lets a recovery code take over a phone's record, journals
  // "recovered", ends what the record's earlier phone granted (endGrants)
  // and tells the cloud road; failures as Pairing::recover.
  // Every refusal is journaled as "recovery-refused" with the record named
  // ("-" for none), why, and `from` (where the call came from); the refusal
  // that locks a record adds "recovery-locked", the one that begins the
  // pause "recovery-paused" with its end, each once.
  Pairing::Paired recoverPhone(const std::string& code, const std::string& name, const OfferedKeys& keys,
                               const std::optional<std::string>& deviceID, std::string_view from = "lan");
  // setCloudKey records `key` (X-Wing, raw) as the key the phone `deviceID`
  // has its copies sealed to; failures as Devices::edit. The caller tells
  // the cloud road (devicesChanged) when it should hear of it. A phone's
  // call carries no time, so a call caught on the way and sent later would
  // put back a key the phone has left: a key this phone's record held
  // earlier in this run (no box sealed before the run opens in it) is
  // refused, "that cloud key was replaced here before — a phone never goes
  // back to a key it left". Each change is journaled ("cloud-key", with the
  // fingerprints of the new key and of the one it replaced).
  void setCloudKey(const std::string& deviceID, const crypto::Bytes& key);

  // --- The computer's identity ---

  // fingerprint is the fingerprint of the computer's identity key; cloudCard
  // and cardOffer its signed card, as Identity gives them (loading or
  // making the keys on first use).
  std::string fingerprint();
  std::string cloudCard();
  nlohmann::json cardOffer();

  // --- What the fronts read, which sweeps what has ended ---

  // pendingRequests are the requests waiting for a phone, after expired
  // ones are swept.
  std::vector<StoredRequest> pendingRequests();
  // request is the request `requestID` whoever raised it, as the phones
  // see it; sweeps as Store::get does.
  std::optional<StoredRequest> request(std::string_view requestID);
  // openAllowances are the standing approvals still open, after ended ones
  // are swept.
  std::vector<Allowance> openAllowances();
  // credentialWaiting tells whether a credential is held for `requestID`.
  bool credentialWaiting(const std::string& requestID);
  // useAllowance is a use of the standing approval open for `name` to
  // `agent`, when one is; as Allowances::use.
  std::optional<Allowances::Use> useAllowance(const std::string& name, const AgentProcess& agent);
  // scrubCredentials wipes every credential held; the runtime's last step.
  void scrubCredentials();

  // --- The tripwire ---

  // profileAbout is the tripwire's status object, as Tripwire::about.
  nlohmann::json profileAbout();
  // observe passes a reported message to the tripwire, as Tripwire::observe.
  void observe(const nlohmann::json* sender, const nlohmann::json* ts, const nlohmann::json* text,
               const nlohmann::json* gap, const nlohmann::json* burstlen, const nlohmann::json* pos);

  // --- Callers, events and the journal ---

  // callerHello and callerGoodbye record an agent's connection coming and
  // going, as Callers::hello and Callers::goodbye.
  std::int64_t callerHello(const std::optional<std::string>& client, const std::string& agent,
                           const std::string& scope);
  void callerGoodbye(const std::optional<std::string>& client, const std::string& agent);
  // subscribe and unsubscribe add and drop a sink of the live events, as
  // Events does.
  std::int64_t subscribe(Events::Sink sink);
  void unsubscribe(std::int64_t token);
  // record journals `event` with `fields`; never throws, as Journal::write.
  void record(std::string_view event, const nlohmann::json& fields = nlohmann::json::object()) noexcept;
  // keepJournalLosses keeps the count of journal lines lost and not yet
  // told for the next start (Journal::keepLosses), as the service stops.
  void keepJournalLosses() noexcept;
  // recordRefusal journals `event` with `fields` in the bounded form of the
  // refusals anyone can cause without anything of a phone's (RefusalLog):
  // `source` is where it came from (an address, or a road), `kind` why it
  // was refused. Never throws.
  void recordRefusal(std::string_view event, std::string_view source, std::string_view kind,
                     const nlohmann::json& fields) noexcept;
  // refuseRecovery journals a recovery from `from` that the LAN route
  // refused before the service looked at a code, `why` ("incomplete",
  // "bad-key"), naming the record `deviceID` it asked for, as the service
  // journals the ones it refuses itself. Never throws.
  void refuseRecovery(const std::optional<std::string>& deviceID, std::string_view from, std::string_view why) noexcept;
  // closeRefusals journals what the refusal log still counts; the runtime
  // calls it as it stops. Never throws.
  void closeRefusals() noexcept;
  // unanswered journals, in the bounded form of the refusals, a failure
  // that carries none of the system's sentences under the front named
  // `front`, and gives the sentence its peer is told (Unanswered). Never
  // throws.
  const char* unanswered(std::string_view front, const std::exception_ptr& failure) noexcept;

 private:
  // refusePairing journals a refused pairing that `refusal` names, through
  // the refusal log; one it names nothing of is not journaled.
  void refusePairing(const Pairing::Refusal& refusal, std::string_view from) noexcept;
  nlohmann::json statusLine();
  nlohmann::json cloudState() const;
  // notifyCloud leaves `request` for the phones away from home, when the
  // service has a cloud road.
  void notifyCloud(const StoredRequest& request);

  // enter completes `draft` (its operation, fields, credential name,
  // call, profile and agent process set) as a pending request living
  // `window` seconds: mints its id, encodes its canonical text, asks the
  // tripwire for a notice when `askNotice`, and stores it.
  StoredRequest enter(StoredRequest draft, std::int64_t window, bool askNotice);
  // settle approves a request just raised with a standing approval's grant.
  StoredRequest settle(const StoredRequest& request, Allowances::Use& allowed);
  // requirePhone refuses when no phone is paired.
  void requirePhone() const;

  // endGrants ends every standing approval the phone `deviceID` opened and
  // withdraws every approval of its that no agent has used yet, `why`
  // ("forgotten" or "recovered") being the phone's leaving: the phone that
  // granted them can no longer end them, and a phone that took its place
  // never saw them. A credential already spent stays spent.
  void endGrants(const std::string& deviceID, const char* why);
  // withdrawGranted withdraws the approved request `requestID` as endGrants
  // does, wiping its credential and ending a standing approval it opened;
  // nothing when it was used or ended meanwhile.
  void withdrawGranted(const std::string& requestID, const char* why);
  // leftSince is why the phone `deviceID` whose device secret had the
  // digest `record` is no longer the paired phone of that id ("forgotten"
  // when no record has the id, "recovered" when another secret holds it),
  // or nothing while it still is. An approval checked against the record
  // before it left is withdrawn by it once its decision is in, so a forget
  // or a recovery landing between the check and the decision ends it too.
  std::optional<const char*> leftSince(const std::string& deviceID, const std::string& record) const;

  // ServiceParts, in the tests' support, reaches the parts themselves to
  // arrange what no front can: a phone paired without the ceremony, a list
  // of secrets, a request in a given state.
  friend class ServiceParts;

  const platform::Clock& clock_;
  // Built first and needing nothing.
  Callers callers_;
  std::vector<std::string> listenAddresses_{"127.0.0.1"};
  std::atomic<std::int64_t> listenPort_{0};
  std::optional<std::string> cloudFolder_;
  const Home home_;  // made to exist, mode 0700, before anything reads it
  const Config config_;
  // Needing only the home and the clock, the one journal is made before
  // every part that writes to it.
  Journal journal_;
  // After the journal it writes to, so it is gone first: its alarm ends
  // windows on a thread of its own, which the destructor stops.
  RefusalLog refusals_;
  std::unique_ptr<Identity> identity_;  // keys loaded or made before the rest is built
  // The records paired before this run replaced the computer's key, by id,
  // with the secret each held then: each pinned the key that is gone, so
  // until it pairs anew or recovers its phone trusts nothing this computer
  // signs. Set once as the service is built; read-only after.
  std::map<std::string, std::string> unpinned_;
  Devices devices_;
  Pairing pairing_;  // after the registry and the identity it holds
  Store store_;
  RaiseRate raiseRate_;  // how fast each agent process may raise
  Credentials credentials_;
  SecretNames secrets_;
  Chain chain_;
  Events events_;
  // After the journal and the events its hook writes to, so it is gone
  // before them: its alarm ends allowances on a thread of its own, and the
  // destructor stops that thread first.
  Allowances allowances_;
  Nudges nudges_;
  Tripwire tripwire_;

  // Written once by the runtime before any front starts, then only read.
  std::weak_ptr<CloudHook> cloud_;

  // Keeps approvals and settlements of one request apart, so a failed one
  // never withdraws the credential of the one that won.
  RequestClaims claims_;
  // Held across an announcement's sequence check, the list's replacement
  // and the recording of its sequence, the file write included.
  std::mutex announcing_;
  // Held across a cloud key's check and its recording, the file write
  // included; guards leftKeys_.
  std::mutex keying_;
  // The SHA-256 (hex) of each cloud key a phone's record held and left in
  // this run, by device id, the newest kMaxLeftKeys of each.
  std::map<std::string, std::deque<std::string>> leftKeys_;
};

}  // namespace vellacort::service
