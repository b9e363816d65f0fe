#pragma once
// Wire is one HTTP call as the broker parsed it from an agent's request:
// what to send, where, and the name of the secret it needs. The broker
// fills it; the request store keeps it unchanged with the request it
// belongs to, so the approved call is exactly the one the phone was shown.
// A plain value; it never holds a secret's value, only its name.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "crypto/SecureBytes.hpp"

namespace vellacort::service {

struct Wire {
  std::string method;  // "GET", "POST", ...
  std::string scheme;  // "https"
  std::string host;
  int port = 443;
  std::string path;  // with its query
  // In the order the agent gave them; a name may repeat.
  std::vector<std::pair<std::string, std::string>> headers;
  crypto::Bytes body;
  std::string secret;  // the credential's name

  bool operator==(const Wire&) const = default;
};

}  // namespace vellacort::service
