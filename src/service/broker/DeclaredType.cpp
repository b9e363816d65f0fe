/*
 * Compares the headers a call goes out with against the one body type its presenter can read, and
 * turns a mismatch into a refusal sentence. `require` is a chain of gates: content encoding,
 * missing type, doubled type, media type, then parameters, so the first mismatch picks the
 * sentence. Nothing is returned: coming back without a throw is the approval.
 */
#include "service/broker/DeclaredType.hpp"

#include "crypto/Ascii.hpp"
#include "kit/Text.hpp"
#include "service/base/ServiceError.hpp"

namespace vellacort::service::DeclaredType {
namespace {

constexpr std::string_view kDash = " \u2014 ";

// Must not return: after the missing-type refusal, `require` dereferences `found`, which may be
// the map's end.
[[noreturn]] void refuse(const std::string& sentence) { throw ServiceError::refused(sentence); }

// instead is what to send, the reader's other way included.
std::string instead(const Reader& reader) {
  std::string out = "send it as " + std::string(reader.media);
  if (!reader.otherwise.empty()) {
    out += ", " + std::string(reader.otherwise);
  }
  return out;
}

// Case, blanks around name and value, and one pair of quotes are ignored, so `Charset = "UTF-8"`
// passes; `charset=utf8` and a parameter with no equals sign do not.
bool isUtf8(std::string_view parameter) {
  const auto equals = parameter.find('=');
  if (equals == std::string_view::npos) {
    return false;
  }
  std::string_view value = kit::Text::trimAsciiBlanks(parameter.substr(equals + 1));
  // A lone quote is both first and last character; the length check keeps it from counting as a
  // pair.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  return crypto::asciiLower(kit::Text::trimAsciiBlanks(parameter.substr(0, equals))) == "charset" &&
         crypto::asciiLower(value) == "utf-8";
}

}  // namespace

void refuseEncoded(const Wire& wire, std::string_view api) {
  const auto found = wire.headers.find("content-encoding");
  // Any value that is not blank is refused, "identity" included.
  if (found != wire.headers.end() && !kit::Text::trimAsciiBlanks(found->second).empty()) {
    refuse("content-encoding " + std::string(kit::Text::trimAsciiBlanks(found->second)) + " would have " +
           std::string(api) + " read the body decoded, and the phone reads it as it is sent" + std::string(kDash) +
           "send the body as it is, with no Content-Encoding");
  }
}

void require(const Wire& wire, const Reader& reader) {
  refuseEncoded(wire, reader.api);
  const auto found = wire.headers.find("content-type");
  // A value of nothing but blanks is not sent at all, so it declares
  // nothing.
  if (found == wire.headers.end() || kit::Text::trimAsciiBlanks(found->second).empty()) {
    // An empty body passes here whatever `untypedReads` says, but one sent with a declared type
    // still goes through the checks below.
    if (wire.body.empty() || reader.untypedReads) {
      return;
    }
    refuse("this body goes out with no Content-Type, and " + std::string(reader.api) +
           " does not read such a body as " + std::string(reader.shape) + " the phone shows" + std::string(kDash) +
           instead(reader));
  }
  const std::string& declared = found->second;
  if (declared.find(',') != std::string::npos) {
    // Two Content-Type headers joined into one, as a server joins repeats:
    // which one the upstream takes is its own business.
    refuse("content-type is given twice (" + declared + "), and " + std::string(reader.api) +
           " reads the body as one of them, not surely as " + std::string(reader.shape) + " the phone shows" +
           std::string(kDash) + "send one: " + std::string(reader.media));
  }
  std::string_view rest = declared;
  const auto semicolon = rest.find(';');
  // Only the declared side is lowered, so `reader.media` must already be lower case.
  // "Application/JSON ; charset=utf-8" gives "application/json".
  const std::string media = crypto::asciiLower(kit::Text::trimAsciiBlanks(rest.substr(0, semicolon)));
  if (media != reader.media) {
    refuse(std::string(reader.api) + " reads a body sent as " + std::string(kit::Text::trimAsciiBlanks(declared)) +
           " as that, not as " + std::string(reader.shape) + " the phone shows" + std::string(kDash) + instead(reader));
  }
  // Without a semicolon, npos + 1 would wrap to 0 and leave the media type to be read as a
  // parameter.
  rest.remove_prefix(semicolon == std::string_view::npos ? rest.size() : semicolon + 1);
  // Each round cuts off one piece; empty ones are skipped, so a trailing or doubled semicolon is
  // accepted.
  while (!rest.empty()) {
    const auto next = rest.find(';');
    const std::string_view parameter = kit::Text::trimAsciiBlanks(rest.substr(0, next));
    rest.remove_prefix(next == std::string_view::npos ? rest.size() : next + 1);
    if (!parameter.empty() && !isUtf8(parameter)) {
      refuse(std::string(reader.api) + " would read the body by its " + std::string(parameter) +
             ", and the phone reads it as UTF-8" + std::string(kDash) + "send " + std::string(reader.media) +
             " with no parameter but charset=utf-8");
    }
  }
}

}  // namespace vellacort::service::DeclaredType
