#include "app/core/Status.hpp"

#include <QDateTime>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "app/core/ChildEnding.hpp"
#include "app/core/JsonQt.hpp"
#include "kit/Controls.hpp"
#include "kit/JsonValues.hpp"

namespace vellacort::app {

namespace JsonValues = kit::JsonValues;
using JsonQt::text;
using JsonQt::texts;

QString Status::journalSentence() const {
  if (journalTrouble.isEmpty()) {
    return {};
  }
  QString sentence = QStringLiteral("The service cannot write its journal: ") + journalTrouble;
  if (journalFailingSince) {
    sentence += QStringLiteral(" (since ") +
                QDateTime::fromSecsSinceEpoch(*journalFailingSince).toString(QStringLiteral("HH:mm"));
    if (journalLinesLost > 0) {
      sentence += QStringLiteral(", ") + QString::number(journalLinesLost) +
                  (journalLinesLost == 1 ? QStringLiteral(" line lost") : QStringLiteral(" lines lost"));
    }
    sentence += QStringLiteral(")");
  }
  return sentence + QStringLiteral(". The log shows nothing new until it can.");
}

namespace {

// Kind is what a key the app reads must hold, when the reply has it; a
// place is a text or null (none set).
enum class Kind { text, whole, texts, object, flag, place };

// kRead are the keys the app reads from a "status" reply besides
// "devices", which it cannot do without.
constexpr std::pair<std::string_view, Kind> kRead[] = {
    {"daemon_id", Kind::text},
    {"host", Kind::text},
    {"fingerprint", Kind::text},
    {"fingerprint_pq", Kind::text},
    {"pending", Kind::whole},
    {"credentials_held", Kind::whole},
    {"listen_port", Kind::whole},
    {"max_phones", Kind::whole},
    {"build", Kind::whole},
    {"version", Kind::whole},
    {"recovery_paused_until", Kind::whole},
    {"secrets", Kind::texts},
    {"addresses", Kind::texts},
    {"listen", Kind::texts},
    {"cloud", Kind::object},
    {"journal", Kind::object},
};

// The keys the app reads inside "cloud", inside "journal" and inside each
// phone listed in "devices": checked as the top level is, so one of
// another kind is said as unread, never read as its default.
constexpr std::pair<std::string_view, Kind> kCloud[] = {
    {"enabled", Kind::flag}, {"connected", Kind::flag}, {"error", Kind::text}, {"folder", Kind::place}};
constexpr std::pair<std::string_view, Kind> kJournal[] = {
    {"writing", Kind::flag}, {"reason", Kind::text}, {"failing_since", Kind::whole}, {"lines_lost", Kind::whole}};
constexpr std::pair<std::string_view, Kind> kDevice[] = {{"device_id", Kind::text},   {"name", Kind::text},
                                                         {"fingerprint", Kind::text}, {"cloud", Kind::flag},
                                                         {"sealed", Kind::flag},      {"recovery_locked", Kind::flag}};

bool holds(const nlohmann::json& value, Kind kind) {
  switch (kind) {
    case Kind::text:
      return value.is_string();
    case Kind::whole:
      return JsonValues::whole(value).has_value();
    case Kind::texts:
      return JsonValues::texts(value).has_value();
    case Kind::object:
      return value.is_object();
    case Kind::flag:
      return value.is_boolean();
    case Kind::place:
      return value.is_string() || value.is_null();
  }
  return false;
}

// holdsAll: each of `keys` that `object` has is of the kind it is read as.
template <std::size_t N>
bool holdsAll(const nlohmann::json& object, const std::pair<std::string_view, Kind> (&keys)[N]) {
  for (const auto& [key, kind] : keys) {
    if (const nlohmann::json* value = JsonValues::member(object, key); value != nullptr && !holds(*value, kind)) {
      return false;
    }
  }
  return true;
}

// readWhole: every key the app reads is there in the kind it reads, and
// the phones are listed.
bool readWhole(const nlohmann::json& reply) {
  const auto* devices = JsonValues::objects(reply, "devices");
  if (devices == nullptr || !holdsAll(reply, kRead)) {
    return false;
  }
  const auto* cloud = JsonValues::object(reply, "cloud");
  const auto* journal = JsonValues::object(reply, "journal");
  return (cloud == nullptr || holdsAll(*cloud, kCloud)) && (journal == nullptr || holdsAll(*journal, kJournal)) &&
         std::all_of(devices->begin(), devices->end(),
                     [](const nlohmann::json& one) { return holdsAll(one, kDevice); });
}

}  // namespace

QString Status::unreadSentence() const {
  if (!unread) {
    return {};
  }
  if (version && *version > kReadsVersion) {
    return QStringLiteral("The service answered in a newer form (version ") + QString::number(*version) +
           QStringLiteral(") than this app reads (version ") + QString::number(kReadsVersion) +
           QStringLiteral(") — update the app.");
  }
  return QStringLiteral("The service answered in a form this app does not read — update the app.");
}

Phone Phone::from(const nlohmann::json& entry, std::optional<std::int64_t> pausedUntil) {
  Phone phone;
  phone.id = text(entry, "device_id", phone.id);
  // A name kept before the service cleaned names as phones pair may still
  // hold controls or direction marks; one of nothing else reads as none.
  if (const std::string* name = JsonValues::text(entry, "name")) {
    if (const std::string shown = kit::Controls::oneLine(*name); !shown.empty()) {
      phone.name = QString::fromStdString(shown);
    }
  }
  phone.fingerprint = text(entry, "fingerprint", {});
  phone.cloud = JsonValues::flag(entry, "cloud").value_or(false);
  phone.sealed = JsonValues::flag(entry, "sealed").value_or(false);
  if (JsonValues::flag(entry, "recovery_locked").value_or(false)) {
    phone.recovery = QStringLiteral(
        "Recovery locked: too many wrong codes named this phone, so none of its codes opens it now. To use it "
        "again, forget it and pair it again.");
  } else if (pausedUntil) {
    phone.recovery = QStringLiteral("Recovery paused until ") +
                     QDateTime::fromSecsSinceEpoch(*pausedUntil).toString(QStringLiteral("HH:mm")) +
                     QStringLiteral(
                         " after many wrong codes. Your phone's own recovery still works; or forget it and pair it "
                         "again.");
  }
  return phone;
}

Status Status::from(const nlohmann::json& reply) {
  Status status;
  status.running = true;
  status.daemonID = text(reply, "daemon_id", {});
  status.host = text(reply, "host", {});
  status.fingerprint = text(reply, "fingerprint", {});
  const auto paused = JsonValues::whole(reply, "recovery_paused_until");
  if (const auto* devices = JsonValues::objects(reply, "devices")) {
    for (const auto& entry : *devices) {
      status.phones.push_back(Phone::from(entry, paused));
    }
  }
  status.secrets = texts(reply, "secrets");
  status.pending = JsonValues::whole(reply, "pending").value_or(0);
  status.credentialsHeld = JsonValues::whole(reply, "credentials_held").value_or(0);
  status.listen = texts(reply, "addresses");
  status.listenSet = texts(reply, "listen");
  status.listenPort = JsonValues::whole(reply, "listen_port").value_or(0);
  status.fingerprintPQ = text(reply, "fingerprint_pq", {});
  if (const auto* cloud = JsonValues::object(reply, "cloud")) {
    status.cloudEnabled = JsonValues::flag(*cloud, "enabled").value_or(false);
    status.cloudConnected = JsonValues::flag(*cloud, "connected").value_or(false);
    status.cloudTrouble = text(*cloud, "error", {});
    const auto folder = cloud->find("folder");
    status.cloudFolderUnset = folder != cloud->end() && folder->is_null();
  }
  status.maxPhones = JsonValues::whole(reply, "max_phones").value_or(1);
  if (const auto* journal = JsonValues::object(reply, "journal");
      journal != nullptr && !JsonValues::flag(*journal, "writing").value_or(true)) {
    // The reason is the service's to give, and is shown: one line, bounded,
    // fit to show.
    const std::string* reason = JsonValues::text(*journal, "reason");
    const std::string said = reason != nullptr ? ChildEnding::lastLine(*reason) : std::string();
    status.journalTrouble = said.empty() ? QStringLiteral("it cannot be written") : QString::fromStdString(said);
    status.journalFailingSince = JsonValues::whole(*journal, "failing_since");
    status.journalLinesLost = std::max<qint64>(0, JsonValues::whole(*journal, "lines_lost").value_or(0));
  }
  status.build = JsonValues::whole(reply, "build");
  status.version = JsonValues::whole(reply, "version");
  status.unread = !readWhole(reply) || status.version.value_or(kReadsVersion) > kReadsVersion;
  return status;
}

QString Status::awayRoad() const {
  if (!running) {
    return {};
  }
  if (!cloudEnabled) {
    return QStringLiteral("off — phones reach this computer on your own network");
  }
  // A service with no cloud folder refuses the road for good: it is not
  // dialing, and the person is told what to set.
  if (!cloudConnected && cloudFolderUnset) {
    return QStringLiteral("off · no cloud folder is set — set VELLACORT_CLOUD_DIR to a folder your phone also reaches");
  }
  if (!cloudConnected) {
    return QStringLiteral("dialing · cloud folder — ") +
           (cloudTrouble.isEmpty() ? QStringLiteral("no answer yet") : cloudTrouble);
  }
  return QStringLiteral("connected · cloud folder");
}

}  // namespace vellacort::app
