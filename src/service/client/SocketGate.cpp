#include "service/client/SocketGate.hpp"

#include <chrono>
#include <cmath>
#include <thread>

#include "kit/JsonValues.hpp"
#include "kit/JsonWriter.hpp"
#include "kit/SaturatingSum.hpp"
#include "kit/SignIn.hpp"
#include "service/base/AgentProtocol.hpp"
#include "service/base/ServiceError.hpp"
#include "service/client/Admin.hpp"

namespace vellacort::service {

namespace {

using nlohmann::json;
namespace Op = AgentProtocol::Op;

// AdminTransport opens a real connection per op; the Admin, and with it the
// connection, ends with the call.
class AdminTransport final : public SocketGate::Transport {
 public:
  json call(const std::string& path, const std::string& client, const json& op) override {
    Admin admin(path, client.empty() ? std::nullopt : std::optional<std::string>(client), "agent");
    return admin.call(op);
  }
};

void sleepFor(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// A reply key counts only with the right type; anything else is absent.
using kit::JsonValues::flag;
using kit::JsonValues::text;
using kit::JsonValues::textOr;
using kit::JsonValues::whole;

bool isOk(const json& reply) { return flag(reply, "ok") == true; }

// objects is the list of objects under `key`, or nothing when it is no such list.
std::optional<std::vector<json>> objects(const json& reply, const char* key) {
  const json* rows = kit::JsonValues::objects(reply, key);
  if (rows == nullptr) {
    return std::nullopt;
  }
  return std::vector<json>(rows->begin(), rows->end());
}

// errorOr is the service's own "error" sentence, or the gate's when it sent none.
std::string errorOr(const json& reply, const char* fallback) { return textOr(reply, "error", fallback); }

}  // namespace

SocketGate::Transport::~Transport() = default;

SocketGate::SocketGate(const Home& home, std::string client)
    : SocketGate(home.file(Home::kSocketFile).string(), std::move(client), std::make_shared<AdminTransport>(),
                 platform::Clock::system(), sleepFor) {}

SocketGate::SocketGate(std::string path, std::string client, std::shared_ptr<Transport> transport,
                       const platform::Clock& clock, std::function<void(double)> nap, double sessionGrace)
    : path_(std::move(path)),
      client_(std::move(client)),
      transport_(std::move(transport)),
      clock_(clock),
      nap_(std::move(nap)),
      sessionGrace_(sessionGrace) {}

json SocketGate::call(const json& op) {
  // A line the socket would not take is refused here in words that say
  // what was too long; the service was never asked, and was reachable.
  if (const std::size_t bytes = kit::JsonWriter::write(op).size() + 1; bytes > AgentProtocol::maxLine) {
    return {{"ok", false},
            {"error", "this call is " + std::to_string(bytes) +
                          " bytes as the one line that takes it to the service, "
                          "over the " +
                          std::to_string(AgentProtocol::maxLine) +
                          " a line holds: its body, headers or fields are too long once written as JSON"}};
  }
  try {
    return transport_->call(path_, client_, op);
  } catch (const ServiceError& e) {
    // Only the client's own sentences are passed on; any other error goes
    // up as it is, for the bridge to answer without its text.
    throw GateError::down("vellacort is not reachable at " + path_ + ": " + e.what());
  }
}

std::pair<Verdict, std::string> SocketGate::wait(const std::string& id, std::int64_t deadline,
                                                 const Withdrawal& withdrawal) {
  // The deadline is the service's epoch second; the wait is held to the
  // boot second it stands for now, so a step of the wall clock neither
  // gives up on a call the phone may still answer nor waits past it.
  const std::int64_t limit = kit::saturatingSum(
      clock_.bootSeconds(), kit::saturatingSum(kit::saturatingSum(deadline, kDeadlineGrace), -clock_.nowSeconds()));
  for (;;) {
    if (withdrawal.withdrawn()) {
      // Its cancel may not have reached the service; the call ends anyway.
      return {Verdict::cancelled, ""};
    }
    json reply;
    try {
      reply = call({{"op", Op::poll}, {"id", id}, {"wait", kPollHold}});
    } catch (const GateError& e) {
      return {Verdict::failed, e.what()};
    }
    const std::string* state = text(reply, "state");
    if (!isOk(reply) || !state) {
      return {Verdict::failed, errorOr(reply, "the poll failed")};
    }
    if (*state == "pending") {
      if (clock_.bootSeconds() > limit) {
        return {Verdict::expired, ""};
      }
      continue;
    }
    auto verdict = parseVerdict(*state);
    if (!verdict || *verdict == Verdict::failed) {
      // "taken", "unknown" and any state the service may add later; the
      // service says why a request of its earlier run is gone.
      if (const std::string* why = text(reply, "why"); why && !why->empty()) {
        return {Verdict::failed, *why};
      }
      return {Verdict::failed, "unexpected state " + *state};
    }
    return {*verdict, ""};
  }
}

Answer SocketGate::ask(const std::string& operation, const json& fields, const std::optional<std::string>& reason,
                       Withdrawal& withdrawal) {
  if (withdrawal.withdrawn()) {
    return {Verdict::cancelled, "", "", ""};
  }
  // Fields that are not an object go as they are, for the service to
  // refuse; none at all are an empty object. The reason goes beside them,
  // for the service to refuse when the fields give another.
  json op = {{"op", Op::request}, {"operation", operation}, {"fields", fields.is_null() ? json::object() : fields}};
  if (reason) {
    op["reason"] = *reason;
  }
  json reply;
  try {
    reply = call(op);
  } catch (const GateError& e) {
    return {Verdict::failed, "", "", e.what()};
  }
  const std::string* id = text(reply, "request_id");
  if (!isOk(reply) || !id) {
    return {Verdict::failed, "", "", errorOr(reply, "refused")};
  }
  const std::string summary = textOr(reply, "summary", "");
  if (!withdrawal.raised(*id)) {
    return {Verdict::cancelled, *id, summary, ""};
  }
  auto [verdict, why] = wait(*id, whole(reply, "expires_at").value_or(0), withdrawal);
  if (verdict != Verdict::approved) {
    return {verdict, *id, summary, why};
  }
  if (!withdrawal.commit()) {
    // Approved, but the agent has gone: the approval is left unredeemed.
    return {Verdict::cancelled, *id, summary, ""};
  }
  json redeemed;
  try {
    redeemed = call({{"op", Op::redeem}, {"id", *id}});
  } catch (const GateError& e) {
    return {Verdict::failed, *id, "", e.what()};
  }
  if (isOk(redeemed)) {
    return {Verdict::approved, *id, summary, ""};
  }
  return {Verdict::failed, *id, "", errorOr(redeemed, "could not redeem")};
}

Sent SocketGate::send(const std::string& secret, const std::string& method, const std::string& url,
                      const std::optional<json>& headers, const std::optional<json>& body,
                      const std::optional<std::string>& reason, Withdrawal& withdrawal) {
  Sent out;
  if (withdrawal.withdrawn()) {
    out.state = Verdict::cancelled;
    return out;
  }
  json request = {{"secret", secret}, {"method", method}, {"url", url}};
  if (headers) {
    request["headers"] = *headers;
  }
  if (body) {
    request["body"] = *body;
  }
  json op = {{"op", Op::proxyRequest}, {"operation", AgentProtocol::httpRequest}, {"request", request}};
  if (reason) {
    op["reason"] = *reason;
  }
  json reply;
  try {
    reply = call(op);
  } catch (const GateError& e) {
    out.why = e.what();
    return out;
  }
  const std::string* id = text(reply, "request_id");
  if (!isOk(reply) || !id) {
    out.why = errorOr(reply, "refused");
    return out;
  }
  out.requestID = *id;
  if (!withdrawal.raised(*id)) {
    out.state = Verdict::cancelled;
    return out;
  }
  auto [verdict, why] = wait(*id, whole(reply, "expires_at").value_or(0), withdrawal);
  if (verdict != Verdict::approved) {
    out.state = verdict;
    out.why = why;
    return out;
  }
  if (!withdrawal.commit()) {
    // Approved, but the agent has gone: nothing goes upstream.
    out.state = Verdict::cancelled;
    return out;
  }
  json performed;
  try {
    performed = call({{"op", Op::proxyPerform}, {"id", *id}});
  } catch (const GateError& e) {
    // The connection was lost while the call was being made. It may have
    // gone out: the service then keeps the answer it could not write for
    // this process's next poll, and it is not made again.
    auto kept = keptAnswer(*id);
    if (!kept) {
      out.why = e.what();
      return out;
    }
    performed = std::move(*kept);
  }
  if (!isOk(performed)) {
    out.why = errorOr(performed, "the call did not go out");
    return out;
  }
  out.state = Verdict::approved;
  out.status = whole(performed, "status").value_or(0);
  out.body = textOr(performed, "body", "");
  out.truncated = flag(performed, "truncated").value_or(false);
  out.redirected = flag(performed, "redirected").value_or(false);
  out.withheld = flag(performed, "withheld").value_or(false);
  return out;
}

SignedIn SocketGate::signIn(const std::string& site, const std::optional<std::string>& secret,
                            const std::optional<std::string>& reason, Withdrawal& withdrawal) {
  if (withdrawal.withdrawn()) {
    SignedIn out;
    out.state = Verdict::cancelled;
    return out;
  }
  std::optional<std::string> name;
  if (secret && !secret->empty()) {
    name = secret;
  } else if (auto host = kit::SignIn::host(site); host && kit::SignIn::isName(*host)) {
    name = host;
  }

  // The session has arrived once its row shows a sign-in time other than
  // the one it had before this ask.
  std::optional<std::int64_t> earlier;
  if (name) {
    try {
      if (auto found = row(*name)) {
        earlier = whole(*found, "signed_in_at");
      }
    } catch (const GateError&) {
      // No listing means no earlier time; the ask itself reports the outage.
    }
  }

  json op = {{"op", Op::signInRequest}, {"site", site}};
  if (secret) {
    op["secret"] = *secret;
  }
  if (reason) {
    op["reason"] = *reason;
  }
  SignedIn out;
  json reply;
  try {
    reply = call(op);
  } catch (const GateError& e) {
    out.why = e.what();
    return out;
  }
  const std::string* id = text(reply, "request_id");
  if (!isOk(reply) || !id || !name) {
    out.why = errorOr(reply, "refused");
    return out;
  }
  out.requestID = *id;
  out.secret = *name;
  if (!withdrawal.raised(*id)) {
    out.state = Verdict::cancelled;
    return out;
  }
  auto [verdict, why] = wait(*id, whole(reply, "expires_at").value_or(0), withdrawal);
  if (verdict != Verdict::approved) {
    out.state = verdict;
    out.why = why;
    return out;
  }
  if (!withdrawal.commit()) {
    out.state = Verdict::cancelled;
    return out;
  }
  json redeemed;
  try {
    redeemed = call({{"op", Op::redeem}, {"id", *id}});
  } catch (const GateError& e) {
    out.why = e.what();
    return out;
  }
  if (!isOk(redeemed)) {
    out.why = errorOr(redeemed, "could not redeem");
    return out;
  }

  out.state = Verdict::approved;
  const auto end = clock_.steadyMillis() + static_cast<std::int64_t>(std::llround(sessionGrace_ * 1000.0));
  for (;;) {
    if (withdrawal.withdrawn()) {
      // An agent that has gone is not there to be told the session came.
      return out;
    }
    std::optional<json> found;
    try {
      found = row(*name);
    } catch (const GateError&) {
      // A failed look counts as no row yet.
    }
    if (found) {
      auto signedInAt = whole(*found, "signed_in_at");
      if (signedInAt && signedInAt != earlier) {
        out.hosts = kit::JsonValues::texts(*found, "hosts").value_or(std::vector<std::string>{});
        out.expiresBy = whole(*found, "expires_by");
        out.arrived = true;
        return out;
      }
    }
    if (clock_.steadyMillis() >= end) {
      return out;
    }
    nap_(1.0);
  }
}

std::vector<json> SocketGate::credentials() {
  json reply = call({{"op", Op::secretList}});
  if (!isOk(reply)) {
    throw GateError::down(errorOr(reply, "the store would not list"));
  }
  if (auto rows = objects(reply, "credentials")) {
    return *rows;
  }
  if (auto rows = objects(reply, "secrets")) {
    return *rows;
  }
  return {};
}

void SocketGate::cancel(const std::string& requestID) {
  try {
    call({{"op", Op::cancel}, {"id", requestID}});
  } catch (const std::exception&) {
    // Not sent or refused (the request was decided meanwhile; an approval
    // the service then withdraws itself): the request is left to its
    // verdict or its expiry, and the call has stopped anyway.
  }
}

std::optional<json> SocketGate::keptAnswer(const std::string& requestID) {
  try {
    json polled = call({{"op", Op::poll}, {"id", requestID}});
    if (isOk(polled) && flag(polled, "performed") == true) {
      return polled;
    }
  } catch (const GateError&) {
    // Still unreachable: the call's fate stays unknown to the agent.
  }
  return std::nullopt;
}

std::optional<json> SocketGate::row(const std::string& name) {
  for (auto& found : credentials()) {
    const std::string* rowName = text(found, "name");
    if (rowName && *rowName == name) {
      return std::move(found);
    }
  }
  return std::nullopt;
}

}  // namespace vellacort::service
