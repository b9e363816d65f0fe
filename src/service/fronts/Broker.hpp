#pragma once
// Broker makes HTTP calls with the person's credentials on an agent's
// behalf, without the agent ever seeing a credential. An agent sends the
// call it wants ("proxy.request"); `request` screens it against the
// credential's pins and the broker's limits, builds the fields the phone
// will show and raises it as a request, storing the exact call (a Wire).
// Once the person has approved it on the phone, the agent asks for it to be
// made ("proxy.perform"); `perform` checks that the stored call is still the
// one that was signed, spends the one credential the phone delivered, puts
// it into the pinned header itself and makes the call through the current
// Upstream, returning the answer with no cookies, no redirects followed and
// a capped body. `credentials` is the listing that tells an agent which
// credentials it may name and where each may be sent ("secret.list").
//
// A namespace of functions with no state of its own: everything it reads
// lives in the Service. Called on the agents' connection threads, any
// number at once; it takes no lock of its own. Every refusal is a
// ServiceError::refused carrying the sentence the agent is shown.
#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/SecureBytes.hpp"
#include "service/base/AgentProcess.hpp"
#include "service/base/AgentProtocol.hpp"
#include "service/broker/Fields.hpp"
#include "service/broker/Ops.hpp"
#include "service/broker/Pins.hpp"
#include "service/broker/Redaction.hpp"
#include "service/broker/SecretNames.hpp"
#include "service/broker/Wire.hpp"
#include "service/core/Asker.hpp"

namespace vellacort::service {
class Service;
}

