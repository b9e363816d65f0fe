#pragma once
// AppModel is the desktop app's one model: the service's status as the app
// last read it, the request log, the requests waiting for the phone, the
// agents the service knows, the sign-in sessions, the setup flow, the main
// window's navigation and the transient note, all published as Qt
// properties the views bind to, and every operation the views ask for. It
// lives on the main thread and is the only part of the app that talks to the
// background service: over one kept admin connection to the service's
// socket, refreshed every 2 s by its ticker.
//
// It also keeps the service running: at launch and when the person asks it
// runs "init --quiet", registers the login agent (a systemd user unit), and
// falls back to running the service as its own child; it restarts a
// registered service that runs an older build. Under VELLACORT_HOME it never
// registers the agent (that agent would serve the default home) and runs the
// service as its child at once.
//
// Everything outside (the socket, the login agent, child processes, timers,
// the clock, user defaults) comes in through Outside, so tests replace it.
// Every operation runs on the main thread and waits for its socket replies;
// the waits between polls run on the scheduler.
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/core/AdminLink.hpp"
#include "app/core/Agent.hpp"
#include "app/core/Chrome.hpp"
#include "app/core/Listings.hpp"
#include "app/core/Onboarding.hpp"
#include "app/core/PairingState.hpp"
#include "app/core/Scheduler.hpp"
#include "app/core/Spot.hpp"
#include "app/core/Status.hpp"
#include "app/core/Trial.hpp"
#include "app/core/Wired.hpp"
#include "app/core/Wiring.hpp"
#include "platform/Clock.hpp"
#include "platform/LoginAgent.hpp"
#include "platform/Processes.hpp"
#include "platform/UserDefaults.hpp"

namespace vellacort::app {

class AppModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(vellacort::app::Status status READ status NOTIFY statusChanged)
  Q_PROPERTY(vellacort::app::PairingState pairing READ pairing NOTIFY pairingChanged)
  Q_PROPERTY(QStringList journal READ journal NOTIFY journalChanged)
  Q_PROPERTY(QList<vellacort::app::Pending> pending READ pending NOTIFY pendingChanged)
  Q_PROPERTY(QList<vellacort::app::Client> clients READ clients NOTIFY clientsChanged)
  Q_PROPERTY(vellacort::app::AppModel::Sessions sessions READ sessions NOTIFY sessionsChanged)
  Q_PROPERTY(QVariant lastError READ lastErrorValue NOTIFY lastErrorChanged)
  Q_PROPERTY(bool starting READ starting NOTIFY startingChanged)
  Q_PROPERTY(bool showCopy READ showCopy WRITE setShowCopy NOTIFY showCopyChanged)
  Q_PROPERTY(vellacort::app::Onboarding flow READ flow WRITE setFlow NOTIFY flowChanged)
  Q_PROPERTY(vellacort::app::Spot::Pane pane READ pane NOTIFY paneChanged)
  Q_PROPERTY(vellacort::app::Spot::Section section READ section NOTIFY sectionChanged)
  Q_PROPERTY(QList<vellacort::app::Spot> trail READ trail NOTIFY trailChanged)
  Q_PROPERTY(int step READ step NOTIFY stepChanged)
  Q_PROPERTY(bool sidebarOpen READ sidebarOpen WRITE setSidebarOpen NOTIFY sidebarOpenChanged)
  Q_PROPERTY(vellacort::app::Chrome::Bar bar READ bar WRITE setBar NOTIFY barChanged)
  Q_PROPERTY(QVariant note READ noteValue NOTIFY noteChanged)
  Q_PROPERTY(bool plainLog READ plainLog WRITE setPlainLog NOTIFY plainLogChanged)
  Q_PROPERTY(bool phonePreview READ phonePreview WRITE setPhonePreview NOTIFY phonePreviewChanged)
  Q_PROPERTY(vellacort::app::Trial trial READ trial NOTIFY trialChanged)
  Q_PROPERTY(QString serviceCommand READ serviceCommand CONSTANT)
  // Derived texts, worked out afresh on every read; `derivedChanged` says
  // one of the fields they read has been written.
  Q_PROPERTY(QString headline READ headline NOTIFY derivedChanged)
  Q_PROPERTY(QString detail READ detail NOTIFY derivedChanged)
  Q_PROPERTY(bool canGoForward READ canGoForward NOTIFY derivedChanged)
  Q_PROPERTY(bool canPairAnother READ canPairAnother NOTIFY derivedChanged)
  Q_PROPERTY(QString phoneLimitSentence READ phoneLimitSentence NOTIFY derivedChanged)
  Q_PROPERTY(bool serviceIsOlder READ serviceIsOlder NOTIFY derivedChanged)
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

