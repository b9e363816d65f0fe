// The service's behaviour-profile requests: an agent offers a packed
// profile, the service checks it whole and raises a "tripwire.replace"
// request that the person reads on the phone, and only once the person
// approved it may the agent have it installed. The installed bytes always
// come from the approved request, never from the install op.
#include <string>
#include <vector>

#include "kit/Base64.hpp"
#include "service/base/ServiceError.hpp"
#include "service/core/Service.hpp"
#include "service/tripwire/Gzip.hpp"
#include "service/tripwire/ProfileCheck.hpp"

namespace vellacort::service {

namespace {

constexpr const char* kDefaultReason = "replace the behaviour profile the tripwire scores against";

// unpacked is the profile JSON inside a packed profile text.
std::vector<std::uint8_t> unpacked(const std::string& packed) {
  const auto gzipped = kit::Base64::decode(packed);
  if (!gzipped) {
    throw ServiceError::refused("that profile is not base64");
  }
  return Gzip::unpack(*gzipped, Service::kMaxProfile);
}

// replaces is the fitted time of the profile now on disk, read afresh, or
// "nothing yet" when there is none that passes its checks.
std::string replaces(const ProfileStore& store) {
  try {
    if (auto bytes = store.exists() ? store.read() : std::nullopt) {
      return ProfileCheck::inspect(*bytes).fitted();
    }
  } catch (const std::exception&) {
    // An unreadable or broken file replaces nothing worth naming.
  }
  return "nothing yet";
}

}  // namespace

std::string Service::packedProfile(const nlohmann::json* value) {
  if (value == nullptr || !value->is_string() || value->get_ref<const std::string&>().empty()) {
    throw ServiceError::refused("a profile arrives base64-encoded and gzipped");
  }
  const auto& text = value->get_ref<const std::string&>();
  if (text.size() > kMaxProfile) {
    throw ServiceError::refused("that is too big to be a profile");
  }
  return text;
}

StoredRequest Service::offerProfile(const nlohmann::json* blob, const nlohmann::json* reason,
                                    const std::optional<std::string>& agent, const std::optional<std::string>& client,
                                    const std::optional<AgentProcess>& process) {
  std::string packed = packedProfile(blob);
  const std::vector<std::uint8_t> json = unpacked(packed);
  const Inspected offered = ProfileCheck::inspect(json);

  const bool reasoned = reason && reason->is_string() && !reason->get_ref<const std::string&>().empty();
  Fields fields;
  fields.set("reason", reasoned ? reason->get<std::string>() : kDefaultReason);
  fields.set("fitted", offered.fitted());
  fields.set("replaces", replaces(tripwire_.store()));
  fields.put("messages", FieldValue::number(offered.messages()));
  fields.set("fingerprint", offered.fingerprint);
  fields.put("checks", FieldValue::number(static_cast<std::int64_t>(offered.checked)));
  if (agent) {
    fields.set("agent", *agent);
  }
  if (client) {
    fields.set("client", *client);
  }
  requirePhone();

  StoredRequest draft;
  draft.operation = kProfileOperation;
  draft.fields = std::move(fields);
  draft.profile = std::move(packed);
  // The offering agent may follow its own offer, as with any request it
  // raises; installing it needs only the person's approval.
  draft.agentProcess = process;
  StoredRequest request = enter(std::move(draft), config_.window(std::nullopt), true);
  chain_.raised(request.id);
  journal_.write("raised", {{"request", request.id},
                            {"operation", request.operation},
                            {"credential", "-"},
                            {"client", request.fields.text("client").value_or("-")},
                            {"off-profile", request.notice.has_value()}});
  notifyCloud(request);
  return request;
}

nlohmann::json Service::installProfile(const std::string& requestID) {
  const auto request = store_.get(requestID);
  if (!request) {
    throw ServiceError::refused("no request under that id");
  }
  if (request->state == RequestState::taken) {
    throw ServiceError::refused("that approval was already spent");
  }
  if (request->state != RequestState::approved) {
    throw ServiceError::refused("that request is " + std::string(toString(request->state)));
  }
  if (request->operation != kProfileOperation) {
    throw ServiceError::refused("that approval was not for a profile");
  }
  if (!request->profile) {
    throw ServiceError::refused("that approval carried no profile");
  }
  const nlohmann::json stored = *request->profile;
  const std::vector<std::uint8_t> json = unpacked(packedProfile(&stored));
  store_.take(requestID);
  const Inspected installed = tripwire_.store().put(json);
  tripwire_.load(true);
  journal_.write("profile-installed", {{"request", requestID},
                                       {"fitted", installed.fitted()},
                                       {"fingerprint", installed.fingerprint},
                                       {"client", request->fields.text("client").value_or("-")}});
  nlohmann::json reply = installed.about();
  reply["ok"] = true;
  return reply;
}

}  // namespace vellacort::service
