// Implementation details: the pairing code is one random byte modulo 100,
// and the two decoys are drawn the same way until three distinct numbers
// are held; their order is shuffled with unbiased draws. A window's end is
// kept in whole epoch seconds, clamped so that a hand-edited window length
// cannot overflow. The pairing answer, the proof and the link are formats
// the phone reads; see the header of Pairing.hpp for the steps.
#include "service/road/Pairing.hpp"

#include <algorithm>

#include "crypto/CryptoError.hpp"
#include "crypto/MlDsa65.hpp"
#include "crypto/P256.hpp"
#include "crypto/SecureBytes.hpp"
#include "crypto/Sha.hpp"
#include "crypto/XWing.hpp"
#include "kit/Base64.hpp"
#include "kit/CloudSeal.hpp"
#include "kit/Controls.hpp"
#include "kit/Fingerprint.hpp"
#include "kit/Graphemes.hpp"
#include "kit/JsonWriter.hpp"
#include "kit/SaturatingSum.hpp"
#include "kit/SecretText.hpp"
#include "service/base/Ids.hpp"
#include "service/base/ServiceError.hpp"
#include "service/road/Recovery.hpp"

namespace vellacort::service {

namespace {

constexpr const char* kNoWindow = "no pairing window is open";
constexpr const char* kWrongToken = "that token is not the one on the screen";
constexpr const char* kAlreadyOffered = "a pairing is already waiting to be confirmed";
constexpr const char* kNotADeviceID = "that is not a device id";
constexpr const char* kNoCloudKey = "that offer carries no key to seal the answer to";
constexpr const char* kNothingToConfirm = "no pairing is waiting to be confirmed";
constexpr const char* kWrongCode = "that is not the code on the terminal";
constexpr const char* kWillNotOpen = "that code will not open this computer";
constexpr const char* kNoKeyForAnswer = "that phone offered no key to seal the answer to";
// Every approval is checked against both of a phone's keys; a phone that
// offers only one would have its approvals checked by that one alone.
constexpr const char* kNoPQKey =
    "that phone offered no post-quantum key \u2014 every approval here is signed with both keys";
constexpr const char* kAlreadyPaired = "a phone with that id is paired here \u2014 forget it first";

// kSaverThread names the thread that writes the wrong codes counted.
constexpr const char* kSaverThread = "vellacort.codes";

// standIns are Recovery::count entries of the stored form, each under a
// salt of its own, that only a code normalised to nothing matches; a match
// with one opens nothing.
std::vector<std::string> standIns() {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < Recovery::count; ++i) {
    std::string salt = std::to_string(i);
    salt.insert(0, 16 - salt.size(), '0');
    out.push_back(Recovery::hash("", salt));
  }
  return out;
}

// Bytes of a device secret and a token, drawn from the secure source.
constexpr std::size_t kSecretBytes = 24;
constexpr std::size_t kTokenBytes = 16;

std::string twoDigits(std::uint8_t byte) {
  const int n = byte % 100;
  return std::string{static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
}

// deviceSecret draws a fresh device secret, kSecretBytes random bytes as
// lower-case hex digits, written straight into wiped memory of its final
// size so no growing string ever holds it.
crypto::SecureBytes deviceSecret(crypto::RandomSource& random) {
  static constexpr char kHex[] = "0123456789abcdef";
  const crypto::SecureBytes drawn = random.secureBytes(kSecretBytes);
  crypto::SecureBytes out(drawn.size() * 2);
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    out.data()[2 * i] = static_cast<std::uint8_t>(kHex[drawn.data()[i] >> 4]);
    out.data()[2 * i + 1] = static_cast<std::uint8_t>(kHex[drawn.data()[i] & 0x0F]);
  }
  return out;
}

// shownName is the name a phone gives itself as it is kept and shown: one
// line, with nothing in it that would reverse, split or hide the text round
// it on this computer's screens, cut to kMaxName characters.
std::string shownName(std::string_view name) {
  return kit::Graphemes::clip(kit::Controls::oneLine(name), Pairing::kMaxName);
}

}  // namespace

// --- OfferedKeys ---

