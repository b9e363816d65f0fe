#pragma once
// AppModel is the desktop app's one model: the service's status as the app
// last read it, the request log, the requests waiting for the phone, the
// agents the service knows, the sign-in sessions, the setup flow, the main
// window's navigation and the transient note, all published as Qt
// properties the views bind to, and every operation the views ask for. It
// lives on the main thread and is the only part of the app that talks to the
// background service: over one kept admin connection to the service's
// socket, refreshed every 2 s by its ticker. Its courier makes every call
// off the main thread and hands the replies back to it, so a service that
// hangs never freezes a window; the model keeps at most one call of each
// kind under way, and a status round that outlasts kAnswerWait reads as a
// service that is not answering.
//
// Two of its ideas stand apart, without Qt's signals: the navigation
// history is a Trail, and the sentences derived from the state (the home
// page's headline and detail, the phone limit) are Headlines' pure
// functions; the model owns the one, hands its state to the other, and
// publishes what changed.
//
// Keeping the service running is the ServiceSupervisor's work: the model is
// the supervisor's watch (it reads the service for it and shows "starting"
// and its errors), and the views' "start it" and "install again" ask the
// supervisor through the model.
//
// Everything outside (the socket, the supervisor, timers, the clock, user
// defaults) comes in through Outside, so tests replace it.
// Every operation runs on the main thread and returns at once; its replies
// come back on the main thread. The ticker, the note's wait and the answer
// wait run on the scheduler.
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/AdminCourier.hpp"
#include "app/core/AdminLink.hpp"
#include "app/core/Agent.hpp"
#include "app/core/Chrome.hpp"
#include "app/core/Listings.hpp"
#include "app/core/Onboarding.hpp"
#include "app/core/PairingState.hpp"
#include "app/core/Scheduler.hpp"
#include "app/core/ServiceSupervisor.hpp"
#include "app/core/Spot.hpp"
#include "app/core/Status.hpp"
#include "app/core/Trail.hpp"
#include "app/core/Trial.hpp"
#include "app/core/Wired.hpp"
#include "app/core/Wiring.hpp"
#include "platform/Clock.hpp"
#include "platform/UserDefaults.hpp"

