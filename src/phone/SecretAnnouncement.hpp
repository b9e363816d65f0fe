#pragma once
// SecretAnnouncement describes one secret the phone holds, without its
// value: its name and kind, the hosts it may be sent to, finer access rules
// and, for a website sign-in, when it was made, when it stops working and
// the browser identity it used. The roads send the list to the service,
// which keeps it as its list of secret names. digest gives a short digest of
// a list that is the same in any order and does not change with a value.
// A plain value; callable from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/AccessRule.hpp"

namespace vellacort::phone {

struct SecretAnnouncement {
  std::string name;
  std::string kind;
  std::vector<std::string> hosts;
  std::vector<kit::AccessRule> rules;
  std::optional<std::int64_t> signedInAt;  // epoch seconds of the sign-in that made it
  std::optional<std::int64_t> expiresBy;   // epoch seconds by which it stops working
  std::optional<std::string> userAgent;    // the browser identity of the sign-in

  // asDictionary gives one entry of the announced list: "name", "kind" and
  // "hosts" always, "rules" when there are any, and each optional member
  // only when set.
  nlohmann::json asDictionary() const;

  // digest gives the fingerprint of the announcements' lines, sorted, so
  // the order of `announcements` does not matter.
  static std::string digest(const std::vector<SecretAnnouncement>& announcements);

  bool operator==(const SecretAnnouncement&) const = default;
};

}  // namespace vellacort::phone
