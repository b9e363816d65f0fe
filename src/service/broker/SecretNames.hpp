#pragma once
// SecretNames is what the computer knows of the person's secrets without ever
// holding their values: each secret's name, kind, hosts and access rules,
// and for a website sign-in when it happened, when it ends and the browser
// line it used. The phone announces the whole list and the announcement
// handler replaces it here; the request raiser, the broker and the
// listings read it. Loaded from "secrets.json" in the home at start and
// written there after every replacement.
//
// One object per service. A new list is written to the file first and
// becomes the list only once the write succeeded, so a failed write
// leaves the list as it was. One mutex guards the entries and is never
// held while the file is written; replacements run one at a time under a
// second mutex held across the write. Callable from any thread; only
// replace throws.
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/AccessRule.hpp"
#include "platform/Clock.hpp"
#include "service/base/Home.hpp"
#include "service/base/Journal.hpp"

namespace vellacort::service {

// SecretName is one secret as its phone announced it.
struct SecretName {
  std::string name;  // the key of the list
  std::string kind;  // how the credential is attached; "bearer" when the phone gave none
  std::vector<std::string> hosts;
  std::vector<kit::AccessRule> rules;
  std::int64_t updatedAt = 0;                // when the announcement arrived, epoch seconds
  std::optional<std::int64_t> signedInAt{};  // a website sign-in: when the person signed in
  std::optional<std::int64_t> expiresBy{};   // when that session is expected to end
  std::optional<std::string> userAgent{};    // the browser line of that sign-in

  bool operator==(const SecretName&) const = default;

  // sendable is false when a value that would go out as a header (the user
  // agent) holds a control character (below U+0020, or U+007F): such an
  // entry could turn one header into two, so loading drops it.
  bool sendable() const;

  // asDictionary is the listing form agents and the app receive: "name",
  // "kind", "hosts", "updated_at", then "rules", "signed_in_at" and
  // "expires_by" only when there are some. It never carries the user agent.
  nlohmann::json asDictionary() const;
};

class SecretNames {
 public:
  static constexpr const char* kFile = "secrets.json";
  // kMaxFileBytes caps what is read of the file: a name's entry is a few
  // hundred bytes and an announcement lists at most 128 names, so sixteen
  // megabytes is far past any real list while bounding what a planted
  // file can make a start hold.
  static constexpr std::size_t kMaxFileBytes = std::size_t{16} << 20;

  // kNotSaved is the sentence of a list that could not be written; it names
  // no path, since it reaches phones (the journal gets the path).
  static constexpr const char* kNotSaved = "could not save the list of secrets — secrets.json could not be written";

  // kDamagedEvent is journaled when a "secrets.json" that cannot be read or
  // decoded is set aside (Damaged).
  static constexpr const char* kDamagedEvent = "secrets-unreadable";

  // SecretNames loads "secrets.json" from `home`. A missing file gives an
  // empty list. One that cannot be read or decoded gives an empty list too,
  // but is first set aside ("secrets.json.bad-<time>") and journaled
  // (kDamagedEvent), so the agents' "no credential called ..." has a cause a
  // person can find; one that cannot be moved stays in its place, and no
  // replacement overwrites it until it can be. A link, fifo or anything
  // else but a plain file in its place, or a file past kMaxFileBytes,
  // throws ServiceError internalFailure naming the file and why: it is
  // never followed, waited on or replaced. Entries that are not sendable
  // are left out, and one "secrets-dropped" line in `journal` names them.
  // `journal` and `clock` must outlive it.
  SecretNames(Home home, Journal& journal, const platform::Clock& clock = platform::Clock::system());
  SecretNames(const SecretNames&) = delete;
  SecretNames& operator=(const SecretNames&) = delete;

  // get is the entry named `name`, or nothing.
  std::optional<SecretName> get(const std::string& name) const;
  bool has(const std::string& name) const;
  // all is every entry, sorted by name.
  std::vector<SecretName> all() const;

  // replace makes `names` the whole list (of one name given twice, the
  // first is kept), writes the file and gives the names that were not
  // listed before, sorted. A failed write throws ServiceError
  // internalFailure with kNotSaved, journals "secrets-unwritable" with the
  // reason, and leaves the list as it was; so does a damaged file that
  // still cannot be moved aside.
  std::vector<std::string> replace(const std::vector<SecretName>& names);

  // encode gives the text of "secrets.json" for `names`, in the given
  // order; decode reads such a text, or gives nothing when it is not an
  // array of well-formed entries.
  static std::string encode(const std::vector<SecretName>& names);
  static std::optional<std::vector<SecretName>> decode(std::string_view text);

 private:
  // setAside moves a damaged file out of the way and journals it; true
  // when it is no longer in its place.
  bool setAside(const char* why);

  const Home home_;
  Journal& journal_;
  const platform::Clock& clock_;

  mutable std::mutex mutex_;  // guards names_
  std::map<std::string, SecretName> names_;

  std::mutex writeMutex_;  // held across a whole replacement, its file write included; guards damaged_
  // damaged_ is a damaged file still in its place because it could not be
  // moved aside: no write may replace it.
  bool damaged_ = false;
};

}  // namespace vellacort::service
