/*
 * Turns one JSON status reply into the lines a person reads, opening each with a ten-character
 * label, or with ten spaces when it carries on the line above. render walks the reply in a fixed
 * order and passes each device, together with the cloud object, to deviceLine, because a phone's
 * reach away from home depends on both. The reply is only read and nothing is kept between calls.
 * Absent members become a placeholder, a zero or kNothing, so a partial reply still renders.
 */
#include "service/program/StatusLines.hpp"

#include "kit/CKCloudStore.hpp"
#include "kit/Controls.hpp"
#include "kit/JsonValues.hpp"
#include "kit/Text.hpp"
#include "service/base/Journal.hpp"

namespace vellacort::service::StatusLines {

namespace {

using nlohmann::json;

using kit::JsonValues::flag;
using kit::JsonValues::member;
using kit::JsonValues::text;
using kit::JsonValues::textOr;

// kNothing stands in for an absent object: every reader reads nothing from it.
const json kNothing;

// orNothing is `found`, or kNothing when it is absent.
const json& orNothing(const json* found) { return found != nullptr ? *found : kNothing; }

// integer is a JSON whole number in plain decimal, or nothing. Unlike a
// whole number read for use, it shows any integer JSON holds, even one past
// the signed 64-bit range.
std::optional<std::string> integer(const json* value) {
  // Signed and unsigned integers both pass; 3.0 or "3" gives nothing, which the callers show as
  // "0". dump prints the digits without narrowing, so 18446744073709551615 comes out whole.
  if (value != nullptr && value->is_number_integer()) {
    return value->dump();
  }
  return std::nullopt;
}

// Notes are gathered in a fixed order (recovery, keys, reach) and joined at the end. With the
// cloud off, name "Kitchen", fingerprint "ab12" and recovery_left 1 give "device    Kitchen — ab12
// (1 recovery code left, post-quantum keys)".
std::string deviceLine(const json& device, const json& cloud) {
  std::string label = "phone";
  // An empty name counts as none and falls through to the id; with neither, the label stays
  // "phone".
  if (const std::string* name = text(device, "name"); name && !name->empty()) {
    label = *name;
  } else if (const std::string* id = text(device, "device_id")) {
    label = *id;
  }
  const std::string fingerprint = textOr(device, "fingerprint", "?");

  std::vector<std::string> notes;
  // The lock takes the place of the count, since the codes left open nothing while it holds.
  if (flag(device, "recovery_locked") == true) {
    notes.push_back("recovery locked by wrong codes");
  } else {
    // The count is compared as text, so exactly "1" takes the singular, and an absent count reads
    // as "0 recovery codes left".
    const std::string left = integer(member(device, "recovery_left")).value_or("0");
    notes.push_back(left + (left == "1" ? " recovery code left" : " recovery codes left"));
  }
  notes.push_back(textOr(device, "fingerprint_pq", "") == "-" ? "classical keys" : "post-quantum keys");
  // With the cloud off no reach note is added; the cloud line already says so for every phone.
  // With it on, a phone's own flag decides first, and the road's connection matters only to a
  // phone that has the flag.
  if (flag(cloud, "enabled") == true) {
    if (flag(device, "cloud") == true) {
      notes.push_back(flag(cloud, "connected") == true ? "away ok" : "away down — see the cloud line");
    } else {
      notes.push_back("LAN only — open the app at home once");
    }
  }
  return "device    " + label + " — " + fingerprint + " (" + kit::Text::joined(notes, ", ") + ")";
}

}  // namespace

std::vector<std::string> render(const json& reply) {
  std::vector<std::string> lines;

  std::string daemon = "daemon    " + textOr(reply, "daemon_id", "?");
  if (const std::string* host = text(reply, "host"); host && !host->empty()) {
    daemon += " on " + *host;
  }
  lines.push_back(daemon);

  // An absent fingerprint and an empty one read the same: no key yet.
  const std::string fingerprint = textOr(reply, "fingerprint", "");
  lines.push_back("identity  " + (fingerprint.empty() ? std::string("(no key yet — pair once)") : fingerprint));

  const auto addresses = kit::JsonValues::texts(reply, "addresses").value_or(std::vector<std::string>{});
  if (!addresses.empty()) {
    lines.push_back("phone     " + kit::Text::joined(addresses, ", "));
  } else {
    lines.push_back("phone     nothing is bound on this network — a phone in this room");
    lines.push_back("          reaches this computer through the cloud folder or not at all");
  }

  lines.push_back("requests  pending " + integer(member(reply, "pending")).value_or("0") + ", credentials held " +
                  integer(member(reply, "credentials_held")).value_or("0"));

  // Both references point into the reply or at the namespace-wide kNothing, so neither dangles.
  // kNothing is a null JSON value, which is empty and iterates zero times, so a reply without
  // devices takes the "none paired" line and skips the loop.
  const json& cloud = orNothing(kit::JsonValues::object(reply, "cloud"));
  const json& devices = orNothing(kit::JsonValues::objects(reply, "devices"));
  if (devices.empty()) {
    lines.push_back("devices   none paired — run `vellacort-service pair`");
  }
  for (const auto& device : devices) {
    lines.push_back(deviceLine(device, cloud));
    // The two follow-ups are independent: a phone both locked and due for pairing again gets all
    // four lines.
    if (flag(device, "recovery_locked") == true) {
      lines.push_back("          too many wrong recovery codes named this phone, so none of its codes opens it now;");
      lines.push_back("          to use this phone again, forget it and pair it again");
    }
    if (flag(device, "pair_again") == true) {
      lines.push_back("          paired before this computer's key was replaced, so it trusts nothing this computer");
      lines.push_back("          signs now: forget it and pair it again, or recover it with one of its codes");
    }
  }
  // The type is checked before the read because get throws on a value such as a string; anything
  // but an integer counts as no pause.
  if (const json* paused = member(reply, "recovery_paused_until"); paused != nullptr && paused->is_number_integer()) {
    lines.push_back("recovery  paused until " + Journal::stamp(paused->get<std::int64_t>()) +
                    " after many wrong codes naming no phone;");
    lines.push_back("          a code sent with its phone's id still works, or forget the phone and pair it again");
  }

  if (flag(cloud, "enabled") != true) {
    lines.push_back("cloud     off — the phone reaches this computer on your own network and nowhere else");
  } else {
    const std::string* named = text(cloud, "folder");
    const bool unset = named == nullptr || named->empty();
    // The folder's name, and the sentences that hold it, are shown as they
    // are, but each on its own line: a line break in a name is escaped.
    const std::string folder = unset ? std::string("no cloud folder is set") : kit::Controls::escaped(*named);
    // Being connected outranks having no folder name: a road running over a store without a named
    // folder takes the next branch and shows "no cloud folder is set — connected".
    if (unset && flag(cloud, "connected") != true) {
      // The road's own reason would say the same again: the line says once
      // what is missing and what to set.
      lines.push_back(std::string("cloud     ") + kit::CKCloudStore::kNoEntitlement);
      lines.push_back("          until it is set the phone can only reach this computer from your own network");
    } else if (flag(cloud, "connected") == true) {
      lines.push_back("cloud     " + folder + " — connected; the phone is rung through the cloud folder");
      if (const std::string watch = textOr(cloud, "watch", ""); !watch.empty()) {
        lines.push_back("          " + kit::Controls::escaped(watch));
      }
    } else {
      // An empty error means no reason has been given yet, shown as "starting".
      const std::string error = kit::Controls::escaped(textOr(cloud, "error", ""));
      lines.push_back("cloud     " + folder + " — not connected (" + (error.empty() ? "starting" : error) + ")");
      lines.push_back("          until this clears the phone can only reach this computer from your own network");
    }
  }

  // A journal that takes no lines is said only while it does not: every
  // step the person would look up afterwards is being lost meanwhile.
  const json& journal = orNothing(member(reply, "journal"));
  // Compared with false, not "other than true" as for the cloud: a reply that says nothing about
  // the journal must not report a failure.
  if (flag(journal, "writing") == false) {
    std::string since;
    if (const json* at = member(journal, "failing_since"); at != nullptr && at->is_number_integer()) {
      since = " since " + Journal::stamp(at->get<std::int64_t>());
    }
    const std::string reason = textOr(journal, "reason", "");
    const std::string lost = integer(member(journal, "lines_lost")).value_or("0");
    const std::string before = integer(member(journal, "lost_before_start")).value_or("0");
    // With no time or reason, 3 lost and 1 before the start, this reads "cannot be written: 3
    // lines lost so far (1 before the service last started);".
    lines.push_back("journal   cannot be written" + since + (reason.empty() ? "" : " (" + reason + ")") + ": " + lost +
                    (lost == "1" ? " line" : " lines") + " lost so far" +
                    (before == "0" ? std::string() : " (" + before + " before the service last started)") + ";");
    lines.push_back("          it is written again from the first line that gets through");
  }

  // A damaged file of the home set aside in this run: what it held is gone
  // until it is given again, and the agents' refusals do not say why.
  for (const auto& aside : orNothing(kit::JsonValues::objects(reply, "set_aside"))) {
    const std::string file = textOr(aside, "file", "?");
    const std::string why = textOr(aside, "why", "");
    const std::string* moved = text(aside, "moved");
    lines.push_back("damaged   " + file + (why.empty() ? "" : " (" + why + ")") +
                    (moved ? " was set aside as " + *moved : std::string(" could not be moved aside")) +
                    "; the service started without it");
    // Advice goes by exact file name; any other file gets the "damaged" line alone.
    if (file == "secrets.json") {
      lines.push_back("          agents know no secrets until the phone announces them again — open Vellacort there");
    } else if (file == "devices.json") {
      lines.push_back("          pair your phone again");
    } else if (file == "identity.bin" || file == "identity-pq.bin") {
      lines.push_back("          this computer has a new key: every phone paired before must pair again");
    }
  }

  const json& tripwire = orNothing(member(reply, "tripwire"));
  if (flag(tripwire, "loaded") != true) {
    lines.push_back(
        "tripwire  no profile — nothing warns you when a request arrives off the back of a message that reads wrong");
  } else {
    const std::string* fitted = text(tripwire, "fitted");
    lines.push_back("tripwire  " + (fitted ? "fitted " + *fitted : std::string("profile loaded")) +
                    (flag(tripwire, "stale") == true ? ", refit wanted" : ""));
  }

  // A missing "chain" becomes kNothing, in which the inner lookup finds nothing, so neither level
  // needs its own null check.
  const json& last50 = orNothing(member(orNothing(member(reply, "chain")), "last50"));
  for (const auto& [road, where] : {std::pair{"lan", "at home"}, std::pair{"cloud", "away"}}) {
    const json& group = orNothing(member(last50, road));
    const json& count = orNothing(member(group, "count"));
    // A road with no approvals has no figures worth showing and is skipped. The sign is tested
    // first because an unsigned count past the signed range, such as 9223372036854775808, would
    // turn negative as int64 and be dropped.
    if (!group.is_object() || !count.is_number_integer() ||
        (count.is_number_unsigned() ? count.get<std::uint64_t>() < 1 : count.get<std::int64_t>() < 1)) {
      continue;
    }
    auto figure = [&](const char* key) { return integer(member(group, key)).value_or("0"); };
    // Count 12, p50 900, p95 2100 and machinery 40 and 85 give "p50 900ms, p95 2100ms over 12
    // (machinery 40/85ms — the rest is a thumb)"; a missing figure shows as 0.
    lines.push_back(std::string("approvals ") + where + ": p50 " + figure("p50") + "ms, p95 " + figure("p95") +
                    "ms over " + count.dump() + " (machinery " + figure("machinery_p50") + "/" +
                    figure("machinery_p95") + "ms — the rest is a thumb)");
  }
  return lines;
}

}  // namespace vellacort::service::StatusLines
