#pragma once
// ShownBody is a brokered call's body as the phone is shown it: as the
// reader the upstream uses reads it, never as the raw text. The raw text
// of a JSON body can spell a key or an address in escapes ("\u0062cc" is
// "bcc" to every JSON reader), and a form percent-encoded byte by byte is
// unreadable; shown raw, the person approves what they cannot read. So a
// JSON body is shown as a JSON reader reads it (escapes resolved, keys in
// the order written, numbers as written), a form as its decoded pairs in
// order, written as a JSON object, and any other body not as text at all:
// the phone then shows its size and digest only.
//
// What is shown is itself JSON that reads back as the body does: a quote,
// a backslash, a control and a character drawn as nothing stay escaped, so
// one string can never look like two keys, and nothing invisible hides in
// it. A key or a form name given twice is refused (one reader takes the
// first, another the last), and so is a control that turns a run of text
// round. The bytes sent are never rewritten.
//
// The broker calls it for the body of every call it shows as text. Pure;
// callable from any thread. Every refusal is a ServiceError::refused with
// the sentence the agent is shown.
#include <optional>
#include <string>
#include <string_view>

#include "service/broker/Wire.hpp"

namespace vellacort::service::ShownBody {

// kMaxShown bounds, in bytes, the text shown: a JSON body is written out
// with indentation unless that would be longer, and then on one line.
constexpr std::size_t kMaxShown = 20000;

// json is `body` as a JSON reader reads it, or nothing when it is not one
// JSON value (ill-formed UTF-8, a byte-order mark, a number beyond a
// double's range and nesting deeper than 512 included). Throws when an
// object names one key twice or a text holds a direction control.
std::optional<std::string> json(std::string_view body);

// form is `body` read as application/x-www-form-urlencoded: its pairs,
// decoded, as a JSON object in the order written, or nothing when a
// decoded name or value is not UTF-8. Throws when a name comes twice or a
// text holds a direction control.
std::optional<std::string> form(std::string_view body);

// of is the body of `wire` as the phone is shown it: a body declared as a
// form read as one; a body declared as JSON (application/json or a
// "+json" type), or declared as nothing, read as JSON; nothing for an
// empty body, any other type, a type given twice, a charset other than
// UTF-8, a Content-Encoding, or a body its reader cannot read. Throws as
// json and form do.
std::optional<std::string> of(const Wire& wire);

}  // namespace vellacort::service::ShownBody
