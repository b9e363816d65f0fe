// Implementation details: screening runs every check before anything is
// stored; the only state it touches before Service::raise is one use of a
// standing approval. Performing runs every check that needs no credential
// (the signed fields, both sets of pins, the operation's second check, the
// url, the header template) before the credential is spent, so a refusal
// there leaves the approval usable.
#include "service/fronts/Broker.hpp"

#include <openssl/crypto.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>

#include "crypto/Ascii.hpp"
#include "crypto/Sha.hpp"
#include "kit/Controls.hpp"
#include "kit/JsonValues.hpp"
#include "kit/Text.hpp"
#include "kit/Utf8.hpp"
#include "service/base/ServiceError.hpp"
#include "service/broker/GraphMail.hpp"
#include "service/broker/RequestScreen.hpp"
#include "service/broker/ShownBody.hpp"
#include "service/broker/Upstream.hpp"
#include "service/core/Service.hpp"

namespace vellacort::service::Broker {
namespace {

using nlohmann::json;

constexpr std::string_view kDash = " \u2014 ";
// A body the broker takes must fit in the socket's line that carries it,
// written as JSON: at worst six bytes a byte, with room for the rest.
static_assert(maxBody * 6 + 131072 <= AgentProtocol::maxLine);
constexpr std::string_view kSpent = "the approval is spent, so a retry needs a new one";

[[noreturn]] void refuse(const std::string& sentence) { throw ServiceError::refused(sentence); }

using kit::JsonValues::member;

// blank is whether `text` holds nothing but white space and line breaks.
bool blank(std::string_view text) {
  bool only = true;
  kit::Utf8::forEachScalar(
      text, [&](char32_t scalar, std::string_view) { only = only && u_isUWhiteSpace(static_cast<UChar32>(scalar)); });
  return only;
}

}  // namespace

const std::set<std::string, std::less<>>& parts() {
  static const std::set<std::string, std::less<>> keys{"method", "url", "headers", "body", "secret"};
  return keys;
}

const std::set<std::string, std::less<>>& stripResponse() {
  static const std::set<std::string, std::less<>> names{"set-cookie", "set-cookie2"};
  return names;
}

// --- Screening ---

json request(Service& service, const std::optional<std::string>& operationName, const json* object,
             const std::optional<std::string>& reason, std::optional<std::int64_t> ttlSeconds, const std::string& agent,
             const std::optional<std::string>& client, const std::optional<AgentProcess>& process) {
  std::string op = operationName.value_or(std::string(operation));
  const NamedOp* named = nullptr;
  if (op != operation) {
    named = Ops::get(op);
    if (named == nullptr) {
      refuse("no such operation");
    }
  }
  if (object == nullptr || !object->is_object()) {
    refuse("the request is an object with method, url, headers and body");
  }
  std::vector<std::string> unknown;
  for (const auto& [key, value] : object->items()) {
    if (!parts().contains(key)) {
      unknown.push_back(key);
    }
  }
  if (!unknown.empty()) {
    std::sort(unknown.begin(), unknown.end());
    refuse("a request is body, headers, method, secret, url and nothing else" + std::string(kDash) + "not " +
           kit::Text::joined(unknown, ", "));
  }

  std::string name;
  if (const json* secret = member(*object, "secret");
      secret != nullptr && secret->is_string() && !secret->get_ref<const std::string&>().empty()) {
    name = secret->get<std::string>();
  } else if (named == nullptr) {
    refuse("http.request needs the name of the credential to attach" + std::string(kDash) +
           "the ones you may ask for, and where each may be sent, come back from a credentials listing");
  } else {
    name = named->credential;
    if (!service.secrets().has(name)) {
      if (auto other = onlyOne(service.secrets(), named->pins.hosts)) {
        name = *other;
      }
    }
  }
  if (named != nullptr && !service.secrets().has(name)) {
    refuse(op + " attaches the " + name + " credential and no phone here holds one" + std::string(kDash) +
           "write one on your phone, pinned to " + kit::Text::joined(named->pins.hosts, ", ") +
           ", sign into the provider there, or name another with `secret`");
  }

  const Pins credentialPins = pins(service, name);
  Wire wire = check(*object, name, credentialPins, named);
  if (named == nullptr) {
    // A call that a named operation makes is that operation, whoever named
    // it and however: shown as it, refused as it, checked again as it.
    if (const NamedOp* found = Ops::presenter(wire)) {
      named = found;
      op = found->name;
    }
  }
  if (!wire.headers.contains("user-agent")) {
    if (auto secret = service.secrets().get(name); secret && secret->userAgent) {
      wire.headers["user-agent"] = *secret->userAgent;
    }
  }
  if (named != nullptr) {
    Ops::allow(*named, wire);
  }
  credentialPins.allow(wire, "the " + name + " credential");
  GraphMail::refuseUnread(wire);

  Fields fields;
  if (reason && !blank(*reason)) {
    fields.set("reason", *reason);
  }
  Screened screened = screen(named, wire);
  for (const auto& [key, value] : screened.fields.entries()) {
    if (Fields::isBrokers(key) || key == "reason") {
      refuse("the " + op + " renderer tried to write " + key + ", which is not its to write");
    }
    fields.put(key, value);
  }
  for (auto& [key, value] : structuralFields(wire, screened.showBody)) {
    fields.put(key, std::move(value));
  }
  fields.set("agent", agent);
  if (client) {
    fields.set("client", *client);
  }
  Fields::from(fields.any());  // the limits of an agent's own fields hold for the whole set

  Service::Ask ask;
  ask.operation = op;
  ask.fields = std::move(fields);
  ask.credentialName = name;
  ask.ttlSeconds = ttlSeconds;
  ask.wire = std::move(wire);
  ask.agent = process;
  if (process) {
    // The copy it gives is wiped with the ask, also when the raise refuses.
    ask.allowed = service.useAllowance(name, *process);
  }
  const StoredRequest raised = service.raise(std::move(ask));
  return {{"ok", true},
          {"request_id", raised.id},
          {"digest", raised.digest},
          {"expires_at", raised.expiresAt},
          {"summary", raised.summary},
          {"push", service.pushes()}};
}

json credentials(Service& service) {
  json out = json::array();
  for (const auto& secret : service.secrets().all()) {
    json entry = {{"name", secret.name}, {"kind", secret.kind}, {"held", "phone"}, {"updated_at", secret.updatedAt}};
    if (secret.signedInAt) {
      entry["signed_in_at"] = *secret.signedInAt;
    }
    if (secret.expiresBy) {
      entry["expires_by"] = *secret.expiresBy;
    }
    if (const auto derived = Pins::derived(secret)) {
      entry["spend"] = "attach";
      entry.update(derived->asDictionary());
    } else {
      entry["spend"] = "none";
      entry["hosts"] = json::array();
      entry["methods"] = json::array();
      entry["paths"] = json::array();
      entry["note"] =
          "no host is pinned to this one, so there is nothing to attach it to; it cannot be used until the phone "
          "pins a host";
    }
    out.push_back(std::move(entry));
  }
  return out;
}

Pins pins(Service& service, const std::string& name) {
  const auto secret = service.secrets().get(name);
  if (!secret) {
    refuse("no credential called " + name);
  }
  auto derived = Pins::derived(*secret);
  if (!derived) {
    refuse("nothing says where " + name +
           " may be sent, so it cannot be attached to a request; a credential is only ever spent on a host the "
           "phone pinned");
  }
  return *derived;
}

std::optional<std::string> onlyOne(const SecretNames& secrets, const std::vector<std::string>& hosts) {
  std::set<std::string> wanted;
  for (const auto& host : hosts) {
    wanted.insert(crypto::asciiLower(host));
  }
  std::optional<std::string> found;
  int count = 0;
  for (const auto& secret : secrets.all()) {
    const bool reaches = std::any_of(secret.hosts.begin(), secret.hosts.end(), [&](const std::string& host) {
      return wanted.contains(crypto::asciiLower(host));
    });
    if (reaches) {
      found = secret.name;
      ++count;
    }
  }
  return count == 1 ? found : std::nullopt;
}

Wire check(const json& object, const std::string& name, const Pins& credentialPins, const NamedOp* op) {
  const std::string called = op != nullptr ? op->name : std::string(operation);
  const Pins& governing = op != nullptr ? op->pins : credentialPins;
  const json* method = member(object, "method");
  if (method == nullptr || !method->is_string()) {
    refuse(called + " sends " + kit::Text::joined(governing.methods, " or ") + ", and no method was named");
  }
  RequestScreen::UrlSplit split = RequestScreen::url(member(object, "url"), governing, called);
  auto names = RequestScreen::headers(member(object, "headers"), credentialPins);
  std::string body;
  if (const json* given = member(object, "body")) {
    if (!given->is_string()) {
      refuse("the body is text" + std::string(kDash) +
             "encode bytes yourself, so the encoding is part of what the user approves");
    }
    body = given->get<std::string>();
  }
  if (body.size() > maxBody) {
    refuse("the body is over " + std::to_string(maxBody) + " bytes");
  }
  return Wire{crypto::asciiUpper(method->get<std::string>()),
              std::move(split.scheme),
              std::move(split.host),
              split.port,
              std::move(split.path),
              std::move(names),
              std::move(body),
              name};
}

Screened screen(const NamedOp* op, const Wire& wire) {
  // A presenter's refusal ends the screening whether or not the agent
  // named the operation: shown as a plain call instead, the phone would
  // read a digest where the presenter found two messages in one body.
  if (op == nullptr) {
    return {Fields::from(GraphMail::render(wire)), true};
  }
  return {Fields::from(op->render(wire)), op->showBody};
}

std::map<std::string, FieldValue> structuralFields(const Wire& wire, bool showBody) {
  std::vector<std::string> names;
  for (const auto& [name, value] : wire.headers) {
    names.push_back(name);  // a map iterates in ascending order
  }
  std::map<std::string, FieldValue> out{
      {"credential", FieldValue::text(wire.secret)},
      {"method", FieldValue::text(wire.method)},
      {"host", FieldValue::text(wire.netloc())},
      {"path", FieldValue::text(wire.path)},
      {"headers", FieldValue::list(std::move(names))},
      {"body_sha256", FieldValue::text(crypto::Sha256::hex(crypto::bytesOf(wire.body)))},
      {"body_bytes", FieldValue::number(static_cast<std::int64_t>(wire.body.size()))},
  };
  if (showBody && wire.body.size() <= canonicalBodyMax) {
    // The phone reads the body as the upstream's reader does, or not as
    // text at all: its raw text can spell in escapes what it says.
    if (auto text = ShownBody::of(wire)) {
      out.emplace("body_text", FieldValue::text(std::move(*text)));
    }
  }
  return out;
}

bool readable(std::string_view body) { return !kit::Controls::any(body, kit::Controls::Set::c0ExceptLineFeed); }

// --- Performing ---

json perform(Service& service, const std::string& id) { return perform(service, id, Asker::administrator()); }

json perform(Service& service, const std::string& id, const Asker& asker) {
  const auto stored = service.reach(id, asker);
  if (!stored) {
    refuse(service.unreached(id, "no request under that id"));
  }
  // A request that ended unapproved no longer holds its call to check.
  if (auto refusal = untakable(*stored)) {
    refuse(*refusal);
  }
  if (!stored->http) {
    refuse("that approval was not for a brokered request" + std::string(kDash) +
           "gate-mode approvals are redeemed, not performed");
  }
  const Wire& wire = *stored->http;
  const NamedOp* named = nullptr;
  if (stored->operation != operation) {
    named = Ops::get(stored->operation);
    if (named == nullptr) {
      refuse("no such operation");
    }
  }

  json signedFields;
  try {
    const json canonical = json::parse(stored->canonical);
    if (!canonical.is_object() || !canonical.contains("fields") || !canonical.at("fields").is_object()) {
      refuse("the stored request will not re-read");
    }
    signedFields = canonical.at("fields");
  } catch (const json::exception&) {
    refuse("the stored request will not re-read");
  }
  const auto shown = structuralFields(wire, false);
  for (const char* key : {"method", "host", "path", "headers", "body_sha256", "body_bytes"}) {
    if (!same(shown.at(key), member(signedFields, key))) {
      refuse("the stored request is not the one that was signed");
    }
  }
  const json* signedCredential = member(signedFields, "credential");
  if (signedCredential == nullptr || !signedCredential->is_string() ||
      signedCredential->get_ref<const std::string&>() != wire.secret) {
    refuse("the stored request names a different credential than the one that was signed");
  }

  const Pins credentialPins = pins(service, wire.secret);
  if (named != nullptr) {
    Ops::allow(*named, wire);
  }
  credentialPins.allow(wire, "the " + wire.secret + " credential");
  if (named != nullptr && named->recheck) {
    named->recheck(wire);
  }
  // What needs no credential is checked while the approval is unspent:
  // the url the call goes to, and the header the credential goes into.
  if (!wire.url()) {
    refuse("that request has no usable url");
  }
  credentialPins.attach(crypto::bytesOf("x"));

  Service::Spent spent = service.spendCredential(id, asker);
  Sent sent;
  bool sending = false;
  try {
    Pins::Attached attached = credentialPins.attach(spent.value.view());
    const Redaction keepOut(spent.value.view());
    spent.value.wipe();
    std::map<std::string, crypto::SecureBytes> headers;
    for (const auto& [name, value] : wire.headers) {
      headers.emplace(name, crypto::SecureBytes::fromText(value));
    }
    headers[attached.header] = std::move(attached.value);
    sending = true;
    sent = send(wire, headers, keepOut);
  } catch (const ServiceError& e) {
    spent.value.wipe();
    if (sending) {
      throw;  // the upstream's refusals already say that the approval is spent
    }
    refuse(e.what() + std::string(kDash) + std::string(kSpent));
  }
  json& answer = sent.answer;
  answer["ok"] = true;
  answer["request_id"] = id;
  answer["device_id"] = spent.deviceID;
  if (sent.withheld) {
    service.record("withheld", {{"request", id}});
  }
  if (sent.redacted > 0) {
    // The upstream repeated the credential; the agent got "[redacted]" in
    // its place. Where, and how often, never what.
    service.record("redacted", {{"request", id}, {"places", sent.redacted}});
  }
  service.record("performed", {{"request", id}, {"operation", stored->operation}, {"status", answer.at("status")}});
  spent.value.wipe();
  return answer;
}

Sent send(const Wire& wire, const std::map<std::string, crypto::SecureBytes>& headers, const Redaction& keepOut) {
  const auto address = wire.url();
  if (!address) {
    refuse("that request has no usable url");
  }
  UpstreamCall call;
  call.method = wire.method;
  call.url = *address;
  for (const auto& [name, value] : headers) {
    if (!value.empty()) {
      call.headers.emplace_back(name, value.copy());
    }
  }
  call.body = wire.body;
  call.maxBody = maxResponse;
  call.maxHeaders = maxResponseHeaders;
  call.maxHeaderBytes = maxResponseHeaderBytes;

  UpstreamAnswer answer;
  try {
    answer = Upstream::current().call(call);
  } catch (const UpstreamError& e) {
    switch (e.kind()) {
      case UpstreamError::Kind::timeout:
        refuse("the upstream call did not complete (timeout)" + std::string(kDash) + std::string(kSpent));
      case UpstreamError::Kind::transport:
        refuse("the upstream call did not complete (" + std::to_string(e.code()) + ")" + std::string(kDash) +
               std::string(kSpent));
      case UpstreamError::Kind::oversized:
        refuse("the upstream answered with more than " + std::to_string(maxResponseHeaders) + " headers or " +
               std::to_string(maxResponseHeaderBytes) + " bytes of them" + std::string(kDash) + std::string(kSpent));
      case UpstreamError::Kind::unreadable:
        break;
    }
    refuse("the upstream answered with nothing this could read" + std::string(kDash) + std::string(kSpent));
  }

  std::size_t redacted = 0;
  json headerObject = json::object();
  for (auto& [name, value] : answer.headers) {
    if (stripResponse().contains(name)) {
      continue;
    }
    std::string shownName = name;
    redacted += keepOut.apply(shownName) + keepOut.apply(value);
    // A name redacted into one already there is joined as a repeat is.
    json& entry = headerObject[kit::Utf8::wellFormed(shownName)];
    entry = entry.is_string() ? entry.get<std::string>() + ", " + kit::Utf8::wellFormed(value)
                              : kit::Utf8::wellFormed(value);
  }
  // A part of an answer may begin inside the value as well as end inside
  // it; the call never asks for one (ranges are refused), so one that
  // comes is read as cut at both ends. Several parts are not redacted part
  // by part: each part's ends are wherever the reader takes its framing to
  // put them, and a reader more lenient than this one (bare line feeds,
  // padding, a delimiter repeated inside a part, a body cut by the cap)
  // finds ends this one did not, each a place where a piece of the value
  // would pass. No call asks for parts, so nothing a call needs is lost.
  const Shape shape = shapeOf(answer.status, answer.headers, answer.truncated);
  const bool withheld = shape == Shape::parts;
  if (withheld) {
    OPENSSL_cleanse(answer.body.data(), answer.body.size());
    answer.body = kWithheld;
  } else {
    redacted += keepOut.apply(answer.body, shape == Shape::part     ? Redaction::Cut::atBothEnds
                                           : shape == Shape::capped ? Redaction::Cut::atEnd
                                                                    : Redaction::Cut::none);
  }
  json out = {{"status", answer.status},
              {"headers", std::move(headerObject)},
              {"body", kit::Utf8::wellFormed(answer.body)},
              {"truncated", answer.truncated}};
  if (answer.status >= 300 && answer.status <= 399) {
    out["redirected"] = true;
  }
  if (withheld) {
    out["withheld"] = true;
  }
  return {std::move(out), redacted, withheld};
}

Shape shapeOf(long status, const std::map<std::string, std::string>& headers, bool truncated) {
  const auto found = headers.find("content-type");
  // Repeated headers come joined, so a media type is looked for anywhere
  // in the value rather than read from its start.
  const std::string type = found == headers.end() ? "" : crypto::asciiLower(found->second);
  const bool ranged = headers.contains("content-range");
  const bool part = status == 206 || ranged;
  if (type.find("byteranges") != std::string::npos || (part && type.find("multipart") != std::string::npos) ||
      (status == 206 && !ranged)) {
    return Shape::parts;
  }
  return part ? Shape::part : truncated ? Shape::capped : Shape::whole;
}

bool same(const FieldValue& value, const json* signedValue) {
  if (signedValue == nullptr) {
    return false;
  }
  switch (value.kind()) {
    case FieldValue::Case::text:
      return signedValue->is_string() && signedValue->get_ref<const std::string&>() == *value.asText();
    case FieldValue::Case::number:
      if (signedValue->is_number_integer()) {
        return signedValue->is_number_unsigned()
                   ? *value.asNumber() >= 0 &&
                         signedValue->get<std::uint64_t>() == static_cast<std::uint64_t>(*value.asNumber())
                   : signedValue->get<std::int64_t>() == *value.asNumber();
      }
      if (signedValue->is_number_float()) {
        const double number = signedValue->get<double>();
        return std::trunc(number) == number && number == static_cast<double>(*value.asNumber());
      }
      return false;
    case FieldValue::Case::flag:
      return signedValue->is_boolean() && signedValue->get<bool>() == *value.asFlag();
    case FieldValue::Case::list: {
      if (!signedValue->is_array() || signedValue->size() != value.asList()->size()) {
        return false;
      }
      for (std::size_t i = 0; i < signedValue->size(); ++i) {
        const json& item = (*signedValue)[i];
        if (!item.is_string() || item.get_ref<const std::string&>() != (*value.asList())[i]) {
          return false;
        }
      }
      return true;
    }
  }
  return false;
}

}  // namespace vellacort::service::Broker
