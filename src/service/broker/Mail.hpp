#pragma once
// Mail is the named operation "mail.send": an agent sends one mail from the
// person's Gmail account by posting the whole message, Base64 in the URL-safe
// alphabet, as the "raw" member of a JSON body to the Gmail API's send
// endpoint. Every other address from which Gmail sends or stages a mail
// (the upload forms, the drafts, any spelling of the user) is this
// operation too, and the calls that would send mail the phone never read
// are refused by it (GmailAddress, GmailMessage). What makes it more than a
// plain brokered call is its presenter:
// the phone is shown the mail as the person would read it (every recipient,
// the subject and the text), decoded from the very bytes that will be sent,
// and a mail whose recipients or text the person could not read is refused
// before it reaches the phone. The service never rebuilds the message: the
// broker sends the body exactly as the agent wrote it.
//
// The catalogue (Ops) holds `send`; the broker calls `render` when it
// screens a request, never at perform time. Pure; callable from any thread.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

#include "service/broker/Mime.hpp"
#include "service/broker/Ops.hpp"
#include "service/broker/Wire.hpp"

namespace vellacort::service::Mail {

constexpr std::string_view host = "gmail.googleapis.com";  // the only host the operation reaches
constexpr std::string_view sendPath = "/gmail/v1/users/me/messages/send";
// A longer text is refused rather than cut: a mail the person cannot read
// on a phone is one they would approve without reading.
constexpr std::size_t maxShown = 20000;

// send is the operation: "mail.send" with the "gmail" credential, its pins
// naming the send endpoint, any of Gmail's mail addresses reached
// (GmailAddress), presented by `render`, with no second check.
const NamedOp& send();

// message is the mail carried by the request's body, read as
// GmailMessage::of reads it, with its refusals; reading the mail itself
// never fails.
MIMEPart message(const Wire& wire);

// render gives the fields the phone shows: "to", "cc" and "bcc" (each only
// when not empty, "to" never empty), "subject" ("(no subject)" when there
// is none), "body" (the plain text, when there is one), "attachments"
// (one line each: name, type, size; only when there are some) and, for a
// draft, "note" saying it is one. Header values
// are decoded, then folded onto one line. Throws ServiceError::refused
// with message's sentences, for a mail whose headers another reader could
// split otherwise (a line among them that is not a header, a carriage
// return of its own), for a mail that gives To, Cc, Bcc, From,
// Reply-To or Subject more than once, for a mail with no To address, for
// a To, Cc, Bcc or Subject that holds a direction control or a character
// of no width (a subject may hold the joiners emoji need), for a text that
// holds one (but an emoji's joiners and selectors), and for a text over
// maxShown user-perceived characters. Braille blanks in a header are shown
// as the blanks they look like, folded with the rest.
nlohmann::json render(const Wire& wire);

}  // namespace vellacort::service::Mail