OfferedKeys OfferedKeys::make(const crypto::Bytes& spki, const std::optional<crypto::Bytes>& pq,
                              const std::optional<crypto::Bytes>& cloudKey) {
  OfferedKeys keys;
  try {
    keys.spki = crypto::P256PublicKey::fromDer(spki).der();
  } catch (const crypto::CryptoError&) {
    try {
      keys.spki = crypto::P256PublicKey::fromX963(spki).der();
    } catch (const crypto::CryptoError&) {
      throw PairError::refused("that is not a P-256 public key");
    }
  }
  if (pq) {
    try {
      crypto::MlDsa65PublicKey::fromRaw(*pq);
    } catch (const crypto::CryptoError&) {
      throw PairError::refused("that is not an ML-DSA-65 public key");
    }
    keys.pq = *pq;
  }
  if (cloudKey) {
    try {
      crypto::XWingPublicKey::fromRaw(*cloudKey);
    } catch (const crypto::CryptoError&) {
      throw PairError::refused("that is not an X-Wing public key");
    }
    keys.cloudKey = *cloudKey;
  }
  return keys;
}

// --- Pairing ---

const char* Pairing::endingName(Ending ending) {
  switch (ending) {
    case Ending::none:
      return "none";
    case Ending::open:
      return "open";
    case Ending::confirming:
      return "confirming";
    case Ending::paired:
      return "paired";
    case Ending::wrongCode:
      return "wrong code";
    case Ending::expired:
      return "expired";
    case Ending::cancelled:
      return "cancelled";
    case Ending::failed:
      return "failed";
  }
  return "none";
}

Pairing::Pairing(Devices& devices, Identity& identity, Config config, const platform::Clock& clock,
                 crypto::RandomSource& random, platform::Alarm* alarm)
    : devices_(devices),
      identity_(identity),
      config_(std::move(config)),
      port_(config_.listenPort),
      clock_(clock),
      random_(random),
      standIns_(standIns()),
      ownAlarm_(alarm != nullptr ? nullptr : platform::Alarm::onThread(clock, kSaverThread)),
      alarm_(alarm != nullptr ? alarm : ownAlarm_.get()) {}

Pairing::~Pairing() {
  {
    std::lock_guard lock(mutex_);
    alarm_->disarm();
    alarm_ = nullptr;
  }
  // Stopping an alarm of its own waits for a write it has under way.
  ownAlarm_.reset();
  try {
    saveFailures();
  } catch (...) {
    // Going away: what could not be written is lost with the run.
  }
}

void Pairing::room() const {
  const std::int64_t limit = std::max<std::int64_t>(config_.maxPhones, 1);
  if (static_cast<std::int64_t>(devices_.count()) < limit) {
    return;
  }
  if (config_.maxPhones > 1) {
    throw PairError::refused("This computer already has " + std::to_string(config_.maxPhones) +
                             " phones, which is its limit. Forget one to pair another.");
  }
  throw PairError::refused(
      "This computer already has its phone. Forget it to pair another, or replace it with a recovery code.");
}

std::string Pairing::open(const std::string& host, std::optional<std::int64_t> seconds) {
  room();
  const std::int64_t window = seconds.value_or(config_.pairWindowSeconds);
  const std::int64_t now = clock_.nowSeconds();
  PairSession session;
  session.opensAt = now;
  session.expiresAt = kit::saturatingSum(now, window);
  session.endsAt = kit::saturatingSum(clock_.bootSeconds(), window);
  {
    std::lock_guard lock(mutex_);
    session.token = random_.hex(kTokenBytes);
    current_ = session;
    last_ = Ending::open;
  }
  return "vellacort://pair?v=1&d=" + config_.daemonID + "&h=" + host + "&p=" + std::to_string(port_.load()) +
         "&t=" + session.token + "&f=" + identity_.fingerprint();
}

std::string Pairing::failure() const {
  std::lock_guard lock(mutex_);
  return last_ == Ending::failed ? failure_ : std::string();
}

void Pairing::failed(const std::string& sentence) {
  std::lock_guard lock(mutex_);
  last_ = Ending::failed;
  failure_ = sentence;
}

std::optional<PairSession> Pairing::session() const {
  std::lock_guard lock(mutex_);
  if (!current_ || clock_.bootSeconds() >= current_->endsAt) {
    return std::nullopt;
  }
  return current_;
}

Pairing::Ending Pairing::ending() const {
  std::lock_guard lock(mutex_);
  if (current_) {
    return clock_.bootSeconds() < current_->endsAt ? Ending::open : Ending::expired;
  }
  return last_;
}

void Pairing::cancel() {
  std::lock_guard lock(mutex_);
  if (current_) {
    last_ = Ending::cancelled;
  }
  current_.reset();
}

