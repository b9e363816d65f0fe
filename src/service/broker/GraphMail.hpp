#pragma once
// GraphMail holds the broker to the one form of a Microsoft Graph mail the
// phone can read. Graph sends or stages a mail from JSON (the recipients
// and the text in members the phone shows as the body's text) or from a
// whole MIME message, Base64, sent as text/plain, which the phone could
// show only as Base64: so the MIME form is refused before the phone, with
// a sentence naming the JSON form.
//
// The broker calls it on every call it screens. Pure; callable from any
// thread.
#include <string_view>

#include "service/broker/Wire.hpp"

namespace vellacort::service::GraphMail {

// isGraphHost is whether `host` (lower case, no port) serves Microsoft
// Graph, in its world-wide cloud or a national one.
bool isGraphHost(std::string_view host);

// refuseMime throws ServiceError::refused when `wire` is a call that sends
// or stages a Graph mail (sendMail, or a message made, replied to,
// forwarded or sent: any path with a "messages" segment) and its body is
// declared as anything but JSON.
void refuseMime(const Wire& wire);

}  // namespace vellacort::service::GraphMail
