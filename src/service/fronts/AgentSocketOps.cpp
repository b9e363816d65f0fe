// The agent socket's answers: a line becomes an op, "hello" sets the role,
// the op table settles which ops a role may run, and the agent ops turn a
// request object into Service calls. Nothing here touches a descriptor, so
// the tests and the fuzz target call handle() with a peer that is not a
// connection.
#include "service/fronts/AgentSocket.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <utility>

#include "kit/JsonReader.hpp"
#include "kit/JsonValues.hpp"
#include "kit/JsonWriter.hpp"
#include "service/base/Ids.hpp"
#include "service/base/ServiceError.hpp"
#include "service/broker/Fields.hpp"
#include "service/core/Service.hpp"
#include "service/fronts/Broker.hpp"
#include "service/road/Pairing.hpp"

namespace vellacort::service {

namespace {

using kit::JsonValues::member;
using kit::JsonValues::optionalText;
using kit::JsonValues::whole;
using nlohmann::json;

std::string requiredID(const json& object) {
  auto id = optionalText(object, "id");
  if (!id) {
    throw ServiceError::refused("no request named");
  }
  return *id;
}

// askerOf is who a peer acts as on requests already raised: the process
// that connected, whatever role its hello named. Any process of the user
// may say hello as "admin", so the role never opens another process's
// request: its answer, its redeeming and its withdrawal belong to the
// process the person approved it for. The app's own test request is raised,
// polled and redeemed by the app's one process, so it stays the app's.
Asker askerOf(const AgentSocket::Peer& peer) { return Asker::agent(peer.agentProcess()); }

// hears is whether `peer` is told `event`: an admin connection hears every
// event, an agent only the events of requests its own process raised and
// those that name no request.
bool hears(Service& service, const AgentSocket::Peer& peer, const json& event) {
  if (peer.role() == std::optional<std::string>("admin")) {
    return true;
  }
  const auto named = event.find("request_id");
  if (named == event.end()) {
    return true;
  }
  return named->is_string() && service.reach(named->get<std::string>(), askerOf(peer)).has_value();
}

}  // namespace

json AgentSocket::failure(const std::string& sentence) { return {{"ok", false}, {"error", sentence}}; }

const AgentSocket::Op* AgentSocket::findOp(std::string_view name) {
  namespace Op = AgentProtocol::Op;
  static constexpr AgentSocket::Op kOps[] = {
      {Op::ping, OpRole::agent, &AgentSocket::ping},
      {Op::status, OpRole::agent, &AgentSocket::status},
      {Op::secretList, OpRole::agent, &AgentSocket::secretList},
      {Op::proxyRequest, OpRole::agent, &AgentSocket::proxyRequest},
      {Op::proxyPerform, OpRole::agent, &AgentSocket::proxyPerform},
      {Op::redeem, OpRole::agent, &AgentSocket::redeem},
      {Op::request, OpRole::agent, &AgentSocket::raiseApproval},
      {Op::signInRequest, OpRole::agent, &AgentSocket::signInRequest},
      {Op::tripwireObserve, OpRole::agent, &AgentSocket::tripwireObserve},
      {Op::tripwireOffer, OpRole::agent, &AgentSocket::tripwireOffer},
      {Op::tripwireInstall, OpRole::agent, &AgentSocket::tripwireInstall},
      {Op::poll, OpRole::agent, &AgentSocket::poll},
      {Op::cancel, OpRole::agent, &AgentSocket::cancel},
      {Op::subscribe, OpRole::agent, &AgentSocket::subscribe},
      {Op::unsubscribe, OpRole::agent, &AgentSocket::unsubscribe},
      {Op::pairOpen, OpRole::admin, &AgentSocket::pairOpen},
      {Op::pairStatus, OpRole::admin, &AgentSocket::pairStatus},
      {Op::pairCancel, OpRole::admin, &AgentSocket::pairCancel},
      {Op::deviceForget, OpRole::admin, &AgentSocket::deviceForget},
      {Op::journalTail, OpRole::admin, &AgentSocket::journalTail},
      {Op::requestPending, OpRole::admin, &AgentSocket::pending},
      {Op::nudgeRaise, OpRole::admin, &AgentSocket::nudgeRaise},
      {Op::clients, OpRole::admin, &AgentSocket::clients},
  };
  const auto found =
      std::find_if(std::begin(kOps), std::end(kOps), [&](const AgentSocket::Op& op) { return op.name == name; });
  return found == std::end(kOps) ? nullptr : found;
}

json AgentSocket::handle(std::string_view line, Peer& peer) {
  json object;
  try {
    object = kit::JsonReader::read(line);
  } catch (const kit::JsonReadError&) {
    return failure("that is not an op");
  }
  auto op = object.is_object() ? optionalText(object, "op") : std::nullopt;
  if (!op) {
    return failure("that is not an op");
  }
  try {
    if (*op == AgentProtocol::Op::hello) {
      return greet(object, peer);
    }
    auto role = peer.role();
    if (!role) {
      return failure("say hello first");
    }
    return dispatch(*op, object, *role, peer.client(), peer);
  } catch (const ServiceError& error) {
    return failure(error.what());
  } catch (const PairError& error) {
    return failure(error.what());
  } catch (...) {
    // Any other error's text is a library's or names a file: the peer gets
    // the one sentence, the journal the original.
    return failure(service_.unanswered("socket", std::current_exception()));
  }
}

json AgentSocket::greet(const json& object, Peer& peer) {
  const std::string role = optionalText(object, "role") == std::optional<std::string>("admin") ? "admin" : "agent";
  std::optional<std::string> client = optionalText(object, "client");
  if (client && !Ids::isClient(*client)) {
    client.reset();
  }
  if (settle(peer, role, client)) {
    service_.callerHello(client, peer.process(), role);
  }
  json reply = service_.status();
  reply["scope"] = role;
  reply["agent"] = peer.process();
  reply["client"] = client.value_or("");
  return reply;
}

json AgentSocket::dispatch(const std::string& op, const json& object, const std::string& role,
                           const std::optional<std::string>& client, Peer& peer) {
  const Op* found = findOp(op);
  if (found == nullptr) {
    throw ServiceError::refused("no such op");
  }
  if (found->role == OpRole::admin && role != "admin") {
    throw ServiceError::refused("that needs the admin role");
  }
  return (this->*found->handler)(Call{object, role, client, &peer});
}

// ---- The agent ops ----

json AgentSocket::ping(const Call&) { return {{"ok", true}, {"pong", true}}; }

json AgentSocket::status(const Call& call) {
  json reply = service_.status();
  if (call.role == "admin") {
    reply["tripwire"] = service_.profileAbout();
  }
  return reply;
}

json AgentSocket::secretList(const Call&) {
  json secrets = json::array();
  for (const auto& secret : service_.secrets().all()) {
    secrets.push_back(secret.asDictionary());
  }
  return {{"ok", true}, {"secrets", std::move(secrets)}, {"credentials", Broker::credentials(service_)}};
}

json AgentSocket::proxyRequest(const Call& call) {
  json reply =
      Broker::request(service_, Service::givenText(member(call.object, "operation"), "operation"),
                      member(call.object, "request"), Service::givenText(member(call.object, "reason"), "reason"),
                      whole(call.object, "ttl_s"), call.peer->agentName(), call.client, call.peer->agentProcess());
  watchDepartures();
  return reply;
}

json AgentSocket::proxyPerform(const Call& call) {
  return Broker::perform(service_, requiredID(call.object), askerOf(*call.peer));
}

json AgentSocket::raiseApproval(const Call& call) {
  auto operation = Service::givenText(member(call.object, "operation"), "operation");
  if (!operation) {
    throw ServiceError::refused("no operation named");
  }
  Fields fields = Fields::from(member(call.object, "fields"));
  for (const auto& [key, value] : fields.entries()) {
    if (Fields::isBrokers(key)) {
      throw ServiceError::refused(key +
                                  " is a name the broker writes, and the phone would show this request as a brokered "
                                  "call asking for a credential \u2014 name the field otherwise");
    }
  }
  // The reason is read wherever it is given, and given once: the phone
  // shows one.
  if (const auto reason = Service::givenText(member(call.object, "reason"), "reason")) {
    const auto inFields = fields.get("reason");
    if (inFields && !(inFields->asText() != nullptr && *inFields->asText() == *reason)) {
      throw ServiceError::refused(
          "the fields give a reason and so does the request, and the phone would show only one \u2014 give the "
          "reason once");
    }
    fields.set("reason", *reason);
  }
  // The agent's own claims under these names never reach the phone.
  fields.set("agent", call.peer->agentName());
  if (call.client) {
    fields.set("client", *call.client);
  }
  Service::Ask ask;
  ask.operation = *operation;
  ask.fields = std::move(fields);
  ask.ttlSeconds = whole(call.object, "ttl_s");
  // The request belongs to the process that raised it: only that process
  // may poll, redeem or cancel it, and it is withdrawn when that process ends.
  ask.agent = call.peer->agentProcess();
  json reply = opened(service_.raise(std::move(ask)));
  watchDepartures();
  return reply;
}

json AgentSocket::signInRequest(const Call& call) {
  json reply = opened(service_.askSignIn(member(call.object, "site"), member(call.object, "secret"),
                                         member(call.object, "reason"), call.peer->agentName(), call.client,
                                         call.peer->agentProcess()));
  watchDepartures();
  return reply;
}

json AgentSocket::tripwireObserve(const Call& call) {
  const json& object = call.object;
  service_.observe(member(object, "sender"), member(object, "ts"), member(object, "text"), member(object, "gap"),
                   member(object, "burstlen"), member(object, "pos"));
  return {{"ok", true}};
}

json AgentSocket::tripwireOffer(const Call& call) {
  json reply = opened(service_.offerProfile(member(call.object, "profile"), member(call.object, "reason"),
                                            call.peer->agentName(), call.client, call.peer->agentProcess()));
  watchDepartures();
  return reply;
}

json AgentSocket::tripwireInstall(const Call& call) {
  return service_.installProfile(requiredID(call.object), askerOf(*call.peer));
}

json AgentSocket::redeem(const Call& call) {
  const StoredRequest taken = service_.redeem(requiredID(call.object), askerOf(*call.peer), call.client);
  return {{"ok", true}, {"state", "approved"}, {"device_id", taken.deviceID.value_or("")}};
}

void AgentSocket::undelivered(std::string_view line, const json& reply, const Peer& peer) {
  if (!kit::JsonValues::flag(reply, "ok").value_or(false)) {
    return;
  }
  json object;
  try {
    object = kit::JsonReader::read(line);
  } catch (const kit::JsonReadError&) {
    return;
  }
  const auto op = object.is_object() ? optionalText(object, "op") : std::nullopt;
  const auto id = optionalText(reply, "request_id");
  if (op != std::optional<std::string>(AgentProtocol::Op::proxyPerform) || !id) {
    return;
  }
  kept_.keep(*id, peer.agentProcess(), reply, service_.clock().steadyMillis());
}

json AgentSocket::poll(const Call& call) {
  const std::string id = requiredID(call.object);
  const Asker asker = askerOf(*call.peer);
  // A brokered call whose answer never reached its connection: the call
  // went out once and is not made again, so its answer is given here, once,
  // in the shape the perform's reply had, with the request's state beside.
  if (auto kept = kept_.take(id, call.peer->agentProcess(), service_.clock().steadyMillis())) {
    const auto request = service_.reach(id, asker);
    (*kept)["state"] = toString(request ? request->state : RequestState::taken);
    (*kept)["performed"] = true;
    return std::move(*kept);
  }
  const auto wait = whole(call.object, "wait");
  const std::int64_t hold = !wait || *wait < 1 ? 0 : std::min(*wait, kLongestHold);
  const platform::Clock& clock = service_.clock();
  const std::int64_t deadline = clock.steadyMillis() + hold * 1000;
  for (;;) {
    auto request = service_.reach(id, asker);
    if (!request) {
      json unknown = {{"ok", true}, {"state", "unknown"}};
      // A request of an earlier run of the service: the agent is told why
      // it is gone, not left to wonder whether it ever asked.
      if (const std::string why = service_.unreached(id, ""); !why.empty()) {
        unknown["why"] = why;
      }
      return unknown;
    }
    bool closing = false;
    {
      std::lock_guard lock(changes_->mutex);
      closing = changes_->closing;
    }
    if (request->state != RequestState::pending || clock.steadyMillis() >= deadline || closing) {
      json reply = {{"ok", true},
                    {"state", toString(request->state)},
                    {"expires_at", request->expiresAt},
                    {"credential_waiting", service_.credentialWaiting(id)}};
      if (request->withdrawnFor) {
        // Withdrawn by the computer, not by the agent: it is told why.
        reply["why"] = *request->withdrawnFor;
      }
      return reply;
    }
    nap();
  }
}

json AgentSocket::cancel(const Call& call) {
  const StoredRequest ended = service_.cancel(requiredID(call.object), askerOf(*call.peer));
  changed();
  return {{"ok", true}, {"state", toString(ended.state)}};
}

void AgentSocket::nap() {
  if (nap_) {
    nap_();
    return;
  }
  std::unique_lock lock(changes_->mutex);
  const std::uint64_t seen = changes_->generation;
  changes_->signal.wait_for(lock, std::chrono::milliseconds(kLookMillis),
                            [&] { return changes_->generation != seen || changes_->closing; });
}

void AgentSocket::changed() {
  std::lock_guard lock(changes_->mutex);
  ++changes_->generation;
  changes_->signal.notify_all();
}

json AgentSocket::subscribe(const Call& call) {
  Peer& peer = *call.peer;
  if (!peer.subscription()) {
    std::weak_ptr<Peer> weak = peer.weak_from_this();
    const std::int64_t token = service_.subscribe([weak, &service = service_](const json& event) {
      auto held = weak.lock();
      if (!held || !hears(service, *held, event)) {
        return;
      }
      json copy = event;
      copy["ok"] = true;
      std::string line;
      try {
        line = kit::JsonWriter::write(copy);
      } catch (const kit::JsonWriterError&) {
        return;
      }
      line.push_back('\n');
      held->post(std::move(line));
    });
    peer.setSubscription(token);
  }
  return {{"ok", true}, {"subscribed", true}};
}

json AgentSocket::unsubscribe(const Call& call) {
  if (auto token = call.peer->takeSubscription()) {
    service_.unsubscribe(*token);
  }
  return {{"ok", true}, {"subscribed", false}};
}

bool AgentSocket::pushReady() const { return service_.pushes(); }

json AgentSocket::opened(const StoredRequest& request) const {
  return {{"ok", true},
          {"request_id", request.id},
          {"digest", request.digest},
          {"expires_at", request.expiresAt},
          {"summary", request.summary},
          {"push", pushReady()}};
}

}  // namespace vellacort::service
