#pragma once
// Devices is the registry of paired phones: one Device per phone, with the
// keys it signs with, the key the computer seals answers to, the device secret
// that authenticates its calls and the salted hashes of its unused
// recovery codes. Pairing and recovery add and replace records, the phone
// routes and the cloud loop authenticate calls with it, the service core
// reads records to check approvals, and the admin's "device.forget"
// removes one. Built once per run from "devices.json" in the home; every
// change rewrites that whole file.
//
// A change is written to the file first and reaches the records only once
// the write succeeded, so a failed write leaves the registry exactly as it
// was: a pairing that could not be saved takes no phone slot, a recovery
// that could not be saved leaves the old keys and secret working. One
// mutex guards the records and is never held while the file is written,
// so reads never wait for the disk; changes run one at a time under a
// second mutex held across the write. Callable from any thread; pairing
// takes its own lock before these, never the other way.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/MlDsa65.hpp"
#include "crypto/P256.hpp"
#include "crypto/SecureBytes.hpp"
#include "platform/Clock.hpp"
#include "service/base/Home.hpp"
#include "service/base/Journal.hpp"

namespace vellacort::service {

// Device is one paired phone's record.
struct Device {
  std::string deviceID{};             // chosen by the phone at pairing; passes Ids::isID
  std::string name{};                 // the phone's display name
  crypto::Bytes spki{};               // P-256 signing key, SubjectPublicKeyInfo DER
  std::optional<crypto::Bytes> pq{};  // ML-DSA-65 public key, raw; absent when none was offered
  // The SHA-256, as 64 lower-case hex digits, of the device secret (48 hex
  // digits made at pairing and anew at each recovery); the secret itself
  // is only ever in the phone's hands.
  std::string secret{};
  std::optional<crypto::Bytes> cloudKey{};    // X-Wing public key, raw
  std::optional<std::int64_t> announceSeq{};  // last secret announcement taken from this phone
  std::int64_t pairedAt = 0;                  // epoch seconds; kept by a recovery
  std::vector<std::string> recovery{};        // "salt:digest" of each unused recovery code
  std::int64_t recoveryFailures = 0;          // wrong codes tried by this record's id since its last success

  bool operator==(const Device&) const = default;

  // fingerprint is the fingerprint of `spki`.
  std::string fingerprint() const;
  // pqFingerprint is the fingerprint of `pq`, or "-" without one.
  std::string pqFingerprint() const;
  // publicKey is `spki` read as a P-256 key; nothing when it does not parse.
  std::optional<crypto::P256PublicKey> publicKey() const;
  // pqPublicKey is `pq` read as an ML-DSA-65 key; nothing when absent or
  // when it does not parse.
  std::optional<crypto::MlDsa65PublicKey> pqPublicKey() const;
};

class Devices {
 public:
  static constexpr const char* kFile = "devices.json";
  // kMaxFileBytes caps what is read of the file: a phone's record is about
  // five kilobytes (its keys in base64 and its recovery digests), so
  // sixteen megabytes holds thousands of phones, far past any computer's, while
  // bounding what a planted file can make a start hold.
  static constexpr std::size_t kMaxFileBytes = std::size_t{16} << 20;
  // kDamagedPrefix begins the name a devices.json that could not be read is
  // moved to, followed by the epoch seconds of the move, so no later write
  // replaces it and a person can still recover it by hand.
  static constexpr const char* kDamagedPrefix = "devices.json.bad-";

  // Devices reads "devices.json" from `home`. An absent file gives an empty
  // registry. A file that cannot be read or decoded (a link or fifo planted
  // in its place among them: never followed, never waited on) also gives
  // an empty registry, but is first moved aside ("devices.json.bad-<time>") and the
  // journal says so ("devices-unreadable"). `journal` and `clock` must
  // outlive it.
  Devices(Home home, Journal& journal, const platform::Clock& clock = platform::Clock::system());
  Devices(const Devices&) = delete;
  Devices& operator=(const Devices&) = delete;

  // all is every record, oldest pairedAt first.
  std::vector<Device> all() const;
  std::size_t count() const;
  bool isEmpty() const;
  // device is the record of `deviceID`, or nothing.
  std::optional<Device> device(const std::string& deviceID) const;

  // kNotSaved is the sentence of a change that could not be written; it
  // names no path, since it reaches phones (the journal gets the path).
  static constexpr const char* kNotSaved = "could not save the paired phones — devices.json could not be written";

  // put adds the record, or replaces the one with the same deviceID, and
  // writes the file. A failed write throws ServiceError internalFailure
  // with kNotSaved and the system's reason after it in parentheses
  // ("… (No space left on device)"), journals "devices-unwritable" with the reason, and
  // leaves the records as they were. forget and edit write, and fail, alike.
  void put(Device device);
  // replace puts `device` in place of the record of its id, as put does,
  // only while that record's stored digest is still `secret`; false, with
  // nothing written, when the record is gone or holds another secret since
  // (forgotten, or recovered or paired anew), so a change worked out from
  // an older read never brings back what was forgotten meanwhile.
  bool replace(Device device, const std::string& secret);
  // forget removes the record of `deviceID` and writes the file; false,
  // with nothing written, when there was none.
  bool forget(const std::string& deviceID);
  // edit applies `change` to the record of `deviceID` and writes the file;
  // when there is no such record it neither calls `change` nor writes.
  // `change` runs on a copy while changes are held off: it must not call
  // back into the registry's changes, and it must leave deviceID alone.
  void edit(const std::string& deviceID, const std::function<void(Device&)>& change);

  // authenticate is the record whose id is `deviceID` and whose stored
  // digest is that of `secret` (compared in constant time), or nothing. A
  // record with an empty stored digest never matches.
  std::optional<Device> authenticate(const std::string& deviceID, std::string_view secret) const;

  // digest is the form a device secret is stored in: its SHA-256 as 64
  // lower-case hex digits.
  static std::string digest(std::string_view secret);

  // encode gives the text of "devices.json" for `devices`, in the given
  // order; decode reads such a text, or gives nothing when any record is
  // malformed.
  static std::string encode(const std::vector<Device>& devices);
  static std::optional<std::vector<Device>> decode(std::string_view text);

 private:
  using Records = std::map<std::string, Device>;
  // records is a copy of the records, to change and then commit.
  Records records() const;
  // commit writes `next` and, once that succeeded, makes it the records;
  // a failed write throws and leaves the records alone. The caller holds
  // writeMutex_.
  void commit(Records next);
  // setAside moves an unreadable file out of the way and journals it; true
  // when nothing is left in its place. The caller holds writeMutex_, or is
  // the constructor.
  bool setAside(const std::string& why);

  const Home home_;
  Journal& journal_;
  const platform::Clock& clock_;

  mutable std::mutex mutex_;  // guards byID_
  Records byID_;

  std::mutex writeMutex_;  // guards damaged_; held across a whole change, its file write included
  // damaged_ is an unreadable file still in its place because it could not
  // be moved aside: no write may replace it.
  bool damaged_ = false;
};

}  // namespace vellacort::service