namespace vellacort::app {

class AppModel : public QObject, private ServiceSupervisor::Watch {
  Q_OBJECT
  Q_PROPERTY(vellacort::app::Status status READ status NOTIFY statusChanged)
  Q_PROPERTY(vellacort::app::PairingState pairing READ pairing NOTIFY pairingChanged)
  Q_PROPERTY(QStringList journal READ journal NOTIFY journalChanged)
  Q_PROPERTY(QList<vellacort::app::Pending> pending READ pending NOTIFY pendingChanged)
  Q_PROPERTY(QList<vellacort::app::Client> clients READ clients NOTIFY clientsChanged)
  Q_PROPERTY(vellacort::app::AppModel::Sessions sessions READ sessions NOTIFY sessionsChanged)
  Q_PROPERTY(QVariant lastError READ lastErrorValue NOTIFY lastErrorChanged)
  Q_PROPERTY(bool starting READ starting NOTIFY startingChanged)
  Q_PROPERTY(bool serviceStuck READ serviceStuck NOTIFY serviceStuckChanged)
  Q_PROPERTY(bool homeGone READ homeGone NOTIFY homeGoneChanged)
  Q_PROPERTY(bool homeSlow READ homeSlow NOTIFY derivedChanged)
  Q_PROPERTY(bool serviceEnded READ serviceEnded NOTIFY derivedChanged)
  Q_PROPERTY(bool showCopy READ showCopy WRITE setShowCopy NOTIFY showCopyChanged)
  Q_PROPERTY(vellacort::app::Onboarding flow READ flow WRITE setFlow NOTIFY flowChanged)
  Q_PROPERTY(vellacort::app::Spot::Pane pane READ pane NOTIFY paneChanged)
  Q_PROPERTY(vellacort::app::Spot::Section section READ section NOTIFY sectionChanged)
  Q_PROPERTY(QList<vellacort::app::Spot> trail READ trail NOTIFY trailChanged)
  Q_PROPERTY(int step READ step NOTIFY stepChanged)
  Q_PROPERTY(bool sidebarOpen READ sidebarOpen WRITE setSidebarOpen NOTIFY sidebarOpenChanged)
  Q_PROPERTY(vellacort::app::Chrome::Bar bar READ bar CONSTANT)
  Q_PROPERTY(QVariant note READ noteValue NOTIFY noteChanged)
  Q_PROPERTY(bool plainLog READ plainLog WRITE setPlainLog NOTIFY plainLogChanged)
  Q_PROPERTY(bool phonePreview READ phonePreview WRITE setPhonePreview NOTIFY phonePreviewChanged)
  Q_PROPERTY(vellacort::app::Trial trial READ trial NOTIFY trialChanged)
  Q_PROPERTY(QString serviceCommand READ serviceCommand CONSTANT)
  Q_PROPERTY(bool ownServiceHome READ ownServiceHome CONSTANT)
  // Derived texts, worked out afresh on every read; `derivedChanged` says
  // one of the fields they read has been written.
  Q_PROPERTY(QString headline READ headline NOTIFY derivedChanged)
  Q_PROPERTY(QString detail READ detail NOTIFY derivedChanged)
  Q_PROPERTY(QString startOffer READ startOffer NOTIFY derivedChanged)
  Q_PROPERTY(bool canGoForward READ canGoForward NOTIFY derivedChanged)
  Q_PROPERTY(bool canPairAnother READ canPairAnother NOTIFY derivedChanged)
  Q_PROPERTY(QString phoneLimitSentence READ phoneLimitSentence NOTIFY derivedChanged)
  Q_PROPERTY(bool serviceIsOlder READ serviceIsOlder NOTIFY derivedChanged)
  Q_PROPERTY(bool serviceIsOwnChild READ serviceIsOwnChild NOTIFY derivedChanged)
  // The agents' wiring (AppModelWiring.cpp). `wired` maps an agent's id to
  // {"state": "configured" | "absent" | "unreadable", "said": <sentence>};
  // `wiringSaid` maps it to the sentence its last edit left.
  Q_PROPERTY(QVariantMap wired READ wiredValue NOTIFY wiredChanged)
  Q_PROPERTY(QStringList wiringBusy READ wiringBusy NOTIFY wiringBusyChanged)
  Q_PROPERTY(QVariantMap wiringSaid READ wiringSaidValue NOTIFY wiringSaidChanged)
  Q_PROPERTY(QStringList wiringMissing READ wiringMissingIds NOTIFY wiredChanged)
  Q_PROPERTY(QList<vellacort::app::Client> mcpClients READ mcpClients NOTIFY clientsChanged)
  Q_PROPERTY(bool mcpConnected READ mcpConnected NOTIFY clientsChanged)

 public:
  // The model's value types, by the names the views use.
  using Status = app::Status;
  using Phone = app::Phone;
  using Pending = app::Pending;
  using Client = app::Client;
  using Session = app::Session;
  using Sessions = QMap<QString, Session>;
  using PairingState = app::PairingState;
  using Trial = app::Trial;
  using Spot = app::Spot;
  using Pane = Spot::Pane;
  using Section = Spot::Section;

  // kTickInterval is the ticker's period.
  static constexpr std::chrono::milliseconds kTickInterval{2000};
  // kAnswerWait is how long a status round may take before the status reads
  // as a service that is not answering (a reply that comes later still
  // counts). The service answers the status at once, so a round that takes
  // longer than one tick and a half is held up in the service.
  static constexpr std::chrono::milliseconds kAnswerWait{3000};
  // kNoteLife is how long a transient note stays.
  static constexpr std::chrono::milliseconds kNoteLife{12000};
  // kJournalLines is how much of the journal a status round reads.
  static constexpr int kJournalLines = 24;
  // kTrialLifetime is the test request's lifetime in seconds, also assumed
  // when the service does not say when it expires.
  static constexpr std::int64_t kTrialLifetime = 180;

  // The user-default keys behind plainLog and phonePreview.
  static constexpr const char* kPlainLogKey = "log.plainEnglish";
  static constexpr const char* kPhonePreviewKey = "home.phonePreview";