Pairing::Offered Pairing::offer(const std::string& token, const std::string& deviceID, const std::string& name,
                                const OfferedKeys& keys, Refusal* refusal) {
  std::lock_guard lock(mutex_);
  if (!current_ || clock_.bootSeconds() >= current_->endsAt) {
    throw PairError::refused(kNoWindow);
  }
  PairSession& session = *current_;
  if (!crypto::constantTimeEqual(session.token, token)) {
    throw PairError::refused(kWrongToken);
  }
  if (session.state == "offered" && session.deviceID == deviceID && session.spki == keys.spki) {
    return {kit::Fingerprint::of(session.spki),
            session.pq ? std::optional(kit::Fingerprint::of(*session.pq)) : std::nullopt, session.choices};
  }
  if (session.state != "open") {
    throw PairError::refused(kAlreadyOffered);
  }
  if (!Ids::isID(deviceID)) {
    throw PairError::refused(kNotADeviceID);
  }
  if (!keys.cloudKey) {
    throw PairError::refused(kNoCloudKey);
  }
  if (!keys.pq) {
    throw PairError::refused(kNoPQKey);
  }
  // Stored, the offer would take the record of the phone paired under that
  // id, its recovery codes with it, without a word to the person. There is
  // no way to choose that here: the paired phone is forgotten first, or
  // replaced with one of its recovery codes.
  if (devices_.device(deviceID)) {
    if (refusal != nullptr) {
      refusal->deviceID = deviceID;
      refusal->why = "paired-id";
    }
    throw PairError::refused(kAlreadyPaired);
  }
  room();

  const std::string code = twoDigits(random_.bytes(1)[0]);
  std::vector<std::string> choices{code};
  while (choices.size() < 3) {
    std::string another = twoDigits(random_.bytes(1)[0]);
    if (std::find(choices.begin(), choices.end(), another) == choices.end()) {
      choices.push_back(std::move(another));
    }
  }
  // Fisher-Yates over unbiased draws: a byte is redrawn while it falls in
  // the part of 0..255 that would favour some positions.
  for (std::size_t i = choices.size() - 1; i > 0; --i) {
    const std::size_t span = i + 1;
    const std::size_t limit = 256 - 256 % span;
    std::size_t b = 0;
    do {
      b = random_.bytes(1)[0];
    } while (b >= limit);
    std::swap(choices[i], choices[b % span]);
  }

  session.state = "offered";
  session.code = code;
  session.choices = choices;
  session.deviceID = deviceID;
  session.name = shownName(name);
  session.spki = keys.spki;
  session.pq = keys.pq;
  session.cloudKey = keys.cloudKey;
  return {kit::Fingerprint::of(keys.spki), keys.pq ? std::optional(kit::Fingerprint::of(*keys.pq)) : std::nullopt,
          choices};
}

Pairing::Paired Pairing::confirm(const std::string& token, const std::string& code, Refusal* refusal) {
  PairSession taken;
  std::vector<std::string> codes;
  crypto::SecureBytes secret;
  {
    std::lock_guard lock(mutex_);
    if (!current_ || clock_.bootSeconds() >= current_->endsAt || current_->state != "offered" ||
        !crypto::constantTimeEqual(current_->token, token)) {
      throw PairError::refused(kNothingToConfirm);
    }
    if (!crypto::constantTimeEqual(current_->code, code)) {
      if (refusal != nullptr) {
        refusal->deviceID = current_->deviceID;
        refusal->why = "wrong-code";
      }
      current_.reset();
      last_ = Ending::wrongCode;
      throw PairError::refused(kWrongCode);
    }
    taken = std::move(*current_);
    current_.reset();
    last_ = Ending::confirming;
    codes = Recovery::mint(random_);
    secret = deviceSecret(random_);
  }

  Device record;
  record.deviceID = taken.deviceID;
  record.name = taken.name;
  record.spki = taken.spki;
  record.pq = taken.pq;
  record.cloudKey = taken.cloudKey;
  record.secret = Devices::digest(crypto::textView(secret));
  record.pairedAt = clock_.nowSeconds();
  record.recoveryFailures = 0;
  try {
    {
      std::lock_guard lock(mutex_);
      record.recovery = Recovery::hashes(codes, random_);
    }
    nlohmann::json payload = answer(record);
    payload["recovery_codes"] = codes;
    Paired paired = seal(record, payload, secret);
    devices_.put(record);
    std::lock_guard lock(mutex_);
    last_ = Ending::paired;
    return paired;
  } catch (const PairError& error) {
    failed(error.what());
    throw;
  } catch (const ServiceError& error) {
    failed(error.what());
    throw;
  } catch (...) {
    failed({});
    throw;
  }
}