namespace vellacort::service::Broker {

constexpr std::string_view operation = AgentProtocol::httpRequest;  // the plain brokered operation
constexpr std::size_t maxBody = 131072;         // request body bytes: a large JSON document, not a file upload
constexpr std::size_t canonicalBodyMax = 8192;  // body bytes the phone is shown as text: a screenful or two
constexpr double upstreamTimeout = 30.0;        // seconds to connect; the whole call gets 5 more
constexpr std::size_t maxResponse = 262144;     // response body bytes returned, so an answer stays bounded
// Response header lines and head bytes read: as many fields as a common
// server takes in a request, and far more bytes than any honest head needs.
constexpr std::size_t maxResponseHeaders = 100;
constexpr std::size_t maxResponseHeaderBytes = 65536;

// parts are the keys a request object may hold.
const std::set<std::string, std::less<>>& parts();
// stripResponse are the response headers never returned to an agent.
const std::set<std::string, std::less<>>& stripResponse();

// --- Screening ---

// request screens an agent's brokered call and raises it: `operation` is
// the named operation (none for "http.request"; a plain call whose method,
// host and path are a named operation's is raised as that operation), `request` the agent's
// request object as sent (nullptr when it sent none), `reason` and
// `ttlSeconds` what the agent gave, `agent` and `client` its names, and
// `process` the agent process the socket measured, to which the request
// then belongs and whose standing approval, if one is open for the
// credential, settles it at once. Answers {"ok", "request_id", "digest",
// "expires_at", "summary", "push"}. Nothing is stored or sent to the
// phone unless every check passes.
nlohmann::json request(Service& service, const std::optional<std::string>& operation, const nlohmann::json* request,
                       const std::optional<std::string>& reason, std::optional<std::int64_t> ttlSeconds,
                       const std::string& agent, const std::optional<std::string>& client,
                       const std::optional<AgentProcess>& process);

// credentials lists every secret name with what an agent may do with it:
// its kind, when it was announced, and its pins, or a note that it cannot
// be used until the phone pins a host. Never a user agent, never a value.
// Never fails.
nlohmann::json credentials(Service& service);

// pins are the pins of the secret `name`. Refusals: "no credential called
// <name>", and the sentence for a secret that pins no host.
Pins pins(Service& service, const std::string& name);

// onlyOne is the one secret one of whose hosts (in any letter case) is
// among `hosts`, or nothing when none or several are.
std::optional<std::string> onlyOne(const SecretNames& secrets, const std::vector<std::string>& hosts);

// check parses the request object into the call it asks for, under the
// named operation's pins for its url (the credential's for a plain
// request) and the credential's pins for its headers.
Wire check(const nlohmann::json& request, const std::string& name, const Pins& pins, const NamedOp* op);

// Screened is what a presenter made of a call: its fields, and whether the
// phone may also see the body as text.
struct Screened {
  Fields fields;
  bool showBody = true;
};

// screen presents `wire` with the named operation `op` (the one the agent
// named, or the one whose pins the call fits); a plain request (`op` null)
// presents what it is only when it is a Graph mail (GraphMail::render).
// The presenter's refusal ends the screening.
Screened screen(const NamedOp* op, const Wire& wire);

// structuralFields are the fields every brokered request shows: the
// credential's name, the method, the host (the netloc), the path with its
// query, the header names (never values), the body's SHA-256 and length,
// and, when `showBody` and the body is short, the body as its reader reads
// it (ShownBody), when it is one the phone may read as text.
std::map<std::string, FieldValue> structuralFields(const Wire& wire, bool showBody);

// readable is whether a body can be shown as text: no scalar below U+0020
// other than the line feed.
bool readable(std::string_view body);

// --- Performing ---

// perform makes the approved brokered call `id` for `asker`, who must be
// able to reach it (an agent reaches only the requests its own process
// raised): it re-derives the shown fields from the stored call, compares
// them with the signed text, checks the call against the pins again,
// spends the credential once, attaches it and makes the call, and
// journals "redacted" when the upstream repeated the credential and
// "withheld" when its body came in several parts. Answers
// {"ok", "request_id", "device_id", "status", "headers", "body",
// "truncated"}, "redirected" for a 3xx status and "withheld" as send
// gives it. A refusal before the
// spend leaves the approval usable; every refusal after it ends with "the
// approval is spent, so a retry needs a new one". The credential is wiped
// whatever the outcome.
nlohmann::json perform(Service& service, const std::string& id, const Asker& asker);
// perform without an asker acts for the administrator, who may reach every
// request; an agent's connection passes its own Asker.
nlohmann::json perform(Service& service, const std::string& id);

// Sent is an upstream's answer as the agent gets it, how many places in it
// held the credential and were redacted, and whether its body was withheld.
struct Sent {
  nlohmann::json answer;
  std::size_t redacted = 0;
  bool withheld = false;
};

// Shape is what an upstream's body holds of the answer: all of it, all up
// to the cap (cut after its end), one part (cut at both ends), or several
// parts, each cut at both of its ends inside a multipart body.
enum class Shape { whole, capped, part, parts };

// shapeOf reads the shape from the status, the headers (lower-case names)
// and whether the body was capped. An answer is a part when it says so in
// any way: status 206, or a Content-Range header whatever the status. It is
// several parts when its Content-Type names byteranges (multipart/
// byteranges, or the older multipart/x-byteranges) whatever the status,
// when a part is multipart, and when a 206 carries no Content-Range (a
// single part always does).
Shape shapeOf(long status, const std::map<std::string, std::string>& headers, bool truncated);

// kWithheld is the body an agent gets in place of one in several parts, on
// the socket, whose answer carries the status and the headers.
inline const std::string kWithheld = std::string(AgentProtocol::withheld) + ", only its status and headers";

// send makes `wire`'s call with `headers` (lower-case names to values,
// the credential's among them) in place of the wire's own; an empty value
// is not sent. Its answer is {"status", "headers", "body", "truncated"}
// and "redirected" for a 3xx status, the body decoded from whatever coding
// it came in, with every form of the credential the upstream repeated in a
// header or the body replaced (`keepOut`), read as cut where its shape
// says it was; a body of several parts is replaced by kWithheld, and the
// answer then holds "withheld": true.
// Refusals: "that request has no usable url", and the sentences of a call
// that did not complete, came back unreadable or with a head past its
// caps, which say the approval is spent.
Sent send(const Wire& wire, const std::map<std::string, crypto::SecureBytes>& headers, const Redaction& keepOut);

// same is whether a signed field's JSON value (nullptr when absent) is
// `value`: the same text, the same whole number, the same flag, the same
// list of texts in order.
bool same(const FieldValue& value, const nlohmann::json* signedValue);

}  // namespace vellacort::service::Broker