  // Outside is everything the model reaches beyond itself. Pointers must
  // outlive the model; `supervisor` and `defaults` are required.
  struct Outside {
    // courier carries the ops to the service and back. Unset, the model
    // makes an inline one over `connector`, which opens the admin connection
    // to the service's socket.
    std::unique_ptr<AdminCourier> courier;
    std::unique_ptr<AdminConnector> connector;
    // supervisor keeps the service running; the model is its watch.
    ServiceSupervisor* supervisor = nullptr;
    platform::UserDefaults* defaults = nullptr;
    Scheduler* scheduler = &Scheduler::qt();
    const platform::Clock* clock = &platform::Clock::system();
    // ownHome: VELLACORT_HOME is set and not empty. The app then leaves user
    // defaults alone.
    bool ownHome = false;
    // wiring makes the agents' wiring for the service program `cli`, afresh
    // for every read and edit; unset, over this process's environment.
    std::function<Wiring(const std::string& cli)> wiring;
    // looksAtHome: the model judges the service's home (its folder, its
    // socket, its count of phones) through the supervisor's sight while the
    // service does not answer, so a removed home or a service that does not
    // run is told apart; unset, it does not.
    bool looksAtHome = false;

    // standard is this process's outside world: the service's standard home
    // and its socket, the real timers and clock, with the given supervisor
    // (whose home it shares) and user defaults.
    static Outside standard(ServiceSupervisor& supervisor, platform::UserDefaults& defaults);
  };

  // AppModel only sets its fields (reading the two display flags from user
  // defaults unless ownHome) and becomes its supervisor's watch; it opens no
  // connection and starts no timer.
  explicit AppModel(Outside outside, QObject* parent = nullptr);
  ~AppModel() override;

  // --- State ---
  const Status& status() const { return status_; }
  const PairingState& pairing() const { return pairing_; }
  const QStringList& journal() const { return journal_; }
  const QList<Pending>& pending() const { return pending_; }
  const QList<Client>& clients() const { return clients_; }
  const Sessions& sessions() const { return sessions_; }
  const std::optional<QString>& lastError() const { return lastError_; }
  bool starting() const { return starting_; }
  // serviceStuck: a service is there but does not answer; "Restart it"
  // (restartService) is offered. The next answer clears it.
  bool serviceStuck() const { return stuck_; }
  // homeGone: the service's home was removed while the app ran; a new one
  // is made only by remakeHome. The next answer clears it.
  bool homeGone() const { return homeGone_; }
  // homeSlow: a look at the service's home has been out for more than a
  // tick (its folder stalls); the detail says so while it lasts.
  bool homeSlow() const { return outside_.supervisor->sight().slow(); }
  // serviceEnded: the service does not answer and is known not to run (its
  // child ended, or nothing listens in its home), not merely silent.
  bool serviceEnded() const { return !status_.running && ended_; }
  // remakeHome makes a new home in place of the one that is gone and brings
  // its service up (the person asked, told what a new home means).
  Q_INVOKABLE void remakeHome() { outside_.supervisor->remakeHome(); }
  bool showCopy() const { return showCopy_; }
  void setShowCopy(bool show);
  const Onboarding& flow() const { return flow_; }
  // setFlow replaces the setup flow whole (the window manager does, at
  // launch and to pair another phone).
  void setFlow(const Onboarding& flow);
  Pane pane() const { return trail_.here().pane; }
  Section section() const { return trail_.here().section; }
  QList<Spot> trail() const { return QList<Spot>(trail_.spots().begin(), trail_.spots().end()); }
  int step() const { return trail_.step(); }
  bool sidebarOpen() const { return sidebarOpen_; }
  void setSidebarOpen(bool open);
  // bar is the main window's title-bar geometry, which its shell lays
  // itself out by.
  Chrome::Bar bar() const { return Chrome::Bar{}; }
  const std::optional<QString>& note() const { return note_; }
  bool plainLog() const { return plainLog_; }
  // setPlainLog and setPhonePreview also save the flag, unless ownHome.
  void setPlainLog(bool on);
  bool phonePreview() const { return phonePreview_; }
  void setPhonePreview(bool on);
  const Trial& trial() const { return trial_; }
  // clearTrial puts the trial back to idle (the home page's "Again");
  // nothing is sent to the service.
  Q_INVOKABLE void clearTrial() { setTrial(Trial::idle()); }
  bool ownHome() const { return outside_.ownHome; }

  // knownPhones is how many phones the home has: the service's answer, else
  // its last answer in this run, else what the home's own file lists (read
  // afresh while the service does not answer); nothing while unknown.
  std::optional<qsizetype> knownPhones() const;
  // opensMain: launch shows the main window, not the first run's setup,
  // since the home has a phone or it cannot be told that it has none. The
  // home's file is read afresh when the service has not answered; that
  // read lands at once only with a sight that looks at once, so launch
  // waits for it first (afterHomeRead).
  bool opensMain();
  // afterHomeRead runs `then` once, when the home's count of phones has
  // been read, or `bound` from now when it has not landed by then (the
  // count is unknown then). At once when the model does not look at the
  // home, or has read it.
  void afterHomeRead(std::chrono::milliseconds bound, std::function<void()> then);

