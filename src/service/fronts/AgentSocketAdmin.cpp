// The agent socket's admin ops, open only to a peer that said hello in the
// role "admin" (the terminal commands and the desktop app): the pairing
// window, forgetting a phone, nudges, the journal's tail, and the lists of
// pending requests and connected clients.
#include "service/fronts/AgentSocket.hpp"

#include <algorithm>
#include <utility>

#include "kit/JsonValues.hpp"
#include "service/base/ServiceError.hpp"
#include "service/core/Service.hpp"

namespace vellacort::service {

namespace {

using kit::JsonValues::optionalText;
using kit::JsonValues::whole;
using nlohmann::json;

// kDefaultJournalLines, kMostJournalLines: "journal.tail" without a count
// gives a screenful; with one, never more than this.
constexpr std::int64_t kDefaultJournalLines = 40;
constexpr std::int64_t kMostJournalLines = 500;

}  // namespace

json AgentSocket::admin(const std::string& op, const json& object) {
  const Op* found = findOp(op);
  if (found == nullptr || found->role != OpRole::admin) {
    throw ServiceError::refused("no such op");
  }
  const std::string role = "admin";
  const std::optional<std::string> client;
  return (this->*found->handler)(Call{object, role, client, nullptr});
}

json AgentSocket::pairOpen(const Call& call) {
  const auto opened = service_.openPairing(optionalText(call.object, "host"));
  return {{"ok", true}, {"url", opened.url}, {"host", opened.host}, {"fingerprint", opened.fingerprint}};
}

json AgentSocket::pairStatus(const Call&) {
  const Pairing& pairing = std::as_const(service_).pairing();
  const auto session = pairing.session();
  if (!session) {
    json out = {{"ok", true}, {"state", "none"}};
    // How the last window ended, so the terminal never claims a pairing
    // that did not happen; absent while no window was opened.
    const auto ending = pairing.ending();
    if (ending != Pairing::Ending::none && ending != Pairing::Ending::open) {
      out["ended"] = Pairing::endingName(ending);
    }
    // A pairing that failed on this computer says why, as the phone was
    // told; the app shows it in place of a guess.
    if (const std::string why = pairing.failure(); !why.empty()) {
      out["why"] = why;
    }
    return out;
  }
  return {{"ok", true},
          {"state", session->state},
          {"expires_at", session->expiresAt},
          {"code", session->code},
          {"device_id", session->deviceID},
          {"name", session->name}};
}

json AgentSocket::pairCancel(const Call&) {
  service_.cancelPairing();
  return {{"ok", true}};
}

json AgentSocket::deviceForget(const Call& call) {
  auto id = optionalText(call.object, "id");
  if (!id) {
    throw ServiceError::refused("no device named");
  }
  // An id that names no phone is refused, so a typo or a script that
  // forgets twice never reads as done.
  if (!service_.forgetDevice(*id)) {
    throw ServiceError::refused("no phone with that id is paired here");
  }
  return {{"ok", true}, {"forgotten", true}};
}

json AgentSocket::nudgeRaise(const Call& call) {
  const Nudge nudge = service_.nudge(optionalText(call.object, "kind").value_or("secret"));
  return {{"ok", true}, {"id", nudge.id}, {"kind", nudge.kind}, {"expires_at", nudge.expiresAt}, {"push", pushReady()}};
}

json AgentSocket::journalTail(const Call& call) {
  const std::int64_t count =
      std::clamp(whole(call.object, "lines").value_or(kDefaultJournalLines), std::int64_t{1}, kMostJournalLines);
  return {{"ok", true}, {"lines", service_.journal().tail(count)}};
}

json AgentSocket::clients(const Call&) {
  const bool connected = service_.callers().connected();
  json rows = json::array();
  for (const auto& caller : service_.callers().all()) {
    rows.push_back(caller.asDictionary());
  }
  return {{"ok", true}, {"connected", connected}, {"clients", std::move(rows)}};
}

json AgentSocket::pending(const Call&) {
  auto requests = service_.pendingRequests();
  std::stable_sort(requests.begin(), requests.end(),
                   [](const StoredRequest& a, const StoredRequest& b) { return a.issuedAt < b.issuedAt; });
  json rows = json::array();
  for (const auto& request : requests) {
    rows.push_back({{"id", request.id},
                    {"operation", request.operation},
                    {"summary", request.summary},
                    {"credential", request.credentialName.value_or("")},
                    {"client", request.fields.text("client").value_or("")},
                    {"expires_at", request.expiresAt}});
  }
  return {{"ok", true}, {"requests", std::move(rows)}};
}

}  // namespace vellacort::service
