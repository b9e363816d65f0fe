#pragma once
// PairURL is the pairing link the computer shows as a QR code and as text,
// "vellacort://pair?v=1&d=<daemon id>&h=<host>&p=<port>&t=<token>&f=<fingerprint>",
// as the phone reads it: which computer, where to reach it on the local network,
// the one-time pairing token and the fingerprint of the computer's P-256 key,
// which the phone compares with the key the pairing answer brings. The
// reader is strict: a text that is not exactly such a link gives no link.
// A plain value; callable from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellacort::phone {

struct PairURL {
  std::string daemonID;     // "d"
  std::string host;         // "h", which may be empty
  std::int64_t port = 0;    // "p", 1 to 65535
  std::string token;        // "t", 32 hex digits as written
  std::string fingerprint;  // "f", as written

  // read gives the link `text` holds (white space and line breaks around it
  // are dropped), or nothing.
  static std::optional<PairURL> read(std::string_view text);

  // address is host, ":" and port, such as "192.168.1.20:8645".
  std::string address() const;

  bool operator==(const PairURL&) const = default;
};

}  // namespace vellacort::phone