  // facts are the setup flow's inputs: a phone is paired, how many secrets
  // are announced, whether the test request passed.
  Onboarding::Facts facts() const;

  // --- Status refresh ---
  // start refreshes once and starts the 2 s ticker; a second call does
  // nothing.
  Q_INVOKABLE void start();
  // refresh asks for one status round, unless one is under way already; its
  // replies land later. Only a failed or refused "status" drops the
  // connection and turns the status unknown (the lists keep their last
  // values), and closes a pairing window the app followed, which went with
  // its service; a failure of a list op empties that list only. A round
  // still under way after kAnswerWait turns the status unknown as well.
  Q_INVOKABLE void refresh();

  // --- Supervision, asked of the supervisor ---
  // bringUp, install and reinstall are the supervisor's, for the views'
  // buttons (see ServiceSupervisor).
  Q_INVOKABLE void bringUp() { outside_.supervisor->bringUp(); }
  // retryService is the pairing screen's button under a service that does
  // not run: it brings the service up (restarts one that does not answer,
  // makes a new home in place of one that is gone, as its label says) and
  // then opens again the pairing window that could not be opened while the
  // service was down.
  Q_INVOKABLE void retryService();
  // takeStartOffer does what startOffer says: makes a new home, restarts
  // the service or brings it up.
  Q_INVOKABLE void takeStartOffer() { actOnStartOffer({}); }
  // restartService ends the service that does not answer and starts one.
  Q_INVOKABLE void restartService() { outside_.supervisor->restart(); }
  Q_INVOKABLE void install() { outside_.supervisor->install(); }
  Q_INVOKABLE void reinstall() { outside_.supervisor->reinstall(); }
  // serviceIsOlder: the service runs and reports a build older than the
  // app's own (a service that reports none counts as 0).
  bool serviceIsOlder() const { return outside_.supervisor->isOlder(status_); }
  // serviceIsOwnChild: the app started the service it watches, as its child,
  // and that child has not been seen to end; such a service ends when the
  // app quits, one started otherwise keeps running.
  bool serviceIsOwnChild() const;
  // serviceCommand is the service program written into agents'
  // configurations.
  QString serviceCommand() const { return QString::fromStdString(outside_.supervisor->program()); }
  // ownServiceHome: the service runs on a home of the app's own
  // (VELLACORT_HOME), which no login agent serves and which an agent's
  // command must name to reach it.
  bool ownServiceHome() const { return outside_.supervisor->ownHome(); }

  // --- Pairing, trial and phone operations ---
  Q_INVOKABLE void openPairing();
  Q_INVOKABLE void cancelPairing();
  Q_INVOKABLE void runTrial();
  void forget(const Phone& phone);
  Q_INVOKABLE void forget(const QString& phoneID);
  Q_INVOKABLE void nudgePhoneForSecret();
  Q_INVOKABLE void advanceSetup();
  Q_INVOKABLE void skipSetupStep();
  // say shows `text` as the transient note; it clears itself 12 s later
  // unless a newer note replaced it.
  Q_INVOKABLE void say(const QString& text);

  // --- Navigation and derived texts ---
  // visit goes to `pane`, and in settings to `section`; without a section
  // the current one is kept. The history's forward part is dropped.
  void visit(Pane pane, std::optional<Section> section = std::nullopt);
  Q_INVOKABLE void visitPane(vellacort::app::Spot::Pane pane) { visit(pane); }
  Q_INVOKABLE void visitSection(vellacort::app::Spot::Pane pane, vellacort::app::Spot::Section section) {
    visit(pane, section);
  }
  Q_INVOKABLE void goBack();
  Q_INVOKABLE void goForward();
  bool canGoForward() const { return trail_.canGoForward(); }
  QString headline() const;
  QString detail() const;
  // startOffer is the home page's button under a service that is not
  // running: "Start it", "Restart it" or "Make a new folder".
  QString startOffer() const;
  // canPairAnother and phoneLimitSentence judge the home by the service's
  // last answer while it does not answer.
  bool canPairAnother() const;
  QString phoneLimitSentence() const;

