// The service's behaviour-profile requests: an agent offers a packed
// profile, the service checks it whole and raises a "tripwire.replace"
// request that the person reads on the phone, and only once the person
// approved it may the agent have it installed. The installed bytes always
// come from the approved request, never from the install op.
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kit/Base64.hpp"
#include "platform/Heap.hpp"
#include "service/base/ServiceError.hpp"
#include "service/core/Service.hpp"
#include "service/tripwire/Gzip.hpp"
#include "service/tripwire/ProfileCheck.hpp"

namespace vellacort::service {

namespace {

constexpr const char* kDefaultReason = "replace the behaviour profile the tripwire scores against";

// A packed profile unpacks to as much as 4 MiB, which its checks then walk:
// several agents offering at once would each hold that much. One profile
// is unpacked and checked at a time, service-wide, and past kLargeProfile
// the memory it took is given back to the system once it is done.
std::mutex& profileChecks() {
  static std::mutex checks;
  return checks;
}
constexpr std::size_t kLargeProfile = 1048576;

// Checking is one profile's turn at unpacking and checking; it gives the
// heap's free memory back when the profile it unpacked was large, or its
// unpacking was refused (a refusal at the cap had grown to it).
class Checking {
 public:
  Checking() : lock_(profileChecks()) {}
  ~Checking() {
    if (large_) {
      platform::Heap::giveBackFreed();
    }
  }
  Checking(const Checking&) = delete;
  Checking& operator=(const Checking&) = delete;

  // unpack is Gzip::unpack, noting how large the profile was.
  std::vector<std::uint8_t> unpack(std::span<const std::uint8_t> gzipped) {
    large_ = true;
    std::vector<std::uint8_t> out = Gzip::unpack(gzipped, Service::kMaxProfile);
    large_ = out.size() > kLargeProfile;
    return out;
  }
  // inspect checks `json` and lets it go before the turn ends.
  Inspected inspect(std::vector<std::uint8_t> json) { return ProfileCheck::inspect(json); }

 private:
  std::lock_guard<std::mutex> lock_;
  bool large_ = false;
};

// unpacked is the profile JSON inside a packed profile text.
std::vector<std::uint8_t> unpacked(const std::string& packed, Checking& turn) {
  const auto gzipped = kit::Base64::decode(packed);
  if (!gzipped) {
    throw ServiceError::refused("that profile is not base64");
  }
  return turn.unpack(*gzipped);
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
  const auto reasonText = givenText(reason, "reason");
  std::string packed = packedProfile(blob);
  std::optional<Inspected> checked;
  std::string replaced;
  {
    Checking turn;
    checked = turn.inspect(unpacked(packed, turn));
    replaced = replaces(tripwire_.store());
  }
  const Inspected& offered = *checked;

  Fields fields;
  fields.set("reason", reasonText && !reasonText->empty() ? *reasonText : kDefaultReason);
  fields.set("fitted", offered.fitted());
  fields.set("replaces", replaced);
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

nlohmann::json Service::installProfile(const std::string& requestID, const Asker& asker) {
  // Whose request it is never changes, so the check holds for the take.
  const auto request = reach(requestID, asker);
  if (!request) {
    throw ServiceError::refused(unreached(requestID, "no request under that id"));
  }
  if (auto refusal = untakable(*request)) {
    throw ServiceError::refused(std::move(*refusal));
  }
  if (request->operation != kProfileOperation) {
    throw ServiceError::refused("that approval was not for a profile");
  }
  if (!request->profile) {
    throw ServiceError::refused("that approval carried no profile");
  }
  const nlohmann::json stored = *request->profile;
  Inspected installed;
  {
    Checking turn;
    std::vector<std::uint8_t> json = unpacked(packedProfile(&stored), turn);
    store_.take(requestID);
    installed = tripwire_.store().put(json);
    json = {};
    tripwire_.load(true);
  }
  journal_.write("profile-installed", {{"request", requestID},
                                       {"fitted", installed.fitted()},
                                       {"fingerprint", installed.fingerprint},
                                       {"client", request->fields.text("client").value_or("-")}});
  nlohmann::json reply = installed.about();
  reply["ok"] = true;
  return reply;
}

}  // namespace vellacort::service
