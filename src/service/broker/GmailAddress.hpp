#pragma once
// GmailAddress tells which of Gmail's mail addresses a brokered call goes
// to, however the call spells it. Gmail sends or stages a mail from more
// than one address: the send address and the drafts, each also in an
// upload form, for any spelling of the user (the person's address as well
// as "me", percent-encoded or not), on any of Google's API hosts; and it
// sends mail the phone never read through drafts/send and the batch
// endpoint. A call to any of these must be screened as a mail, so the
// address is read the way the most lenient server would route it
// (UrlParts::segments): a spelling that only might reach one of them
// counts as reaching it.
//
// The mail operation asks it whether a call is its own and, when it
// presents one, which body to read. Pure; callable from any thread.
#include <string_view>

#include "service/broker/Wire.hpp"

namespace vellacort::service::GmailAddress {

enum class Kind {
  none,       // not a mail address: another Gmail call, or not Gmail at all
  send,       // users/{user}/messages/send
  draft,      // users/{user}/drafts, or one draft below it: a mail the next send sends
  draftSend,  // users/{user}/drafts/send: sends a draft by its id
  batch,      // the batch endpoint: calls inside one body
};

struct Address {
  Kind kind = Kind::none;
  bool upload = false;  // under "/upload": the body is a media upload, not JSON

  bool operator==(const Address&) const = default;
};

// isGoogleHost is whether `host` (lower case, no port) is one of Google's
// API hosts, any of which may serve Gmail's paths: googleapis.com and the
// names below it, and the clients6.google.com names.
bool isGoogleHost(std::string_view host);

// of is the address `wire` goes to. A call that carries no body to speak
// of (GET, DELETE) reaches none of them.
Address of(const Wire& wire);

}  // namespace vellacort::service::GmailAddress