Pairing::Paired Pairing::recover(const std::string& code, const std::string& name, const OfferedKeys& keys,
                                 const std::optional<std::string>& deviceID, Refusal* refusal) {
  Refusal told;
  if (deviceID && !deviceID->empty()) {
    told.deviceID = *deviceID;
  }
  const auto refuse = [&](const char* why, const char* sentence) {
    told.why = why;
    if (refusal != nullptr) {
      *refusal = told;
    }
    return PairError::refused(sentence);
  };
  // Without a key to seal the answer to, the phone could never read it:
  // refuse before a code is looked at, so none is spent for nothing.
  if (!keys.cloudKey) {
    throw refuse("no-key", kNoKeyForAnswer);
  }
  if (!keys.pq) {
    throw refuse("no-pq-key", kNoPQKey);
  }
  std::lock_guard one(recovering_);
  const std::int64_t now = clock_.nowSeconds();

  std::optional<Device> found;
  std::size_t index = 0;
  if (!told.deviceID.empty()) {
    found = devices_.device(told.deviceID);
    // The same work for every id, paired, locked or not: the code is
    // matched against Recovery::count entries, the record's own first, and
    // nothing is written before the answer.
    std::vector<std::string> entries = found ? found->recovery : std::vector<std::string>();
    const std::size_t own = entries.size();
    entries.insert(entries.end(), standIns_.begin() + static_cast<std::ptrdiff_t>(std::min(own, standIns_.size())),
                   standIns_.end());
    const auto matched = Recovery::match(code, entries);
    if (!found) {
      throw refuse("no-phone", kWillNotOpen);
    }
    std::lock_guard lock(mutex_);
    const std::int64_t failures = failuresLocked(*found);
    if (failures >= Recovery::maxFailures) {
      throw refuse("locked", kWillNotOpen);
    }
    if (!matched || *matched >= own) {
      unsaved_[found->deviceID] = Unsaved{found->secret, failures + 1};
      told.locked = failures + 1 >= Recovery::maxFailures;
      if (alarm_ != nullptr && !saveArmed_) {
        saveArmed_ = true;
        alarm_->arm(kit::saturatingSum(clock_.bootSeconds(), 1), [this] {
          try {
            saveFailures();
          } catch (...) {
            // Still counted in memory; the next wrong code or the stop writes it.
          }
        });
      }
      throw refuse("wrong-code", kWillNotOpen);
    }
    index = *matched;
  } else {
    {
      std::lock_guard lock(mutex_);
      if (blindPauseEnds_ > clock_.bootSeconds()) {
        throw refuse("paused", kWillNotOpen);
      }
    }
    for (auto& device : devices_.all()) {
      if (const auto matched = Recovery::match(code, device.recovery)) {
        found = std::move(device);
        index = *matched;
        break;
      }
    }
    if (!found) {
      std::lock_guard lock(mutex_);
      if (++blindFailures_ >= Recovery::maxBlindFailures) {
        blindFailures_ = 0;
        blindPausedUntil_ = now + Recovery::blindPauseSeconds;
        blindPauseEnds_ = clock_.bootSeconds() + Recovery::blindPauseSeconds;
        told.pausedUntil = blindPausedUntil_;
      }
      throw refuse("wrong-code", kWillNotOpen);
    }
  }

  Device record = *found;
  record.recovery.erase(record.recovery.begin() + static_cast<std::ptrdiff_t>(index));
  record.recoveryFailures = 0;
  record.spki = keys.spki;
  record.pq = keys.pq;
  record.cloudKey = keys.cloudKey;
  crypto::SecureBytes secret;
  {
    std::lock_guard lock(mutex_);
    secret = deviceSecret(random_);
  }
  record.secret = Devices::digest(crypto::textView(secret));
  record.announceSeq.reset();
  if (std::string shown = shownName(name); !shown.empty()) {
    record.name = std::move(shown);
  }
  nlohmann::json payload = answer(record);
  payload["recovery_left"] = record.recovery.size();
  Paired paired = seal(record, payload, secret);
  // The record was read before the code was matched; a forget (or another
  // recovery) since then wins, and this one writes nothing.
  if (!devices_.replace(record, found->secret)) {
    throw refuse("forgotten", kWillNotOpen);
  }
  std::lock_guard lock(mutex_);
  blindFailures_ = 0;
  unsaved_.erase(record.deviceID);
  return paired;
}