  // --- Wiring state (AppModelWiring.cpp) ---
  // wired is the state of each agent found on this computer, by its id.
  const QMap<QString, Wired>& wired() const { return wired_; }
  // wiringBusy holds the ids of the agents whose edit runs.
  const QStringList& wiringBusy() const { return wiringBusy_; }
  // wiringSaid is the sentence each agent's last edit left, by its id.
  const QMap<QString, QString>& wiringSaid() const { return wiringSaid_; }
  // setWiringShown makes `shown` stand for the agents found on this computer
  // (the screenshot mode), or with nothing goes back to looking.
  void setWiringShown(std::optional<std::vector<Agent>> shown);
  // setWired and setWiringSaid put in place states and sentences that were
  // not read here (the screenshot mode's demo models carry them over).
  void setWired(QMap<QString, Wired> wired);
  void setWiringSaid(QMap<QString, QString> said);
  // readWiring reads `wired` afresh from the agents' files, unless
  // wiringShown is set.
  Q_INVOKABLE void readWiring();
  // wiringMissingAgents gives the agents not found on this computer, in order.
  std::vector<Agent> wiringMissingAgents() const;
  QStringList wiringMissingIds() const;
  // wire adds (`on`) or removes the service's registration in `agent` on a
  // background thread; a second call while one runs is ignored. The outcome
  // lands in wiringSaid, and wired is read again, on the main thread.
  void wire(Agent agent, bool on);
  Q_INVOKABLE void wire(const QString& agentId, bool on);
  // wiringWhere gives the configuration file of the agent with id
  // `agentId` as the person is shown it ("~/.claude.json"), read afresh.
  Q_INVOKABLE QString wiringWhere(const QString& agentId) const;
  // mcpClients are the connected agents (scope "agent"), in the service's
  // order; mcpConnected is true when one of them is live.
  QList<Client> mcpClients() const;
  bool mcpConnected() const;
  // clientId is `client` "/" `agent`, as the service reported them.
  static QString clientId(const Client& client);
  // mcpCommand is the one command line that registers the service in
  // `agent` by hand, each word quoted for a POSIX shell where it needs it;
  // on a home of the app's own it runs the bridge through `env` with
  // VELLACORT_HOME naming that home.
  QString mcpCommand(Agent agent) const;
  Q_INVOKABLE QString mcpCommand(const QString& agentId) const;

 signals:
  void statusChanged();
  void pairingChanged();
  void journalChanged();
  void pendingChanged();
  void clientsChanged();
  void sessionsChanged();
  void lastErrorChanged();
  void startingChanged();
  void serviceStuckChanged();
  void homeGoneChanged();
  void showCopyChanged();
  void flowChanged();
  void paneChanged();
  void sectionChanged();
  void trailChanged();
  void stepChanged();
  void sidebarOpenChanged();
  void noteChanged();
  void plainLogChanged();
  void phonePreviewChanged();
  void trialChanged();
  void derivedChanged();
  void wiredChanged();
  void wiringBusyChanged();
  void wiringSaidChanged();

 private:
  // actOnStartOffer does what startOffer says, then `then`.
  void actOnStartOffer(std::function<void()> then);
  // send hands `job` to the courier unless a job of `kind` is under way;
  // `done` runs with its replies on the main thread, after `kind` is free
  // again. False when it was not sent.
  bool send(const std::string& kind, AdminCourier::Job job, std::function<void(AdminCourier::Replies)> done);
  // askOne is a job of the single op `op`.
  static AdminCourier::Job askOne(nlohmann::json op);
  // refreshThen asks for a status round (or joins the one under way) and
  // runs `then` once it has landed.
  void refreshThen(std::function<void()> then);
  void finishRefresh(AdminCourier::Replies replies);
  // lostTouch shows the service as not answering.
  void lostTouch();
  // readHomeFiles reads the home's count of phones afresh.
  void readHomeFiles();
  // judgeHome tells, from a look at the home just landed, a service that
  // does not run from one that does not answer, and a home removed.
  void judgeHome();
  // keepEndedRows keeps `rows` in the home, and says so when they could
  // not be kept.
  void keepEndedRows(std::vector<std::string> rows, const QString& said);
  void setHomeGone(bool gone);
  // traceHomePage traces the home page's headline, and what its button
  // offers, each time they change: what a person reading the page sees,
  // for someone (or a test) following the app from outside.
  void traceHomePage();
  void tick();
  void afterTick();
  void readPairing(const QString& url);
  void readTrial();
  bool recall(const char* key, bool fallback) const;
  std::int64_t now() const { return outside_.clock->nowSeconds(); }

