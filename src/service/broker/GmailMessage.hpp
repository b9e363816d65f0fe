#pragma once
// GmailMessage reads the mail a call to one of Gmail's mail addresses
// carries, the way Gmail will read it, so that the phone shows the mail
// that goes out and nothing else. The JSON forms carry it Base64 in "raw"
// (the send address) or in "message"."raw" (a draft); the upload forms
// carry it as the body itself (uploadType=media) or as the second part of
// a multipart/related body whose first part is JSON (uploadType=multipart).
// Whatever Gmail might read another way is refused with a sentence that
// says what to send instead: a resumable upload (its message would come in
// a later call the phone never sees), drafts/send and the batch endpoint
// (they send mail the phone never read), a query parameter the phone does
// not read, an upload header that picks another protocol, a multipart body
// any reader could split otherwise.
//
// The mail operation's presenter calls `of`. Pure; callable from any
// thread. Every refusal is a ServiceError::refused.
#include <cstdint>
#include <string_view>
#include <vector>

#include "service/broker/Wire.hpp"

namespace vellacort::service::GmailMessage {

// The address agents are pointed to when a form is refused.
constexpr std::string_view kSendAddress = "https://gmail.googleapis.com/gmail/v1/users/me/messages/send";

struct Carried {
  std::vector<std::uint8_t> message;  // the RFC 822 bytes Gmail will send or keep
  bool draft = false;                 // kept as a draft rather than sent now
};

// of is the message `wire` carries. Throws ServiceError::refused for a call
// to no mail address and for every form named above.
Carried of(const Wire& wire);

}  // namespace vellacort::service::GmailMessage