  // kPollInterval is the wait between two polls of a bring-up or restart.
  static constexpr std::chrono::milliseconds kPollInterval{250};
  // kBringUpPolls: polls per bring-up phase (registered agent, agent
  // registered again, child).
  static constexpr int kBringUpPolls = 20;
  // kRestartPolls: polls per restart phase (one restart, then one after
  // registering again).
  static constexpr int kRestartPolls = 40;
  // kTickInterval is the ticker's period.
  static constexpr std::chrono::milliseconds kTickInterval{2000};
  // kNoteLife is how long a transient note stays.
  static constexpr std::chrono::milliseconds kNoteLife{12000};
  // kJournalLines is how much of the journal a status round reads.
  static constexpr int kJournalLines = 24;
  // kTrialLifetime is the test request's lifetime in seconds, also assumed
  // when the service does not say when it expires.
  static constexpr std::int64_t kTrialLifetime = 180;
  // kInitWait bounds "init --quiet", which the main thread waits for: a
  // stuck init must not freeze the app.
  static constexpr std::chrono::milliseconds kInitWait{60000};

  // The user-default keys behind plainLog and phonePreview.
  static constexpr const char* kPlainLogKey = "log.plainEnglish";
  static constexpr const char* kPhonePreviewKey = "home.phonePreview";

  // Outside is everything the model reaches beyond itself. Pointers must
  // outlive the model; `agent` and `defaults` are required.
  struct Outside {
    // connector opens the admin connection to the service's socket.
    std::unique_ptr<AdminConnector> connector;
    platform::LoginAgent* agent = nullptr;
    platform::UserDefaults* defaults = nullptr;
    platform::Processes* processes = &platform::Processes::system();
    Scheduler* scheduler = &Scheduler::qt();
    const platform::Clock* clock = &platform::Clock::system();
    // ownHome: VELLACORT_HOME is set and not empty. The app then leaves user
    // defaults and the login agent alone.
    bool ownHome = false;
    // serviceProgram is the service executable the model runs.
    std::string serviceProgram;
    // ownBuild is the app's own build number, compared with the service's.
    std::optional<std::int64_t> ownBuild;
    // wiring makes the agents' wiring for the service program `cli`, afresh
    // for every read and edit; unset, over this process's environment.
    std::function<Wiring(const std::string& cli)> wiring;

    // standard is this process's outside world: the service's standard home
    // and its socket, the real processes, timers and clock, the service
    // program beside the app's executable, the build both programs carry,
    // with the given login agent and user defaults.
    static Outside standard(platform::LoginAgent& agent, platform::UserDefaults& defaults);
  };

  // AppModel only sets its fields (reading the two display flags from user
  // defaults unless ownHome); it opens no connection and starts no timer.
  explicit AppModel(Outside outside, QObject* parent = nullptr);
  ~AppModel() override;

  // shared is the app's working model once makeShared has made it, nothing
  // before. makeShared makes it once; a second call gives the first model.
  static AppModel* shared();
  static AppModel& makeShared(Outside outside);

  // --- State ---
  const Status& status() const { return status_; }
  const PairingState& pairing() const { return pairing_; }
  const QStringList& journal() const { return journal_; }
  const QList<Pending>& pending() const { return pending_; }
  const QList<Client>& clients() const { return clients_; }
  const Sessions& sessions() const { return sessions_; }
  const std::optional<QString>& lastError() const { return lastError_; }
  bool starting() const { return starting_; }
  bool showCopy() const { return showCopy_; }
  void setShowCopy(bool show);
  const Onboarding& flow() const { return flow_; }
  // setFlow replaces the setup flow whole (the window manager does, at
  // launch and to pair another phone).
  void setFlow(const Onboarding& flow);
  Pane pane() const { return pane_; }
  Section section() const { return section_; }
  const QList<Spot>& trail() const { return trail_; }
  int step() const { return step_; }
  bool sidebarOpen() const { return sidebarOpen_; }
  void setSidebarOpen(bool open);
  const Chrome::Bar& bar() const { return bar_; }
  void setBar(const Chrome::Bar& bar);
  const std::optional<QString>& note() const { return note_; }
  bool plainLog() const { return plainLog_; }
  // setPlainLog and setPhonePreview also save the flag, unless ownHome.
  void setPlainLog(bool on);
  bool phonePreview() const { return phonePreview_; }
  void setPhonePreview(bool on);
  const Trial& trial() const { return trial_; }
  // clearTrial puts the trial back to idle (the home page's "Again");
  // nothing is sent to the service.
  Q_INVOKABLE void clearTrial();
  bool ownHome() const { return outside_.ownHome; }

  // facts are the setup flow's inputs: a phone is paired, how many secrets
  // are announced, whether the test request passed.
  Onboarding::Facts facts() const;

  // --- Status refresh ---
  // start refreshes once and starts the 2 s ticker; a second call does
  // nothing.
  Q_INVOKABLE void start();
  // refresh is one status round. Only a failed or refused "status" drops the
  // connection and turns the status unknown (the lists keep their last
  // values); a failure of a list op empties that list only.
  Q_INVOKABLE void refresh();