  void setStatus(Status status);
  void setPairing(PairingState pairing);
  void setJournal(QStringList journal);
  void setPending(QList<Pending> pending);
  void setClients(QList<Client> clients);
  void setSessions(Sessions sessions);
  void setLastError(std::optional<QString> error);
  void setStarting(bool starting);
  void setTrial(Trial trial);
  void setNote(std::optional<QString> note);
  // showSpot tells the views the trail shows another spot.
  void showSpot();
  QVariant lastErrorValue() const { return lastError_ ? QVariant(*lastError_) : QVariant(); }
  QVariant noteValue() const { return note_ ? QVariant(*note_) : QVariant(); }

  // The supervisor's watch: a refresh, "starting" and the last error.
  void look(std::function<void(const Status&)> then) override;
  void showStarting(bool starting) override { setStarting(starting); }
  void showError(std::optional<QString> error) override { setLastError(std::move(error)); }
  void showEnded(const platform::Ending& ending) override;
  void showStuck(bool stuck) override;
  void showHomeGone() override;
  // homeGoneSentence is the supervisor's, with what the new home resets
  // that the old one had set: a service that listened on this computer
  // alone is told apart by its last answer.
  QString homeGoneSentence() const;

  Wiring makeWiring() const;
  void finishWire(Agent agent, bool on, const std::optional<std::string>& failure);
  QVariantMap wiredValue() const;
  QVariantMap wiringSaidValue() const;

  Outside outside_;

  Status status_ = Status::unknown();
  // answered_ is the last status the service answered, kept while it does
  // not answer.
  Status answered_ = Status::unknown();
  PairingState pairing_;
  QStringList journal_;
  // serviceRows_ are the service's journal as last read, ownRows_ the app's
  // own rows (kept in the home by EndedRows); journal_ holds both by time.
  QStringList serviceRows_;
  QStringList ownRows_;
  bool stuck_ = false;
  // ended_: the service is known not to run (its child ended, or nothing
  // listens in its home) rather than to hold its answer; the next answer
  // clears it.
  bool ended_ = false;
  bool homeGone_ = false;
  // filePhones_ is the home file's count of phones as last read;
  // phonesRead_ says a read has landed, homeReadWaiters_ wait for one.
  std::optional<qsizetype> filePhones_;
  bool phonesRead_ = false;
  std::vector<std::function<void()>> homeReadWaiters_;
  QList<Pending> pending_;
  QList<Client> clients_;
  Sessions sessions_;
  std::optional<QString> lastError_;
  // lastErrorUntilUp_: lastError_ says only that the service did not
  // answer, so the next answer clears it.
  bool lastErrorUntilUp_ = false;
  // pairingMissed_: the last pairing window asked for could not be opened
  // because the service did not answer; "Try again" opens it.
  bool pairingMissed_ = false;
  // The pairing window followed: the phones paired when it opened, and
  // when the service said it ends (0 while unknown).
  qsizetype phonesAtOpen_ = 0;
  std::int64_t pairingEnds_ = 0;
  bool starting_ = false;
  // tracedPage_ is the home page as last traced.
  QString tracedPage_;
  bool showCopy_ = false;
  Onboarding flow_;
  // trail_ holds the navigation history; the pane and section shown are
  // its current spot.
  Trail trail_;
  bool sidebarOpen_ = true;
  std::optional<QString> note_;
  // noteSerial_ stamps each note, so only the newest one clears itself;
  // a count, unlike a time, never gives two notes the same stamp.
  std::uint64_t noteSerial_ = 0;
  bool plainLog_ = true;
  bool phonePreview_ = true;
  Trial trial_;
  std::unique_ptr<AdminCourier> courier_;
  // busy_ holds the kinds of call under way, one of each at most.
  std::set<std::string> busy_;
  // roundWaiters_ run when the status round under way lands; roundSerial_
  // stamps each round, so only its own answer wait can call it lost.
  std::vector<std::function<void()>> roundWaiters_;
  std::uint64_t roundSerial_ = 0;
  bool tickWaiting_ = false;
  // pairingSerial_ counts the pairing windows opened and cancelled, so a
  // late reply about one the person has left changes nothing.
  std::uint64_t pairingSerial_ = 0;
  bool ticking_ = false;
  QMap<QString, Wired> wired_;
  QStringList wiringBusy_;
  QMap<QString, QString> wiringSaid_;
  std::optional<std::vector<Agent>> wiringShown_;
};

}  // namespace vellacort::app
