#pragma once
// GraphMail holds the broker to the one form of a Microsoft Graph mail the
// phone can read, and shows who such a mail goes to. Graph sends or stages
// a mail from JSON (the recipients and the subject in members of the
// message) or from a whole MIME message, Base64, which the phone could show
// only as Base64: so a mail's body that is not JSON is refused before the
// phone, with a sentence naming the JSON form. Graph also sends a mail the
// phone never read: a draft sent by its id, and calls carried inside one
// $batch body; both are refused with a sentence naming sendMail.
//
// A mail's To, Cc, Bcc and Subject are read from the JSON as Graph reads
// it (a member's name in any letter case) and shown as fields whatever the
// body's size, so a Bcc is never left in a body too long to show.
//
// The broker calls it on every call it screens. Pure; callable from any
// thread. Every refusal is a ServiceError::refused with the sentence the
// agent is shown.
#include <nlohmann/json.hpp>
#include <string_view>

#include "service/broker/Wire.hpp"

namespace vellacort::service::GraphMail {

// isGraphHost is whether `host` (lower case, no port) serves Microsoft
// Graph, in its world-wide cloud or a national one.
bool isGraphHost(std::string_view host);

// isMail is whether `wire` sends or stages a Graph mail: a POST, PUT or
// PATCH with a body to sendMail or to any path with a "messages" segment
// (a message made, changed, replied to, forwarded or sent), the path read
// as the most lenient server routes it, an action's "microsoft.graph."
// prefix and a key in parentheses included.
bool isMail(const Wire& wire);

// refuseUnread throws when `wire` is a Graph call whose mail the phone
// would not read: a draft sent by its id (".../messages/{id}/send"), a
// $batch, or a mail (isMail) whose body is not one JSON object, declared
// as anything but JSON or not, or whose recipients are not the lists of
// addresses Graph reads.
void refuseUnread(const Wire& wire);

// render is what the phone is shown of a mail (isMail): "to", "cc", "bcc"
// (each "Name <address>" or the address, joined by ", ") and "subject",
// each when given; an empty object for any other call. Throws as
// refuseUnread does, and for an address or subject that holds a character
// drawn as nothing or a direction control.
nlohmann::json render(const Wire& wire);

}  // namespace vellacort::service::GraphMail
