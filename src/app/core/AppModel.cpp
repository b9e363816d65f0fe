#include "app/core/AppModel.hpp"

#include <QPointer>

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "app/core/Headlines.hpp"
#include "app/core/JsonQt.hpp"
#include "app/core/Trace.hpp"
#include "kit/JsonValues.hpp"
#include "service/base/Home.hpp"

namespace vellacort::app {

namespace JsonValues = kit::JsonValues;

namespace {

bool isOk(const nlohmann::json& reply) { return JsonValues::flag(reply, "ok").value_or(false); }

}  // namespace

AppModel::Outside AppModel::Outside::standard(ServiceSupervisor& supervisor, platform::UserDefaults& defaults) {
  Outside outside;
  outside.connector = AdminConnector::onHome(service::Home::standard().path());
  outside.supervisor = &supervisor;
  outside.defaults = &defaults;
  outside.ownHome = supervisor.ownHome();
  return outside;
}

AppModel::AppModel(Outside outside, QObject* parent) : QObject(parent), outside_(std::move(outside)) {
  plainLog_ = recall(kPlainLogKey, true);
  phonePreview_ = recall(kPhonePreviewKey, true);
  outside_.supervisor->watch(*this);
}

AppModel::~AppModel() { outside_.supervisor->unwatch(*this); }

// --- Fields ---

bool AppModel::recall(const char* key, bool fallback) const {
  if (outside_.ownHome || outside_.defaults == nullptr) {
    return fallback;
  }
  const auto value = outside_.defaults->value(key);
  return value && value->is_boolean() ? value->get<bool>() : fallback;
}

void AppModel::setPlainLog(bool on) {
  plainLog_ = on;
  if (!outside_.ownHome && outside_.defaults != nullptr) {
    outside_.defaults->setValue(kPlainLogKey, on);
  }
  emit plainLogChanged();
}

void AppModel::setPhonePreview(bool on) {
  phonePreview_ = on;
  if (!outside_.ownHome && outside_.defaults != nullptr) {
    outside_.defaults->setValue(kPhonePreviewKey, on);
  }
  emit phonePreviewChanged();
}

void AppModel::setShowCopy(bool show) {
  showCopy_ = show;
  emit showCopyChanged();
}

void AppModel::setFlow(const Onboarding& flow) {
  flow_ = flow;
  emit flowChanged();
}

void AppModel::setSidebarOpen(bool open) {
  sidebarOpen_ = open;
  emit sidebarOpenChanged();
}

void AppModel::setStatus(Status status) {
  status_ = std::move(status);
  emit statusChanged();
  emit derivedChanged();
}

void AppModel::setPairing(PairingState pairing) {
  pairing_ = std::move(pairing);
  emit pairingChanged();
}

void AppModel::setJournal(QStringList journal) {
  journal_ = std::move(journal);
  emit journalChanged();
}

void AppModel::setPending(QList<Pending> pending) {
  pending_ = std::move(pending);
  emit pendingChanged();
  emit derivedChanged();
}

void AppModel::setClients(QList<Client> clients) {
  clients_ = std::move(clients);
  emit clientsChanged();
}

void AppModel::setSessions(Sessions sessions) {
  sessions_ = std::move(sessions);
  emit sessionsChanged();
}

void AppModel::setLastError(std::optional<QString> error) {
  lastError_ = std::move(error);
  lastErrorUntilUp_ = false;
  emit lastErrorChanged();
  emit derivedChanged();
}

void AppModel::setStarting(bool starting) {
  starting_ = starting;
  emit startingChanged();
}

void AppModel::setTrial(Trial trial) {
  trial_ = std::move(trial);
  emit trialChanged();
  emit derivedChanged();
}

void AppModel::setNote(std::optional<QString> note) {
  note_ = std::move(note);
  emit noteChanged();
}

Onboarding::Facts AppModel::facts() const {
  return {.paired = !status_.phones.isEmpty(),
          .secrets = status_.secrets.size(),
          .proved = trial_.kind == Trial::Kind::passed};
}

// --- Status refresh ---

AdminLink* AppModel::connected() {
  if (!admin_ && outside_.connector) {
    admin_ = outside_.connector->open();
  }
  return admin_.get();
}

std::optional<nlohmann::json> AppModel::ask(const nlohmann::json& op) {
  AdminLink* link = connected();
  if (link == nullptr) {
    return std::nullopt;
  }
  try {
    return link->call(op);
  } catch (const std::exception&) {
    // A failed call may leave part of its reply in the connection, which the
    // next call would read as its own: the next op opens a new connection.
    admin_.reset();
    return std::nullopt;
  }
}

void AppModel::refresh() {
  const auto reply = ask({{"op", "status"}});
  if (!reply || !isOk(*reply)) {
    admin_.reset();
    setStatus(Status::unknown());
    // The pairing window lives in the service: when the service is gone, so
    // is the window, and its code must not stay up for a phone to scan.
    if (pairing_.isFollowed()) {
      setPairing(PairingState::idle());
    }
    return;
  }
  Status status = Status::from(*reply);
  status.installed = outside_.supervisor->registered();
  setStatus(std::move(status));
  if (lastErrorUntilUp_) {
    setLastError(std::nullopt);
  }

  const nlohmann::json none;
  setJournal(Listings::journal(ask({{"op", "journal.tail"}, {"lines", kJournalLines}}).value_or(none)));
  setPending(Listings::pending(ask({{"op", "request.pending"}}).value_or(none)));
  setSessions(Listings::sessions(ask({{"op", "secret.list"}}).value_or(none)));
  setClients(Listings::clients(ask({{"op", "clients"}}).value_or(none)));
}

Status AppModel::look() {
  refresh();
  return status_;
}

void AppModel::start() {
  if (ticking_) {
    return;
  }
  ticking_ = true;
  refresh();
  outside_.scheduler->every(kTickInterval, this, [this] { tick(); });
}

void AppModel::tick() {
  refresh();
  if (pairing_.isFollowed()) {
    readPairing(pairing_.url);
  }
  readTrial();
  Onboarding flow = flow_;
  // Pairing another phone is over once that phone paired, not because the
  // home already has one.
  Onboarding::Facts known = facts();
  if (flow.mode() == Onboarding::Mode::anotherPhone) {
    known.paired = pairing_.kind == PairingState::Kind::done;
  }
  if (flow.settle(known)) {
    setFlow(flow);
    Trace::say("setup step=" + Onboarding::name(flow.step()) + " (a phone answered)");
  }
}

// --- Pairing, trial and phone operations ---

void AppModel::openPairing() {
  // A new window starts afresh: an earlier one's ending is over.
  if (pairing_.kind == PairingState::Kind::done || !pairing_.ended.isEmpty()) {
    setPairing(PairingState::idle());
  }
  const auto reply = ask({{"op", "pair.open"}});
  pairingMissed_ = !reply;
  if (reply) {
    if (const std::string* url = JsonValues::text(*reply, "url")) {
      phonesAtOpen_ = status_.phones.size();
      pairingEnds_ = 0;
      setPairing(PairingState::waiting(QString::fromStdString(*url)));
      return;
    }
    setLastError(QStringLiteral("could not open a pairing window"));
    return;
  }
  // No answer at all: say so, until the service answers again.
  setLastError(QStringLiteral("could not open a pairing window: the service is not answering"));
  lastErrorUntilUp_ = true;
}

void AppModel::retryService() {
  outside_.supervisor->bringUp([this, guard = QPointer<AppModel>(this)] {
    if (guard && pairingMissed_ && status_.running) {
      openPairing();
    }
  });
}

void AppModel::readPairing(const QString& url) {
  const auto reply = ask({{"op", "pair.status"}});
  if (!reply) {
    return;
  }
  const std::string* state = JsonValues::text(*reply, "state");
  if (const auto ends = JsonValues::whole(*reply, "expires_at")) {
    pairingEnds_ = *ends;
  }
  if (state != nullptr && *state == "offered") {
    setPairing(PairingState::offered(url, JsonQt::text(*reply, "code"),
                                     JsonQt::text(*reply, "name", QStringLiteral("a phone"))));
  } else if (state != nullptr && *state == "open") {
    setPairing(PairingState::waiting(url));
  } else if (status_.phones.size() > phonesAtOpen_) {
    setPairing(PairingState::done());
  } else if (pairingEnds_ > 0 && now() >= pairingEnds_) {
    setPairing(PairingState::closed(QStringLiteral("The pairing expired before a phone finished it.")));
  } else {
    setPairing(PairingState::closed(QStringLiteral("The pairing window closed before a phone finished it.")));
  }
}

void AppModel::cancelPairing() {
  ask({{"op", "pair.cancel"}});
  setPairing(PairingState::idle());
}

void AppModel::runTrial() {
  if (status_.phones.isEmpty()) {
    setTrial(Trial::failed(QStringLiteral("There is no phone to ask yet.")));
    return;
  }
  const std::int64_t asked = now();
  const auto reply = ask({{"op", "request"},
                          {"operation", "vellacort.test"},
                          {"fields", {{"reason", "proving the round trip, from setup"}}},
                          {"ttl_s", kTrialLifetime}});
  if (reply && isOk(*reply)) {
    if (const std::string* id = JsonValues::text(*reply, "request_id")) {
      const std::int64_t expiresAt = JsonValues::whole(*reply, "expires_at").value_or(asked + kTrialLifetime);
      setTrial(Trial::waiting(QString::fromStdString(*id), asked, expiresAt));
      return;
    }
  }
  // When the service answered, its own refusal says why and an earlier
  // lastError would be stale; without an answer lastError may say why.
  QString why = QStringLiteral("The service refused it.");
  if (!reply) {
    why = lastError_.value_or(why);
  } else if (const std::string* refusal = JsonValues::text(*reply, "error")) {
    why = QString::fromStdString(*refusal);
  }
  setTrial(Trial::failed(QStringLiteral("This computer could not file a request. ") + why));
}

void AppModel::readTrial() {
  if (trial_.kind != Trial::Kind::waiting) {
    return;
  }
  const Trial waiting = trial_;
  const auto reply = ask({{"op", "poll"}, {"id", waiting.id.toStdString()}});
  if (!reply) {
    return;
  }
  const std::string* state = JsonValues::text(*reply, "state");
  if (state == nullptr) {
    return;
  }
  const std::int64_t at = now();
  if (*state == "approved") {
    const auto redeemed = ask({{"op", "redeem"}, {"id", waiting.id.toStdString()}});
    if (redeemed && isOk(*redeemed)) {
      setTrial(Trial::passed(std::max<std::int64_t>(0, at - waiting.askedAt)));
    } else {
      setTrial(Trial::failed(QStringLiteral("It was approved, but the approval was already spent.")));
    }
  } else if (*state == "pending") {
    if (at > waiting.expiresAt) {
      setTrial(Trial::failed(QStringLiteral("Nobody answered before it expired.")));
    }
  } else if (*state == "denied") {
    setTrial(Trial::failed(QStringLiteral("The phone said no. That is the button working.")));
  } else {
    setTrial(Trial::failed(QStringLiteral("The request was ") + QString::fromStdString(*state) + QStringLiteral(".")));
  }
}

void AppModel::forget(const Phone& phone) { forget(phone.id); }

void AppModel::forget(const QString& phoneID) {
  ask({{"op", "device.forget"}, {"id", phoneID.toStdString()}});
  refresh();
}

void AppModel::nudgePhoneForSecret() {
  const auto reply = ask({{"op", "nudge.raise"}, {"kind", "secret"}});
  if (reply && isOk(*reply)) {
    if (JsonValues::flag(*reply, "push").value_or(false)) {
      say(QStringLiteral("Asked your phone through the cloud folder. It should buzz."));
    } else {
      say(QStringLiteral("Asked your phone. Open Vellacort on it and it lands on Secrets."));
    }
    return;
  }
  say(QStringLiteral("This computer could not reach your phone."));
}

void AppModel::advanceSetup() {
  Onboarding flow = flow_;
  if (flow.advance(facts())) {
    setFlow(flow);
    Trace::say("setup step=" + Onboarding::name(flow.step()));
  }
}

void AppModel::skipSetupStep() {
  Onboarding flow = flow_;
  if (flow.skip()) {
    setFlow(flow);
    Trace::say("setup step=" + Onboarding::name(flow.step()) + " (skipped)");
  }
}

void AppModel::say(const QString& text) {
  setNote(text);
  const std::uint64_t stamp = ++noteSerial_;
  outside_.scheduler->after(kNoteLife, this, [this, stamp] {
    if (noteSerial_ == stamp) {
      setNote(std::nullopt);
    }
  });
}

// --- Navigation and derived texts ---

void AppModel::showSpot() {
  emit paneChanged();
  emit sectionChanged();
  emit derivedChanged();
}

void AppModel::visit(Pane pane, std::optional<Section> section) {
  if (!trail_.visit(Spot{pane, section.value_or(this->section())})) {
    return;
  }
  emit trailChanged();
  emit stepChanged();
  showSpot();
}

void AppModel::goBack() {
  if (!trail_.back()) {
    return;
  }
  emit stepChanged();
  showSpot();
}

void AppModel::goForward() {
  if (!trail_.forward()) {
    return;
  }
  emit stepChanged();
  showSpot();
}

QString AppModel::headline() const { return Headlines::headline(status_, pending_, trial_); }

QString AppModel::detail() const { return Headlines::detail(status_, pending_, trial_, lastError_, now()); }

bool AppModel::canPairAnother() const { return Headlines::canPairAnother(status_); }

QString AppModel::phoneLimitSentence() const { return Headlines::phoneLimitSentence(status_); }

}  // namespace vellacort::app
