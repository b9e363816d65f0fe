// Feeds arbitrary text to the pairing link reader. It never throws, and
// whatever it accepts holds to what a link promises: a daemon id that is
// not empty, a port from 1 to 65535, a token of 32 hex digits and a
// fingerprint that is not empty. A link written back from what was read,
// with every value percent-encoded, reads back to the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Check.hpp"
#include "phone/PairURL.hpp"

using vellacort::phone::PairURL;

namespace {

using vellacort::fuzz::check;

std::string encoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    out.push_back('%');
    out.push_back(kHex[u >> 4]);
    out.push_back(kHex[u & 0x0F]);
  }
  return out;
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto link = PairURL::read(text);
  if (!link) {
    return 0;
  }
  check(!link->daemonID.empty() && !link->fingerprint.empty());
  check(link->port >= 1 && link->port <= 65535);
  check(link->token.size() == 32);
  for (const char c : link->token) {
    check(isHex(c));
  }
  const std::string again = "vellacort://pair?v=1&d=" + encoded(link->daemonID) + "&h=" + encoded(link->host) +
                            "&p=" + std::to_string(link->port) + "&t=" + link->token +
                            "&f=" + encoded(link->fingerprint);
  const auto reread = PairURL::read(again);
  check(reread && *reread == *link);
  return 0;
}