  // --- Supervision ---
  // bringUpService makes sure the service runs (init, login agent, child,
  // or a restart of an older registered build), then calls `then` once, on
  // the main thread, when it is up or the model has given up. Returns at
  // once when it has to wait.
  void bringUpService(std::function<void()> then = {});
  Q_INVOKABLE void bringUp() { bringUpService(); }
  // ensureHome runs "init --quiet" and waits; true on exit status 0, else
  // false with lastError saying why.
  bool ensureHome();
  // install registers the login agent, or on failure runs the service for
  // this session; ends with a refresh.
  Q_INVOKABLE void install();
  // reinstall withdraws and registers the login agent again; ends with a
  // refresh.
  Q_INVOKABLE void reinstall();
  // runForThisSession starts "serve --quiet" as the app's child, unless one
  // was started before in this process's life.
  Q_INVOKABLE void runForThisSession();
  // serviceIsOlder: the service runs and reports a build older than the
  // app's own (a service that reports none counts as 0).
  bool serviceIsOlder() const;
  std::optional<std::int64_t> ownBuild() const { return outside_.ownBuild; }
  // serviceCommand is the service program written into agents'
  // configurations.
  QString serviceCommand() const { return QString::fromStdString(outside_.serviceProgram); }
  // sessionService is the child the model started, or nothing; the app
  // interrupts it when it quits.
  platform::Child* sessionService() const { return sessionService_.get(); }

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
  bool canGoForward() const { return step_ + 1 < trail_.size(); }
  QString headline() const;
  QString detail() const;
  bool canPairAnother() const;
  QString phoneLimitSentence() const;

  // --- Wiring state (AppModelWiring.cpp) ---
  // wired is the state of each agent found on this Mac, by its id.
  const QMap<QString, Wired>& wired() const { return wired_; }
  // wiringBusy holds the ids of the agents whose edit runs.
  const QStringList& wiringBusy() const { return wiringBusy_; }
  // wiringSaid is the sentence each agent's last edit left, by its id.
  const QMap<QString, QString>& wiringSaid() const { return wiringSaid_; }
  // setWiringShown makes `shown` stand for the agents found on this Mac
  // (the screenshot mode), or with nothing goes back to looking.
  void setWiringShown(std::optional<std::vector<Agent>> shown);
  // setWired and setWiringSaid put in place states and sentences that were
  // not read here (the screenshot mode's demo models carry them over).
  void setWired(QMap<QString, Wired> wired);
  void setWiringSaid(QMap<QString, QString> said);
  // readWiring reads `wired` afresh from the agents' files, unless
  // wiringShown is set.
  Q_INVOKABLE void readWiring();
  // wiringMissingAgents gives the agents not found on this Mac, in order.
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
  // `agent` by hand.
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
  void showCopyChanged();
  void flowChanged();
  void paneChanged();
  void sectionChanged();
  void trailChanged();
  void stepChanged();
  void sidebarOpenChanged();
  void barChanged();
  void noteChanged();
  void plainLogChanged();
  void phonePreviewChanged();
  void trialChanged();
  void derivedChanged();
  void wiredChanged();
  void wiringBusyChanged();
  void wiringSaidChanged();

 private:
  // Phases of a bring-up's polls.
  enum class Phase { agent, agentAgain, child };

  AdminLink* connected();
  // ask sends `op` over the kept connection, or gives nothing when there is
  // none or the call failed. It never drops the connection.
  std::optional<nlohmann::json> ask(const nlohmann::json& op);
  void tick();
  void readPairing(const QString& url);
  void readTrial();
  bool agentRegistered() const;
  void pollBringUp(Phase phase, int polls, std::function<void()> then);
  void restartOlderService(std::function<void()> then);
  void pollRestart(int polls, bool registeredAgain, std::function<void()> then);
  void kickstart();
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
  void setSpot(Spot spot);
  QVariant lastErrorValue() const { return lastError_ ? QVariant(*lastError_) : QVariant(); }
  QVariant noteValue() const { return note_ ? QVariant(*note_) : QVariant(); }

  Wiring makeWiring() const;
  void finishWire(Agent agent, bool on, const std::optional<std::string>& failure);
  QVariantMap wiredValue() const;
  QVariantMap wiringSaidValue() const;

  Outside outside_;

  Status status_ = Status::unknown();
  PairingState pairing_;
  QStringList journal_;
  QList<Pending> pending_;
  QList<Client> clients_;
  Sessions sessions_;
  std::optional<QString> lastError_;
  bool starting_ = false;
  bool showCopy_ = false;
  Onboarding flow_;
  Pane pane_ = Pane::home;
  Section section_ = Section::devices;
  QList<Spot> trail_{Spot{}};
  int step_ = 0;
  bool sidebarOpen_ = true;
  Chrome::Bar bar_;
  std::optional<QString> note_;
  // noteSerial_ stamps each note, so only the newest one clears itself;
  // a count, unlike a time, never gives two notes the same stamp.
  std::uint64_t noteSerial_ = 0;
  bool plainLog_ = true;
  bool phonePreview_ = true;
  Trial trial_;
  std::unique_ptr<AdminLink> admin_;
  // sessionService_ is set at most once and never cleared: the model
  // starts one child in its life, not another when that one has ended.
  std::unique_ptr<platform::Child> sessionService_;
  bool ticking_ = false;
  QMap<QString, Wired> wired_;
  QStringList wiringBusy_;
  QMap<QString, QString> wiringSaid_;
  std::optional<std::vector<Agent>> wiringShown_;
};

}  // namespace vellacort::app
