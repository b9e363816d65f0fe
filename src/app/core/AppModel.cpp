#include "app/core/AppModel.hpp"

#include <QPointer>

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "app/core/ChildEnding.hpp"
#include "app/core/EndedRows.hpp"
#include "app/core/Headlines.hpp"
#include "app/core/HomeSight.hpp"
#include "app/core/JsonQt.hpp"
#include "app/core/Trace.hpp"
#include "kit/JsonValues.hpp"
#include "kit/Text.hpp"

namespace vellacort::app {

namespace JsonValues = kit::JsonValues;

namespace {

bool isOk(const nlohmann::json& reply) { return JsonValues::flag(reply, "ok").value_or(false); }

}  // namespace

AppModel::Outside AppModel::Outside::standard(ServiceSupervisor& supervisor, platform::UserDefaults& defaults) {
  Outside outside;
  outside.courier = AdminCourier::threaded(AdminConnector::onHome(service::Home::standard().path()));
  outside.supervisor = &supervisor;
  outside.defaults = &defaults;
  outside.ownHome = supervisor.ownHome();
  outside.looksAtHome = true;
  return outside;
}

AppModel::AppModel(Outside outside, QObject* parent)
    : QObject(parent),
      outside_(std::move(outside)),
      courier_(outside_.courier ? std::move(outside_.courier) : AdminCourier::inlined(std::move(outside_.connector))) {
  plainLog_ = recall(kPlainLogKey, true);
  phonePreview_ = recall(kPhonePreviewKey, true);
  outside_.supervisor->watch(*this);
  connect(this, &AppModel::derivedChanged, this, &AppModel::traceHomePage);
  HomeSight& sight = outside_.supervisor->sight();
  connect(&sight, &HomeSight::slowChanged, this, [this] {
    Trace::say(homeSlow() ? "the service's home does not answer" : "the service's home answers again");
    emit derivedChanged();
  });
  // The rows kept in the home come before any this run adds.
  sight.endedRows([this, guard = QPointer<AppModel>(this)](const std::vector<std::string>& rows) {
    if (!guard) {
      return;
    }
    QStringList kept;
    for (const std::string& row : rows) {
      kept.append(QString::fromStdString(row));
    }
    ownRows_ = kept + ownRows_;
    setJournal(serviceRows_);
  });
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
  if (status.running) {
    answered_ = status;
  }
  status_ = std::move(status);
  emit statusChanged();
  emit derivedChanged();
}

void AppModel::setPairing(PairingState pairing) {
  pairing_ = std::move(pairing);
  emit pairingChanged();
}

void AppModel::setJournal(QStringList journal) {
  serviceRows_ = std::move(journal);
  // The app's own rows go in by their time, before the first of the
  // service's rows that came later; the service's rows keep the order its
  // journal gave them, a torn or out-of-order line included. Both kinds
  // begin with "yyyy-MM-dd HH:mm:ss".
  constexpr qsizetype kStamp = 19;
  QStringList merged;
  merged.reserve(serviceRows_.size() + ownRows_.size());
  qsizetype own = 0;
  // A full read reaches back only so far: the app's rows from before its
  // first row stay out, as the journal's rows around them do.
  if (serviceRows_.size() >= kJournalLines) {
    while (own < ownRows_.size() && ownRows_[own].left(kStamp) < serviceRows_.front().left(kStamp)) {
      ++own;
    }
  }
  for (const auto& row : serviceRows_) {
    while (own < ownRows_.size() && ownRows_[own].left(kStamp) < row.left(kStamp)) {
      merged.append(ownRows_[own++]);
    }
    merged.append(row);
  }
  while (own < ownRows_.size()) {
    merged.append(ownRows_[own++]);
  }
  journal_ = std::move(merged);
  emit journalChanged();
}

void AppModel::showEnded(const platform::Ending& ending) {
  std::vector<std::string> rows;
  for (const QString& row : ownRows_) {
    rows.push_back(row.toStdString());
  }
  rows = EndedRows::added(std::move(rows), ChildEnding::logRow(ending, now()));
  ownRows_.clear();
  for (const std::string& row : rows) {
    ownRows_.append(QString::fromStdString(row));
  }
  setJournal(serviceRows_);
  const QString said = QString::fromStdString(ChildEnding::sentence(ending));
  setLastError(said);
  lastErrorUntilUp_ = true;
  ended_ = true;
  emit derivedChanged();
  keepEndedRows(std::move(rows), said);
}

void AppModel::keepEndedRows(std::vector<std::string> rows, const QString& said) {
  outside_.supervisor->sight().saveEndedRows(
      std::move(rows), [this, said, guard = QPointer<AppModel>(this)](bool kept, const std::string& why) {
        if (!guard || kept) {
          return;
        }
        Trace::say("the app's log rows could not be kept in the home: " + why);
        // A home that is gone has its own sentence.
        if (outside_.supervisor->sight().folder() != HomeFiles::Folder::there) {
          return;
        }
        // The row shows in this run only; the sentence that told of the
        // ending says so while it stands.
        if (lastError_ == said) {
          const bool untilUp = lastErrorUntilUp_;
          setLastError(said + QStringLiteral(" This app could not keep that in the service's folder (") +
                       QString::fromStdString(why) + QStringLiteral("), so the log shows it only until Quit."));
          lastErrorUntilUp_ = untilUp;
        }
      });
}

bool AppModel::serviceIsOwnChild() const {
  const platform::Child* child = outside_.supervisor->child();
  return child != nullptr && !child->ending();
}

void AppModel::showStuck(bool stuck) {
  if (stuck) {
    ended_ = false;  // it is there, only silent
  }
  if (stuck_ != stuck) {
    stuck_ = stuck;
    emit serviceStuckChanged();
    emit derivedChanged();
  }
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
  if (error && error != lastError_) {
    Trace::say("said: " + error->toStdString());
  }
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

void AppModel::setHomeGone(bool gone) {
  if (homeGone_ != gone) {
    homeGone_ = gone;
    emit homeGoneChanged();
    emit derivedChanged();
  }
}

void AppModel::readHomeFiles() {
  if (!outside_.looksAtHome) {
    return;
  }
  outside_.supervisor->sight().phones([this, guard = QPointer<AppModel>(this)](const std::optional<qsizetype>& phones) {
    if (!guard) {
      return;
    }
    if (phones != filePhones_) {
      filePhones_ = phones;
      emit derivedChanged();
    }
    phonesRead_ = true;
    for (const auto& then : std::exchange(homeReadWaiters_, {})) {
      then();
    }
  });
}

void AppModel::afterHomeRead(std::chrono::milliseconds bound, std::function<void()> then) {
  if (!outside_.looksAtHome || phonesRead_) {
    then();
    return;
  }
  // Run once, by whichever comes first.
  auto once = std::make_shared<std::function<void()>>(std::move(then));
  const auto run = [once] {
    if (*once) {
      std::exchange(*once, {})();
    }
  };
  homeReadWaiters_.push_back(run);
  outside_.scheduler->after(bound, this, [this, run] {
    if (!phonesRead_) {
      Trace::say("the service's home was not read in time; its phones are not known");
    }
    run();
  });
}

std::optional<qsizetype> AppModel::knownPhones() const {
  if (status_.running) {
    return status_.phones.size();
  }
  if (answered_.running) {
    return answered_.phones.size();
  }
  return filePhones_;
}

bool AppModel::opensMain() {
  if (!status_.running && !answered_.running) {
    readHomeFiles();
  }
  return knownPhones().value_or(1) > 0;
}

Onboarding::Facts AppModel::facts() const {
  return {.paired = !status_.phones.isEmpty(),
          .secrets = status_.secrets.size(),
          .proved = trial_.kind == Trial::Kind::passed};
}

// --- Status refresh ---

AdminCourier::Job AppModel::askOne(nlohmann::json op) {
  return [op = std::move(op)](AdminCourier::Line& line) { return AdminCourier::Replies{line.ask(op)}; };
}

bool AppModel::send(const std::string& kind, AdminCourier::Job job, std::function<void(AdminCourier::Replies)> done) {
  if (!busy_.insert(kind).second) {
    return false;
  }
  courier_->send(std::move(job), this, [this, kind, done = std::move(done)](AdminCourier::Replies replies) {
    busy_.erase(kind);
    done(std::move(replies));
  });
  return true;
}

void AppModel::refresh() { refreshThen({}); }

void AppModel::refreshThen(std::function<void()> then) {
  if (then) {
    roundWaiters_.push_back(std::move(then));
  }
  const std::uint64_t round = ++roundSerial_;
  const bool sent = send(
      "status",
      [](AdminCourier::Line& line) {
        AdminCourier::Replies replies{line.ask({{"op", "status"}})};
        if (!replies.front() || !isOk(*replies.front())) {
          line.drop();
          return replies;
        }
        for (const nlohmann::json& op : {nlohmann::json{{"op", "journal.tail"}, {"lines", kJournalLines}},
                                         nlohmann::json{{"op", "request.pending"}},
                                         nlohmann::json{{"op", "secret.list"}}, nlohmann::json{{"op", "clients"}}}) {
          replies.push_back(line.ask(op));
        }
        return replies;
      },
      [this](AdminCourier::Replies replies) { finishRefresh(std::move(replies)); });
  if (!sent) {
    --roundSerial_;  // the round under way keeps its stamp
    return;
  }
  if (busy_.count("status") != 0) {
    // Still under way: unless it lands in time, the service is not answering.
    outside_.scheduler->after(kAnswerWait, this, [this, round] {
      if (busy_.count("status") != 0 && roundSerial_ == round && status_.running) {
        Trace::say("the service has not answered its status for " + std::to_string(kAnswerWait.count()) + " ms");
        lostTouch();
      }
    });
  }
}

void AppModel::lostTouch() {
  // Until the service answers in this run, the home's own file says how
  // many phones it has.
  if (!answered_.running) {
    readHomeFiles();
  }
  setStatus(Status::unknown());
  // The pairing window lives in the service: when the service is gone, so
  // is the window, and its code must not stay up for a phone to scan.
  if (pairing_.isFollowed()) {
    ++pairingSerial_;
    setPairing(PairingState::idle());
  }
  if (outside_.looksAtHome) {
    outside_.supervisor->sight().look([this, guard = QPointer<AppModel>(this)] {
      if (guard) {
        judgeHome();
      }
    });
  }
}

void AppModel::judgeHome() {
  if (status_.running) {
    return;  // it answered meanwhile
  }
  const HomeSight& sight = outside_.supervisor->sight();
  // Nothing listening in a home that is there, and no child of the app's
  // serving it, is a service that does not run, not one that holds its
  // answer: a socket file removed under a child that runs is not.
  const bool childRuns = serviceIsOwnChild();
  if (sight.folder() == HomeFiles::Folder::there && !stuck_ && !sight.socketThere() && !childRuns && !ended_) {
    ended_ = true;
    emit derivedChanged();
  }
  // A home removed under the service takes its socket with it: agents find
  // nothing listening, and the person is told why. The child that served
  // it ends at once; a new home waits for the person to ask.
  if (outside_.supervisor->homeGone()) {
    if (!homeGone_) {
      outside_.supervisor->letGoneHomeGo();
    }
    showHomeGone();
  }
}

void AppModel::showHomeGone() {
  setHomeGone(true);
  setLastError(homeGoneSentence());
  lastErrorUntilUp_ = true;
}

QString AppModel::homeGoneSentence() const {
  // Only a home the service said had no phone is spared the word that
  // phones must pair again; one never heard from may have had some.
  const bool hadPhones = !answered_.running || !answered_.phones.isEmpty();
  QString sentence = ServiceSupervisor::homeGoneSentence(outside_.supervisor->home(), hadPhones);
  // A new home listens as a new one does ("auto": this computer and its
  // local network); the old one's own setting went with it. The setting,
  // not the addresses the service named, which leave out those that only
  // this computer reaches.
  const QStringList& listened = answered_.listenSet;
  const bool alone = answered_.running && !listened.isEmpty() &&
                     std::all_of(listened.begin(), listened.end(), [](const QString& address) {
                       return address.startsWith(QStringLiteral("127.")) || address.startsWith(QStringLiteral("::1"));
                     });
  if (alone) {
    sentence += QStringLiteral(
        " Its settings start afresh too: the old folder's service listened on this computer alone, a new one "
        "listens on the local network as well (\"listen\" in its config.json).");
  }
  return sentence;
}

void AppModel::finishRefresh(AdminCourier::Replies replies) {
  const nlohmann::json none;
  const auto reply = [&](std::size_t index) -> const nlohmann::json& {
    return index < replies.size() && replies[index] ? *replies[index] : none;
  };
  if (replies.empty() || !replies.front() || !isOk(*replies.front())) {
    lostTouch();
  } else {
    Status status = Status::from(reply(0));
    status.installed = outside_.supervisor->registered();
    setStatus(std::move(status));
    // The sentence that offered a restart is moot once the service answers.
    const bool wasStuck = stuck_;
    showStuck(false);
    ended_ = false;
    setHomeGone(false);
    if (lastErrorUntilUp_ || wasStuck) {
      setLastError(std::nullopt);
    }
    setJournal(Listings::journal(reply(1)));
    setPending(Listings::pending(reply(2)));
    setSessions(Listings::sessions(reply(3)));
    setClients(Listings::clients(reply(4)));
    outside_.supervisor->answered();
  }
  std::vector<std::function<void()>> waiting;
  waiting.swap(roundWaiters_);
  for (const auto& then : waiting) {
    then();
  }
}

void AppModel::look(std::function<void(const Status&)> then) {
  refreshThen([this, then = std::move(then)] {
    if (then) {
      then(status_);
    }
  });
}

void AppModel::start() {
  if (ticking_) {
    return;
  }
  ticking_ = true;
  readHomeFiles();
  outside_.supervisor->sight().look();
  refresh();
  outside_.scheduler->every(kTickInterval, this, [this] { tick(); });
}

void AppModel::tick() {
  // A child that died is reaped and told at once, whatever the rounds do.
  outside_.supervisor->checkChild();
  // The home is looked at every tick, so a folder that stalls is said to
  // within a tick even while the service answers.
  outside_.supervisor->sight().look();
  // While a round is held up the ticks join it, one at most.
  if (tickWaiting_) {
    return;
  }
  tickWaiting_ = true;
  refreshThen([this] {
    tickWaiting_ = false;
    afterTick();
  });
}

void AppModel::afterTick() {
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
  const std::uint64_t serial = ++pairingSerial_;
  send("pair.open", askOne({{"op", "pair.open"}}), [this, serial](AdminCourier::Replies replies) {
    if (serial != pairingSerial_) {
      return;  // cancelled while it was asked for
    }
    pairingMissed_ = !replies.front();
    if (replies.front()) {
      if (const std::string* url = JsonValues::text(*replies.front(), "url")) {
        phonesAtOpen_ = status_.phones.size();
        pairingEnds_ = 0;
        setPairing(PairingState::waiting(QString::fromStdString(*url)));
        return;
      }
      // The service's own sentence says why (it already has its phone);
      // only a refusal without one reads as the app's.
      const std::string* refusal = JsonValues::text(*replies.front(), "error");
      const std::string why = refusal != nullptr ? kit::Text::sentence(*refusal) : std::string();
      if (why.empty()) {
        setLastError(QStringLiteral("could not open a pairing window"));
        return;
      }
      setLastError(QString::fromStdString(why));
      setPairing(PairingState::refusedBecause(QString::fromStdString(why)));
      return;
    }
    // No answer at all: say so, until the service answers again.
    setLastError(QStringLiteral("could not open a pairing window: the service is not answering"));
    lastErrorUntilUp_ = true;
  });
}

// The supervisor looks at the service through this model's own refresh, so
// by the time it says it is done status_ is the status it last saw.
void AppModel::retryService() {
  auto then = [this, guard = QPointer<AppModel>(this)] {
    if (guard && pairingMissed_ && status_.running) {
      openPairing();
    }
  };
  actOnStartOffer(then);
}

void AppModel::actOnStartOffer(std::function<void()> then) {
  if (homeGone_) {
    outside_.supervisor->remakeHome(std::move(then));
  } else if (stuck_) {
    outside_.supervisor->restart(std::move(then));
  } else {
    outside_.supervisor->bringUp(std::move(then));
  }
}

void AppModel::readPairing(const QString& url) {
  const std::uint64_t serial = pairingSerial_;
  send("pair.status", askOne({{"op", "pair.status"}}), [this, url, serial](AdminCourier::Replies replies) {
    // A window the person cancelled, or one that closed meanwhile, is not
    // brought back by a late reply.
    if (!replies.front() || serial != pairingSerial_ || !pairing_.isFollowed() || pairing_.url != url) {
      return;
    }
    const nlohmann::json& reply = *replies.front();
    const std::string* state = JsonValues::text(reply, "state");
    if (const auto ends = JsonValues::whole(reply, "expires_at")) {
      pairingEnds_ = *ends;
    }
    const std::string* ended = JsonValues::text(reply, "ended");
    if (state != nullptr && *state == "offered") {
      setPairing(PairingState::offered(url, JsonQt::text(reply, "code"),
                                       JsonQt::text(reply, "name", QStringLiteral("a phone"))));
    } else if (state != nullptr && *state == "open") {
      setPairing(PairingState::waiting(url));
    } else if (status_.phones.size() > phonesAtOpen_) {
      setPairing(PairingState::done());
    } else if (ended != nullptr && *ended == "failed") {
      // The phone was refused with the service's sentence; this screen says
      // the same.
      const std::string* why = JsonValues::text(reply, "why");
      const std::string said = why != nullptr ? kit::Text::sentence(*why) : std::string();
      setPairing(PairingState::closed(
          said.empty() ? QStringLiteral("The phone picked the right number, but this computer could not finish the "
                                        "pairing.")
                       : QString::fromStdString(said)));
    } else if (ended != nullptr && *ended == "wrong code") {
      setPairing(PairingState::closed(QStringLiteral("The phone picked another number, so nothing was paired.")));
    } else if (pairingEnds_ > 0 && now() >= pairingEnds_) {
      setPairing(PairingState::closed(QStringLiteral("The pairing expired before a phone finished it.")));
    } else {
      setPairing(PairingState::closed(QStringLiteral("The pairing window closed before a phone finished it.")));
    }
  });
}

void AppModel::cancelPairing() {
  ++pairingSerial_;
  // The code goes from the screen at once, whether or not the service
  // answers in time.
  courier_->send(askOne({{"op", "pair.cancel"}}), this, [](AdminCourier::Replies) {});
  setPairing(PairingState::idle());
}

void AppModel::runTrial() {
  if (status_.phones.isEmpty()) {
    setTrial(Trial::failed(QStringLiteral("There is no phone to ask yet.")));
    return;
  }
  const std::int64_t asked = now();
  send("request",
       askOne({{"op", "request"},
               {"operation", "vellacort.test"},
               {"fields", {{"reason", "proving the round trip, from setup"}}},
               {"ttl_s", kTrialLifetime}}),
       [this, asked](AdminCourier::Replies replies) {
         const auto& reply = replies.front();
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
       });
}

void AppModel::readTrial() {
  if (trial_.kind != Trial::Kind::waiting) {
    return;
  }
  const Trial waiting = trial_;
  const std::string id = waiting.id.toStdString();
  send(
      "poll",
      [id](AdminCourier::Line& line) {
        AdminCourier::Replies replies{line.ask({{"op", "poll"}, {"id", id}})};
        const std::string* state = replies.front() ? JsonValues::text(*replies.front(), "state") : nullptr;
        if (state != nullptr && *state == "approved") {
          replies.push_back(line.ask({{"op", "redeem"}, {"id", id}}));
        }
        return replies;
      },
      [this, waiting](AdminCourier::Replies replies) {
        // A trial put back or run again meanwhile is not this one.
        if (!(trial_ == waiting) || !replies.front()) {
          return;
        }
        const std::string* state = JsonValues::text(*replies.front(), "state");
        if (state == nullptr) {
          return;
        }
        const std::int64_t at = now();
        if (*state == "approved") {
          const bool redeemed = replies.size() > 1 && replies[1] && isOk(*replies[1]);
          if (redeemed) {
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
          setTrial(
              Trial::failed(QStringLiteral("The request was ") + QString::fromStdString(*state) + QStringLiteral(".")));
        }
      });
}

void AppModel::forget(const Phone& phone) { forget(phone.id); }

void AppModel::forget(const QString& phoneID) {
  const std::string id = phoneID.toStdString();
  send("device.forget " + id, askOne({{"op", "device.forget"}, {"id", id}}), [this](AdminCourier::Replies replies) {
    // A refusal (the paired phones could not be saved, say) leaves the
    // phone paired: its sentence is said, and the list shows it still.
    const auto& reply = replies.front();
    if (reply && !isOk(*reply)) {
      if (const std::string* refusal = JsonValues::text(*reply, "error")) {
        if (const std::string why = kit::Text::sentence(*refusal); !why.empty()) {
          setLastError(QString::fromStdString(why));
        }
      }
    }
    refresh();
  });
}

void AppModel::nudgePhoneForSecret() {
  send("nudge.raise", askOne({{"op", "nudge.raise"}, {"kind", "secret"}}), [this](AdminCourier::Replies replies) {
    const auto& reply = replies.front();
    if (reply && isOk(*reply)) {
      if (JsonValues::flag(*reply, "push").value_or(false)) {
        say(QStringLiteral("Asked your phone through the cloud folder. It should buzz."));
      } else {
        say(QStringLiteral("Asked your phone. Open Vellacort on it and it lands on Secrets."));
      }
      return;
    }
    say(QStringLiteral("This computer could not reach your phone."));
  });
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

QString AppModel::headline() const {
  // The stall's sentence stands under a headline that agrees with it,
  // never under "Nothing to approve".
  if (homeSlow()) {
    return HomeSight::slowHeadline();
  }
  return Headlines::headline(status_, pending_, trial_, ended_);
}

QString AppModel::startOffer() const {
  return Headlines::startOffer(homeGone_, stuck_, outside_.supervisor->homeUnmade());
}

void AppModel::traceHomePage() {
  QString page = headline();
  if (!status_.running) {
    page += QStringLiteral(" [") + startOffer() + QStringLiteral("]");
  }
  if (page != tracedPage_) {
    tracedPage_ = page;
    Trace::say("home page: " + page.toStdString());
  }
}

QString AppModel::detail() const {
  if (homeSlow()) {
    return outside_.supervisor->sight().slowSentence();
  }
  return Headlines::detail(status_, pending_, trial_, lastError_, now());
}

// A service that stops answering still has the phones it last had: the
// home is judged by its last answer, so no pairing is offered that it
// would refuse.
//
// A service that has not answered in this run is judged by the home's own
// file: pairing is offered only to a home known to have no phone, never
// while the count is unknown.
bool AppModel::canPairAnother() const {
  if (!status_.running && !answered_.running) {
    return filePhones_ == 0;
  }
  return Headlines::canPairAnother(status_.running ? status_ : answered_);
}

QString AppModel::phoneLimitSentence() const {
  if (!status_.running && !answered_.running) {
    return QStringLiteral("Pairing waits for the service, which has not answered yet.");
  }
  return Headlines::phoneLimitSentence(status_.running ? status_ : answered_);
}

}  // namespace vellacort::app
