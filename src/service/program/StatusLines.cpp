#include "service/program/StatusLines.hpp"

#include <algorithm>

#include "kit/Text.hpp"

namespace vellacort::service::StatusLines {

namespace {

using nlohmann::json;

const json& member(const json& object, const char* key) {
  static const json kMissing;
  if (!object.is_object()) {
    return kMissing;
  }
  const auto found = object.find(key);
  return found == object.end() ? kMissing : *found;
}

std::optional<std::string> text(const json& value) {
  if (value.is_string()) {
    return value.get<std::string>();
  }
  return std::nullopt;
}

std::string textOr(const json& value, const std::string& fallback) { return text(value).value_or(fallback); }

// integer is a JSON whole number in plain decimal, or nothing.
std::optional<std::string> integer(const json& value) {
  if (value.is_number_integer()) {
    return value.dump();
  }
  return std::nullopt;
}

bool isTrue(const json& value) { return value.is_boolean() && value.get<bool>(); }

// listOf is `value` when it is a list whose every element passes `is`;
// otherwise it counts as missing, which is an empty list.
template <typename Is>
std::vector<json> listOf(const json& value, Is is) {
  if (!value.is_array() || !std::all_of(value.begin(), value.end(), is)) {
    return {};
  }
  return std::vector<json>(value.begin(), value.end());
}

std::string deviceLine(const json& device, const json& cloud) {
  std::string label = "phone";
  if (auto name = text(member(device, "name")); name && !name->empty()) {
    label = *name;
  } else if (auto id = text(member(device, "device_id"))) {
    label = *id;
  }
  const std::string fingerprint = textOr(member(device, "fingerprint"), "?");

  std::vector<std::string> notes;
  const std::string left = integer(member(device, "recovery_left")).value_or("0");
  notes.push_back(left + (left == "1" ? " recovery code left" : " recovery codes left"));
  notes.push_back(text(member(device, "fingerprint_pq")) == "-" ? "classical keys" : "post-quantum keys");
  if (isTrue(member(cloud, "enabled"))) {
    if (isTrue(member(device, "cloud"))) {
      notes.push_back(isTrue(member(cloud, "connected")) ? "away ok" : "away down — see the iCloud line");
    } else {
      notes.push_back("LAN only — open the app at home once");
    }
  }
  return "device    " + label + " — " + fingerprint + " (" + kit::Text::joined(notes, ", ") + ")";
}

}  // namespace

std::vector<std::string> render(const json& reply) {
  std::vector<std::string> lines;

  std::string daemon = "daemon    " + textOr(member(reply, "daemon_id"), "?");
  if (auto host = text(member(reply, "host")); host && !host->empty()) {
    daemon += " on " + *host;
  }
  lines.push_back(daemon);

  const std::string fingerprint = textOr(member(reply, "fingerprint"), "");
  lines.push_back("identity  " + (fingerprint.empty() ? std::string("(no key yet — pair once)") : fingerprint));

  std::vector<std::string> addresses;
  for (const auto& address : listOf(member(reply, "addresses"), [](const json& v) { return v.is_string(); })) {
    addresses.push_back(address.get<std::string>());
  }
  if (!addresses.empty()) {
    lines.push_back("phone     " + kit::Text::joined(addresses, ", "));
  } else {
    lines.push_back("phone     nothing is bound on this network — a phone in this room");
    lines.push_back("          reaches this Mac through iCloud or not at all");
  }

  lines.push_back("requests  pending " + integer(member(reply, "pending")).value_or("0") + ", credentials held " +
                  integer(member(reply, "credentials_held")).value_or("0"));

  const json& cloud = member(reply, "cloud").is_object() ? member(reply, "cloud") : json::object();
  const auto devices = listOf(member(reply, "devices"), [](const json& v) { return v.is_object(); });
  if (devices.empty()) {
    lines.push_back("devices   none paired — run `vellacort-service pair`");
  }
  for (const auto& device : devices) {
    lines.push_back(deviceLine(device, cloud));
  }

  if (!isTrue(member(cloud, "enabled"))) {
    lines.push_back("icloud    off — the phone reaches this Mac on your own network and nowhere else");
  } else {
    const std::string container = textOr(member(cloud, "container"), "");
    if (isTrue(member(cloud, "connected"))) {
      lines.push_back("icloud    " + container + " — connected; the phone is rung through iCloud");
    } else {
      std::string error = textOr(member(cloud, "error"), "");
      lines.push_back("icloud    " + container + " — not connected (" + (error.empty() ? "starting" : error) + ")");
      lines.push_back("          until this clears the phone can only reach this Mac from your own network");
    }
  }

  const json& tripwire = member(reply, "tripwire");
  if (!isTrue(member(tripwire, "loaded"))) {
    lines.push_back(
        "tripwire  no profile — nothing warns you when a request arrives off the back of a message that reads wrong");
  } else {
    const auto fitted = text(member(tripwire, "fitted"));
    lines.push_back("tripwire  " + (fitted ? "fitted " + *fitted : std::string("profile loaded")) +
                    (isTrue(member(tripwire, "stale")) ? ", refit wanted" : ""));
  }

  const json& last50 = member(member(reply, "chain"), "last50");
  for (const auto& [road, where] : {std::pair{"lan", "at home"}, std::pair{"cloud", "away"}}) {
    const json& group = member(last50, road);
    const json& count = member(group, "count");
    if (!group.is_object() || !count.is_number_integer() ||
        (count.is_number_unsigned() ? count.get<std::uint64_t>() < 1 : count.get<std::int64_t>() < 1)) {
      continue;
    }
    auto figure = [&](const char* key) { return integer(member(group, key)).value_or("0"); };
    lines.push_back(std::string("approvals ") + where + ": p50 " + figure("p50") + "ms, p95 " + figure("p95") +
                    "ms over " + count.dump() + " (machinery " + figure("machinery_p50") + "/" +
                    figure("machinery_p95") + "ms — the rest is a thumb)");
  }
  return lines;
}

}  // namespace vellacort::service::StatusLines
