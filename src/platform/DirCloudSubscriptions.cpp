/*
 * Keeps query subscriptions as a JSON array and decides when two ask the same and when a record
 * matches one. toJson and subscriptionFrom mirror each other, so a key renamed in one must be
 * renamed in the other or entries stop loading. Nothing is cached: write replaces the whole list,
 * so adding one subscription means passing it along with those read gave.
 */
#include "platform/DirCloudSubscriptions.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/DirCloudLayout.hpp"

namespace vellacort::platform::DirCloudSubscriptions {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

Json toJson(const CloudQuerySubscription& subscription) {
  Json predicate = Json::array();
  for (const auto& condition : subscription.predicate) {
    predicate.push_back({{"any_of", condition.anyOf}, {"field", condition.field}});
  }
  // Null stands for no notification; the key is still written because subscriptionFrom fetches it
  // with at, which throws when it is missing.
  Json notification = nullptr;
  if (subscription.notification) {
    const auto& info = *subscription.notification;
    const auto optionalText = [](const std::optional<std::string>& text) { return text ? Json(*text) : Json(); };
    notification = {{"alert_body", optionalText(info.alertBody)},
                    {"category", optionalText(info.category)},
                    {"content_available", info.contentAvailable},
                    {"sound_name", optionalText(info.soundName)}};
  }
  return {{"fires_on_create", subscription.firesOnCreate},
          {"fires_on_update", subscription.firesOnUpdate},
          {"id", subscription.id},
          {"notification", std::move(notification)},
          {"predicate", std::move(predicate)},
          {"record_type", subscription.recordType},
          {"zone", subscription.zone}};
}

std::optional<CloudQuerySubscription> subscriptionFrom(const Json& json) {
  // at throws on a missing key and get on a value of another type, both as Json::exception, so a
  // bad field drops this entry alone and read goes on.
  try {
    CloudQuerySubscription out;
    out.id = json.at("id").get<std::string>();
    out.recordType = json.at("record_type").get<std::string>();
    out.zone = json.at("zone").get<std::string>();
    out.firesOnCreate = json.at("fires_on_create").get<bool>();
    out.firesOnUpdate = json.at("fires_on_update").get<bool>();
    for (const auto& condition : json.at("predicate")) {
      out.predicate.push_back(
          {condition.at("field").get<std::string>(), condition.at("any_of").get<std::vector<std::string>>()});
    }
    const auto& info = json.at("notification");
    if (!info.is_null()) {
      const auto optionalText = [&](const char* key) -> std::optional<std::string> {
        const auto& value = info.at(key);
        return value.is_null() ? std::nullopt : std::optional(value.get<std::string>());
      };
      out.notification = CloudNotificationInfo{info.at("content_available").get<bool>(), optionalText("alert_body"),
                                               optionalText("category"), optionalText("sound_name")};
    }
    return out;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::vector<CloudQuerySubscription> read(const fs::path& root) {
  std::vector<CloudQuerySubscription> out;
  const auto text = DirCloudLayout::readFile(root, root / DirCloudLayout::kSubscriptionsFile);
  if (!text) {
    return out;
  }
  // With exceptions off, broken JSON comes back as a discarded value, which the next check turns
  // into an empty list.
  const Json list = Json::parse(*text, nullptr, false);
  if (list.is_discarded() || !list.is_array()) {
    return out;
  }
  for (const auto& entry : list) {
    if (auto subscription = subscriptionFrom(entry)) {
      out.push_back(std::move(*subscription));
    }
  }
  return out;
}

void write(const fs::path& root, const std::vector<CloudQuerySubscription>& subscriptions) {
  Json list = Json::array();
  for (const auto& subscription : subscriptions) {
    list.push_back(toJson(subscription));
  }
  try {
    // The strict handler makes dump throw on bad UTF-8 before writeAtomically is entered, so a
    // refused list leaves the saved file untouched.
    DirCloudLayout::writeAtomically(root, root / DirCloudLayout::kSubscriptionsFile,
                                    list.dump(2, ' ', false, Json::error_handler_t::strict) + "\n");
  } catch (const Json::exception&) {
    throw CloudDatabaseError(CloudDatabaseCode::invalidArguments, "a subscription holds text that is not UTF-8");
  }
}

// Leaves out id and notification, so two subscriptions that differ only in alert text count as one
// query.
bool sameQuery(const CloudQuerySubscription& a, const CloudQuerySubscription& b) {
  return a.recordType == b.recordType && a.predicate == b.predicate && a.firesOnCreate == b.firesOnCreate &&
         a.firesOnUpdate == b.firesOnUpdate && a.zone == b.zone;
}

// Zone and the create and update flags are not looked at, so true says nothing about them.
bool holds(const CloudQuerySubscription& subscription, const CloudDatabaseRecord& record) {
  if (record.recordType != subscription.recordType) {
    return false;
  }
  // Every condition must hold, but one matching text is enough for each: with anyOf "open" and
  // "held", a field of "held" passes and "done" fails. A missing or non-text field fails too. An
  // empty predicate passes, an empty anyOf never does.
  return std::all_of(subscription.predicate.begin(), subscription.predicate.end(), [&](const CloudCondition& c) {
    const auto field = record.fields.find(c.field);
    if (field == record.fields.end()) {
      return false;
    }
    const auto* text = std::get_if<std::string>(&field->second);
    return text != nullptr && std::find(c.anyOf.begin(), c.anyOf.end(), *text) != c.anyOf.end();
  });
}

}  // namespace vellacort::platform::DirCloudSubscriptions