std::int64_t Pairing::failuresLocked(const Device& device) const {
  const auto found = unsaved_.find(device.deviceID);
  const bool same = found != unsaved_.end() && found->second.secret == device.secret;
  return std::max(device.recoveryFailures, same ? found->second.failures : std::int64_t{0});
}

std::int64_t Pairing::recoveryFailures(const Device& device) const {
  std::lock_guard lock(mutex_);
  return failuresLocked(device);
}

bool Pairing::recoveryLocked(const Device& device) const { return recoveryFailures(device) >= Recovery::maxFailures; }

void Pairing::saveFailures() {
  std::map<std::string, Unsaved> pending;
  {
    std::lock_guard lock(mutex_);
    saveArmed_ = false;
    pending = unsaved_;
  }
  for (const auto& entry : pending) {
    const std::string& id = entry.first;
    const Unsaved& unsaved = entry.second;
    const std::optional<Device> record = devices_.device(id);
    if (!record || record->secret != unsaved.secret) {
      // Gone or recovered (a new secret) since: the count stands for no
      // record, and is let go.
      std::lock_guard lock(mutex_);
      const auto found = unsaved_.find(id);
      if (found != unsaved_.end() && found->second.secret == unsaved.secret) {
        unsaved_.erase(found);
      }
      continue;
    }
    // Once written the count stays here too: a recovery under way may have
    // read the record before this write, and counting from that record
    // alone would give back the codes just written.
    if (record->recoveryFailures >= unsaved.failures) {
      continue;
    }
    try {
      devices_.edit(id, [&](Device& device) {
        if (device.secret == unsaved.secret) {
          device.recoveryFailures = std::max(device.recoveryFailures, unsaved.failures);
        }
      });
    } catch (const std::exception&) {
      // The registry journals why; the count stays here meanwhile.
    }
  }
}

std::optional<std::int64_t> Pairing::pausedUntil() const {
  std::lock_guard lock(mutex_);
  if (blindPauseEnds_ > clock_.bootSeconds()) {
    return blindPausedUntil_;
  }
  return std::nullopt;
}

nlohmann::json Pairing::answer(const Device& device) {
  const crypto::Bytes signed_ = proof(config_.daemonID, device);
  const crypto::Bytes signature = identity_.sign(signed_);
  const crypto::Bytes signaturePQ = identity_.signPQ(signed_);
  const crypto::Bytes macPQ = identity_.pqPublicKey();
  nlohmann::json out = {
      {"ok", true},
      {"paired", true},
      {"device_id", device.deviceID},
      {"fingerprint", device.fingerprint()},
      {"proof", kit::Base64::encode(signature)},
      {"proof_pq", kit::Base64::encode(signaturePQ)},
      {"daemon",
       {{"daemon_id", config_.daemonID},
        {"host", config_.host},
        {"spki_b64", identity_.spkiBase64()},
        {"fingerprint", identity_.fingerprint()},
        {"pq_b64", identity_.pqBase64()},
        {"fingerprint_pq", kit::Fingerprint::of(macPQ)},
        {"cloud", config_.cloud.enabled}}},
  };
  if (device.pq) {
    out["fingerprint_pq"] = device.pqFingerprint();
  }
  return out;
}

Pairing::Paired Pairing::seal(const Device& device, const nlohmann::json& payload,
                              const crypto::SecureBytes& secret) const {
  if (!device.cloudKey) {
    throw PairError::unsealable();
  }
  try {
    const crypto::SecureBytes text = kit::SecretText::object(payload, "device_secret", secret.view());
    return {kit::CloudSeal::seal(text.view(), *device.cloudKey, "pairing", device.deviceID), device};
  } catch (const std::exception&) {
    throw PairError::unsealable();
  }
}

crypto::Bytes Pairing::proof(const std::string& daemonID, const Device& device) {
  const std::string text = "vellacort-paired-v1|" + daemonID + "|" + device.deviceID + "|" +
                           kit::Fingerprint::of(device.spki) + "|" +
                           (device.pq ? kit::Fingerprint::of(*device.pq) : "-") + "|-|" +
                           (device.cloudKey ? kit::Fingerprint::of(*device.cloudKey) : "-");
  return crypto::Bytes(text.begin(), text.end());
}

}  // namespace vellacort::service
