#pragma once
// Ops is the catalogue of named operations: the few brokered calls this
// service knows well enough to show the person as what they are (a mail as
// a mail, an Instagram post as a post) instead of as a method, a host and a
// digest. Each is a NamedOp: the name an agent gives, the credential it
// uses by default, pins that fix exactly where it may go, a presenter that
// turns the call into the fields the phone shows, and an optional second
// check the broker runs again just before the call is made. Ops also holds
// the small text helpers the presenters share.
//
// The broker is the catalogue's only user: it looks an operation up by the
// name an agent gives, and asks which operation a plain "http.request"
// happens to be, which it then raises as that operation: the same
// presentation, the same refusals and the same second check either way.
// Built once on first use and read-only after that; callable from any
// thread without a lock.
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/broker/Pins.hpp"
#include "service/broker/Wire.hpp"

namespace vellacort::service {

// NamedOp is one named operation. Both functions must keep no state and be
// safe to call from any thread; they throw ServiceError::refused.
struct NamedOp {
  std::string name;        // as agents give it: lower case with a dotted prefix
  std::string credential;  // the secret used when the agent names none
  Pins pins;               // scheme, hosts, methods and paths it may reach
  // render gives the fields the phone shows, as a JSON object whose values
  // are what Fields::from accepts (text, whole numbers, lists of texts).
  std::function<nlohmann::json(const Wire&)> render;
  // recheck runs again just before the call is made; empty when none.
  std::function<void(const Wire&)> recheck;
  bool showBody = false;  // whether the phone may see the body as text
  std::string about;      // one line for the person, lower case first
  // where, when set, tells whether a call is the operation's, however it
  // spells its address, and stands in for `pins` wherever a call is
  // checked against the operation; `pins` then name its usual address.
  std::function<bool(const Wire&)> where;
};

namespace Ops {

// all is the catalogue: "mail.send", "instagram.container",
// "instagram.publish", in this order.
const std::vector<NamedOp>& all();

// get is the operation named exactly `name` (letter case counts), or
// nothing.
const NamedOp* get(std::string_view name);

// presenter is the first operation, in catalogue order, that `wire` is
// (its `where`, or else its pins), or nothing.
const NamedOp* presenter(const Wire& wire);

// allow returns when `wire` is a call `op` makes (its `where`, or else its
// pins), else throws ServiceError::refused with a sentence that begins
// with the operation's name.
void allow(const NamedOp& op, const Wire& wire);

// unquote decodes one component of a query string: "+" is a space, then
// each "%" with two hex digits is the byte they spell; anything else stays
// as it is, and bytes that are not UTF-8 become U+FFFD. Never fails.
std::string unquote(std::string_view text);

// unquoteBytes decodes as unquote does but keeps the bytes as they are,
// for a reader that refuses rather than repairs a form that is not UTF-8.
std::string unquoteBytes(std::string_view text);

// parseQSL splits a query string on "&" (empty pieces dropped), each piece
// at its first "=", and decodes both halves: the pairs in order, repeated
// names kept.
std::vector<std::pair<std::string, std::string>> parseQSL(std::string_view text);

// parseQSLBytes splits as parseQSL does and decodes as unquoteBytes does.
std::vector<std::pair<std::string, std::string>> parseQSLBytes(std::string_view text);

// oneLine folds a value onto one line: each run of white space between two
// other characters becomes one space, and white space at either end goes.
// Nothing gives "".
std::string oneLine(const std::optional<std::string>& text);

// text turns "\r\n" and lone "\r" into "\n" and drops white space (line
// feeds included) from the end; white space at the start and inside stays.
std::string text(std::string_view text);

// isWhitespace tells whether `scalar` is one of the 29 white-space scalars
// the helpers above fold and trim.
bool isWhitespace(char32_t scalar);

}  // namespace Ops
}  // namespace vellacort::service
