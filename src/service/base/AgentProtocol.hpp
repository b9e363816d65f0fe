#pragma once
// AgentProtocol holds the values both ends of the local socket write: the
// service's agent socket, which reads ops, and the clients that send them
// (the terminal commands, the MCP bridge's gate, the app). A value that one
// side changed alone would leave the other speaking a protocol nobody
// answers, so each is written once, here, as a protocol's message numbers
// are kept in one header.
//
// Constants only; any thread may read them.
#include <cstddef>
#include <string_view>

namespace vellacort::service::AgentProtocol {

// maxLine is the most bytes one op line may hold, on either side: the
// service refuses a longer line, and a client has no way to send one. It
// holds a brokered call whose body is at the broker's cap however the body
// is escaped as JSON (each control character in six bytes), with its url
// and headers.
inline constexpr std::size_t maxLine = 1048576;
// tooLong is the sentence for a line longer than maxLine.
inline constexpr const char* tooLong = "that line is too long";

// withheld opens the body an agent is given in place of an upstream's body
// in several parts; each front ends it with what it does pass on.
inline constexpr std::string_view withheld =
    "[withheld] the upstream answered in several parts, and parts side by side can spell the credential past "
    "redaction \u2014 such a body is never passed on";

// httpRequest is the plain brokered operation: an HTTP call the agent built
// whole, made by the service with a stored credential.
inline constexpr std::string_view httpRequest = "http.request";

// The ops, by the name a line carries in its "op".
namespace Op {
inline constexpr std::string_view hello = "hello";
inline constexpr std::string_view ping = "ping";
inline constexpr std::string_view status = "status";
inline constexpr std::string_view secretList = "secret.list";
inline constexpr std::string_view proxyRequest = "proxy.request";
inline constexpr std::string_view proxyPerform = "proxy.perform";
inline constexpr std::string_view redeem = "redeem";
inline constexpr std::string_view request = "request";
inline constexpr std::string_view signInRequest = "signin.request";
inline constexpr std::string_view tripwireObserve = "tripwire.observe";
inline constexpr std::string_view tripwireOffer = "tripwire.offer";
inline constexpr std::string_view tripwireInstall = "tripwire.install";
inline constexpr std::string_view poll = "poll";
inline constexpr std::string_view cancel = "cancel";
inline constexpr std::string_view subscribe = "subscribe";
inline constexpr std::string_view unsubscribe = "unsubscribe";
inline constexpr std::string_view pairOpen = "pair.open";
inline constexpr std::string_view pairStatus = "pair.status";
inline constexpr std::string_view pairCancel = "pair.cancel";
inline constexpr std::string_view deviceForget = "device.forget";
inline constexpr std::string_view journalTail = "journal.tail";
inline constexpr std::string_view requestPending = "request.pending";
inline constexpr std::string_view nudgeRaise = "nudge.raise";
inline constexpr std::string_view clients = "clients";
}  // namespace Op

}  // namespace vellacort::service::AgentProtocol
