// Implementation details: "devices.json" is one compact JSON array, one
// object per record in ascending pairedAt order, each object's keys sorted:
// "announceSeq", "cloudKey", "deviceID", "name", "pairedAt", "pq",
// "recovery", "recoveryFailures", "secret", "spki". The byte fields are
// standard padded base64; absent optionals are left out, never null; every
// "/" in a text is written "\/" (the reader takes both forms). A record
// that misses a required key, holds a wrong type or bad base64 makes the
// whole file unreadable: there is no per-record skipping.
#include "service/road/Devices.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "crypto/CryptoError.hpp"
#include "crypto/SecureBytes.hpp"
#include "crypto/Sha.hpp"
#include "kit/Base64.hpp"
#include "kit/Fingerprint.hpp"
#include "kit/JsonValues.hpp"
#include "kit/JsonWriter.hpp"
#include "service/base/Damaged.hpp"
#include "service/base/Journal.hpp"
#include "service/base/ServiceError.hpp"

namespace vellacort::service {

namespace {

using kit::JsonValues::member;
using kit::JsonValues::whole;
using nlohmann::json;

bool byPairedAt(const Device& a, const Device& b) {
  // Equal pairing times have no order of their own; the id makes the file
  // the same for the same records.
  if (a.pairedAt != b.pairedAt) {
    return a.pairedAt < b.pairedAt;
  }
  return a.deviceID < b.deviceID;
}

// The readers below give nothing for a missing key or a wrong type; the
// optional readers also take null as absent.

std::optional<crypto::Bytes> bytes(const json& value) {
  if (!value.is_string()) {
    return std::nullopt;
  }
  return kit::Base64::decode(value.get_ref<const std::string&>());
}

// optional reads an optional key: absent or null is an empty optional, a
// value that `read` refuses fails the whole record.
template <typename Read>
auto optional(const json& object, const char* key, Read read, bool& ok) -> decltype(read(object)) {
  const json* value = member(object, key);
  if (value == nullptr || value->is_null()) {
    return std::nullopt;
  }
  auto out = read(*value);
  if (!out) {
    ok = false;
  }
  return out;
}

std::optional<Device> decodeOne(const json& object) {
  if (!object.is_object()) {
    return std::nullopt;
  }
  Device device;
  auto deviceID = kit::JsonValues::optionalText(object, "deviceID");
  auto name = kit::JsonValues::optionalText(object, "name");
  auto secret = kit::JsonValues::optionalText(object, "secret");
  const json* spki = member(object, "spki");
  const json* pairedAt = member(object, "pairedAt");
  const json* failures = member(object, "recoveryFailures");
  auto recovery = kit::JsonValues::texts(object, "recovery");
  if (!deviceID || !name || !secret || spki == nullptr || pairedAt == nullptr || failures == nullptr || !recovery) {
    return std::nullopt;
  }
  auto spkiBytes = bytes(*spki);
  auto pairedAtValue = whole(*pairedAt);
  auto failuresValue = whole(*failures);
  if (!spkiBytes || !pairedAtValue || !failuresValue) {
    return std::nullopt;
  }
  bool ok = true;
  device.pq = optional(object, "pq", bytes, ok);
  device.cloudKey = optional(object, "cloudKey", bytes, ok);
  device.announceSeq = optional(
      object, "announceSeq", [](const json& value) { return whole(value); }, ok);
  if (!ok) {
    return std::nullopt;
  }
  device.deviceID = std::move(*deviceID);
  device.name = std::move(*name);
  device.secret = std::move(*secret);
  device.spki = std::move(*spkiBytes);
  device.pairedAt = *pairedAtValue;
  device.recoveryFailures = *failuresValue;
  device.recovery = std::move(*recovery);
  return device;
}

}  // namespace

// --- Device ---

std::string Device::fingerprint() const { return kit::Fingerprint::of(spki); }

std::string Device::pqFingerprint() const { return pq ? kit::Fingerprint::of(*pq) : "-"; }

std::optional<crypto::P256PublicKey> Device::publicKey() const {
  try {
    return crypto::P256PublicKey::fromDer(spki);
  } catch (const crypto::CryptoError&) {
    return std::nullopt;
  }
}

std::optional<crypto::MlDsa65PublicKey> Device::pqPublicKey() const {
  if (!pq) {
    return std::nullopt;
  }
  try {
    return crypto::MlDsa65PublicKey::fromRaw(*pq);
  } catch (const crypto::CryptoError&) {
    return std::nullopt;
  }
}

// --- Devices ---

Devices::Devices(Home home, Journal& journal, const platform::Clock& clock)
    : home_(std::move(home)), journal_(journal), clock_(clock) {
  std::optional<std::string> content;
  try {
    content = home_.readText(kFile, kMaxFileBytes);
  } catch (const HomeError&) {
    damaged_ = !setAside("unreadable");
    return;
  }
  if (!content) {
    return;
  }
  auto decoded = decode(*content);
  if (!decoded) {
    damaged_ = !setAside("undecodable");
    return;
  }
  // Two records under one id come only from a hand edit; the later one in
  // the file, the more recently paired, wins.
  for (auto& device : *decoded) {
    std::string id = device.deviceID;
    byID_.insert_or_assign(std::move(id), std::move(device));
  }
}

bool Devices::setAside(const std::string& why) {
  return Damaged::setAside(home_, journal_, kFile, "devices-unreadable", why, clock_.nowSeconds()).has_value();
}

std::string Devices::encode(const std::vector<Device>& devices) {
  json out = json::array();
  for (const auto& device : devices) {
    json object = {
        {"deviceID", device.deviceID},
        {"name", device.name},
        {"pairedAt", device.pairedAt},
        {"recovery", device.recovery},
        {"recoveryFailures", device.recoveryFailures},
        {"secret", device.secret},
        {"spki", kit::Base64::encode(device.spki)},
    };
    if (device.announceSeq) {
      object["announceSeq"] = *device.announceSeq;
    }
    if (device.cloudKey) {
      object["cloudKey"] = kit::Base64::encode(*device.cloudKey);
    }
    if (device.pq) {
      object["pq"] = kit::Base64::encode(*device.pq);
    }
    out.push_back(std::move(object));
  }
  return kit::JsonWriter::write(out, kit::JsonWriter::Layout::compact);
}

std::optional<std::vector<Device>> Devices::decode(std::string_view text) {
  return kit::JsonValues::records<Device>(text, decodeOne);
}

std::vector<Device> Devices::all() const {
  std::vector<Device> out;
  {
    std::lock_guard lock(mutex_);
    out.reserve(byID_.size());
    for (const auto& [id, device] : byID_) {
      out.push_back(device);
    }
  }
  std::sort(out.begin(), out.end(), byPairedAt);
  return out;
}

std::size_t Devices::count() const {
  std::lock_guard lock(mutex_);
  return byID_.size();
}

bool Devices::isEmpty() const { return count() == 0; }

std::optional<Device> Devices::device(const std::string& deviceID) const {
  std::lock_guard lock(mutex_);
  auto found = byID_.find(deviceID);
  if (found == byID_.end()) {
    return std::nullopt;
  }
  return found->second;
}

Devices::Records Devices::records() const {
  std::lock_guard lock(mutex_);
  return byID_;
}

void Devices::put(Device device) {
  std::lock_guard write(writeMutex_);
  Records next = records();
  std::string id = device.deviceID;
  next.insert_or_assign(std::move(id), std::move(device));
  commit(std::move(next));
}

bool Devices::replace(Device device, const std::string& secret) {
  std::lock_guard write(writeMutex_);
  Records next = records();
  const auto found = next.find(device.deviceID);
  if (found == next.end() || !crypto::constantTimeEqual(found->second.secret, secret)) {
    return false;
  }
  found->second = std::move(device);
  commit(std::move(next));
  return true;
}

bool Devices::forget(const std::string& deviceID) {
  std::lock_guard write(writeMutex_);
  Records next = records();
  if (next.erase(deviceID) == 0) {
    return false;
  }
  commit(std::move(next));
  return true;
}

void Devices::edit(const std::string& deviceID, const std::function<void(Device&)>& change) {
  std::lock_guard write(writeMutex_);
  Records next = records();
  auto found = next.find(deviceID);
  if (found == next.end()) {
    return;
  }
  change(found->second);
  commit(std::move(next));
}

std::string Devices::digest(std::string_view secret) { return crypto::Sha256::hex(crypto::bytesOf(secret)); }

std::optional<Device> Devices::authenticate(const std::string& deviceID, std::string_view secret) const {
  auto found = device(deviceID);
  // A hand-edited record with an empty digest must not let in anyone.
  if (!found || found->secret.empty() || !crypto::constantTimeEqual(found->secret, digest(secret))) {
    return std::nullopt;
  }
  return found;
}

void Devices::commit(Records next) {
  // An unreadable file that could not be moved at start is tried again;
  // while it stays in its place, nothing may overwrite it.
  if (damaged_) {
    damaged_ = !setAside("unreadable");
  }
  if (damaged_) {
    throw ServiceError::internalFailure("could not save the paired phones — " + std::string(kFile) +
                                        " cannot be read and could not be moved aside");
  }
  std::vector<Device> sorted;
  sorted.reserve(next.size());
  for (const auto& [id, device] : next) {
    sorted.push_back(device);
  }
  std::sort(sorted.begin(), sorted.end(), byPairedAt);
  try {
    home_.writeAtomically(kFile, encode(sorted));
  } catch (const std::exception& error) {
    // The sentence names the home's path: it goes to the journal, never to
    // the phone that asked for the change. The system's reason alone names
    // none, so the phone and the person at the computer are told it.
    journal_.write("devices-unwritable", {{"file", kFile}, {"why", error.what()}});
    const auto* failed = dynamic_cast<const HomeError*>(&error);
    throw ServiceError::internalFailure(failed == nullptr || failed->why().empty()
                                            ? std::string(kNotSaved)
                                            : std::string(kNotSaved) + " (" + failed->why() + ")");
  }
  std::lock_guard lock(mutex_);
  byID_ = std::move(next);
}

}  // namespace vellacort::service
