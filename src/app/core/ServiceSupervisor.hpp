#pragma once
// ServiceSupervisor keeps the background service running for the desktop
// app: at launch and when the person asks it runs "init --quiet", registers
// the login agent (a systemd user unit), and falls back to running the
// service as the app's own child; it restarts a registered service that runs
// an older build. Under VELLACORT_HOME it never registers the agent (that
// agent would serve the default home) and runs the service as its child at
// once. `main` owns it and hands it to the model and the app delegate.
//
// It reads the service, and shows what it is doing, through its Watch: the
// app's model, which keeps the one admin connection and the view state
// ("starting", the last error). Everything else outside (the login agent,
// child processes, timers) comes in through Outside, so tests replace it.
// Every operation runs on the main thread; the waits between polls run on
// the scheduler, and what follows a look runs when the look has landed.
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/HomeSight.hpp"
#include "app/core/Scheduler.hpp"
#include "app/core/Status.hpp"
#include "platform/LoginAgent.hpp"
#include "platform/Processes.hpp"

namespace vellacort::app {

class ServiceSupervisor : public QObject {
  Q_OBJECT

 public:
  // kPollInterval is the wait between two polls of a bring-up or restart.
  static constexpr std::chrono::milliseconds kPollInterval{250};
  // kBringUpPolls: polls per bring-up phase (registered agent, agent
  // registered again, child).
  static constexpr int kBringUpPolls = 20;
  // kRestartPolls: polls per restart phase (one restart, then one after
  // registering again).
  static constexpr int kRestartPolls = 40;
  // kInitWait bounds "init --quiet", which the main thread waits for: a
  // stuck init must not freeze the app.
  static constexpr std::chrono::milliseconds kInitWait{60000};
  // kBringUpWait bounds a bring-up from its start (after init): past it, a
  // service that still does not answer is said to be not answering and is
  // offered a restart. It outlasts the three phases of polls, so it ends
  // a bring-up whose looks are held up (a service that takes the call and
  // never answers); polls that fail at once end with the same word.
  static constexpr std::chrono::milliseconds kBringUpWait{20000};
  // kEndGrace is how long a service asked to end has before it is killed.
  static constexpr std::chrono::milliseconds kEndGrace{5000};
  // kBringUpWaitKey names the environment variable, for tests, that gives a
  // bring-up a shorter bound than kBringUpWait, in whole milliseconds: a
  // test whose service is made to not answer then sees the bring-up give up
  // sooner, where the length of the bound is not what it tests. It only
  // shortens, and never below kShortestBringUpWait, the time a service
  // takes to answer on a busy computer; any other value is ignored.
  static constexpr const char* kBringUpWaitKey = "VELLACORT_BRING_UP_WAIT_MS";
  static constexpr std::chrono::milliseconds kShortestBringUpWait{3000};
  // bringUpWaitFrom is the bound a bring-up has when kBringUpWaitKey holds
  // `value` (null when it is not set).
  static std::chrono::milliseconds bringUpWaitFrom(const char* value);

  // Outside is everything the supervisor reaches beyond itself. Pointers
  // must outlive it; `agent` is required.
  struct Outside {
    platform::LoginAgent* agent = nullptr;
    platform::Processes* processes = &platform::Processes::system();
    Scheduler* scheduler = &Scheduler::qt();
    // ownHome: VELLACORT_HOME is set and not empty. The supervisor then
    // leaves the login agent alone.
    bool ownHome = false;
    // home is the service's home, which the commands the app shows for
    // agents name when it is a home of the app's own.
    std::filesystem::path home;
    // serviceProgram is the service executable it runs.
    std::string serviceProgram;
    // ownBuild is the app's own build number, compared with the service's.
    std::optional<std::int64_t> ownBuild;
    // bringUpWait bounds each bring-up: kBringUpWait, or what
    // kBringUpWaitKey asks.
    std::chrono::milliseconds bringUpWait = kBringUpWait;
    // sight is where every look at the home goes, off the main thread; it
    // must look at `home`. Unset, the supervisor keeps one of its own that
    // looks at once, on the main thread (harnesses over a local folder).
    HomeSight* sight = nullptr;

    // standard is this process's outside world: the real processes and
    // timers, the service program beside the app's executable, the build
    // both programs carry, whether VELLACORT_HOME names a home of the app's
    // own, the bring-up's bound kBringUpWaitKey asks, with the given login
    // agent and sight of the home.
    static Outside standard(platform::LoginAgent& agent, HomeSight& sight);
  };

  // Watch is the side that reads the service and shows the supervision.
  class Watch {
   public:
    // look reads the service's status afresh and gives it to `then`, on the
    // main thread, once it has landed (at once, or later).
    virtual void look(std::function<void(const Status&)> then) = 0;
    // showStarting says whether a bring-up or a restart is under way.
    virtual void showStarting(bool starting) = 0;
    // showError shows the sentence of what went wrong, or clears it.
    virtual void showError(std::optional<QString> error) = 0;
    // showEnded shows that the service child ended, and how.
    virtual void showEnded(const platform::Ending& ending) = 0;
    // showStuck says whether a service is there but does not answer, so
    // that a restart is offered.
    virtual void showStuck(bool stuck) = 0;
    // showHomeGone says that the home was removed while the app ran, and
    // what a new one means.
    virtual void showHomeGone() = 0;

   protected:
    ~Watch() = default;
  };

  // ServiceSupervisor only keeps its pieces; it runs nothing until asked.
  explicit ServiceSupervisor(Outside outside, QObject* parent = nullptr);
  ~ServiceSupervisor() override;

  // watch makes `watch` the side it reads and shows through (the model does,
  // when it is made); unwatch forgets it when it is still that side. Without
  // a watch every operation does nothing, and waits under way stop.
  void watch(Watch& watch) { watch_ = &watch; }
  void unwatch(const Watch& watch);

  // bringUp makes sure the service runs (init, login agent, child, or a
  // restart of an older registered build), then calls `then` once, on the
  // main thread, when it is up or the supervisor has given up. Returns at
  // once when it has to wait. It makes no new home in place of one removed
  // while the app ran (remakeHome does), and starts nothing while another
  // program holds the home's socket: it names that program instead, or,
  // when that program is a service of this home that does not answer,
  // offers to restart it.
  void bringUp(std::function<void()> then = {});
  // ensureHome runs "init --quiet" off the main thread, bounded by
  // kInitWait, and gives `then` true on exit status 0, else false with the
  // watch's error saying why.
  void ensureHome(std::function<void(bool)> then);
  // answered tells it the watch has just seen the service answer: a
  // bring-up still polling is over, as its own next look would have found,
  // so a service that answered and then fell silent is never said to have
  // said nothing since it started, nor offered a restart by that bring-up.
  void answered();
  // install registers the login agent, or on failure runs the service for
  // this session; ends with a look at the service.
  void install();
  // reinstall withdraws and registers the login agent again; ends with a
  // look at the service.
  void reinstall();
  // runForThisSession starts "serve --quiet" as the app's child, unless its
  // child still runs; a child that has ended is reaped, shown, and replaced.
  void runForThisSession();
  // checkChild reaps the child once it has ended and shows how it ended
  // (the model asks on each tick), and reaps each child left lingering
  // (Child::letGo) that has ended since.
  std::optional<platform::Ending> checkChild();
  // endChild ends the child when it runs (the app quits): asked to stop and
  // continued, then killed after kEndGrace. It waits, on the main thread,
  // but not on a child that has let go (Child::letGo).
  void endChild();
  // homeGone: the home this app found in place (at its start, or made by
  // it) is gone, removed while the app ran, as the sight last saw it. A
  // bring-up then makes no new home of its own accord, since a new home is
  // a new identity with no phone paired: it ends a child still serving the
  // old one and says why (the watch's showHomeGone); remakeHome makes the
  // new home when the person asks.
  bool homeGone() const;
  // homeUnmade: the last bring-up could not make the home at all (a
  // folder this account cannot write); another bring-up tries again.
  bool homeUnmade() const { return unmade_; }
  // homeGoneSentence says that `home` is gone and what a new one means:
  // that every phone must pair again, unless the home is known to have had
  // none (`hadPhones` false).
  static QString homeGoneSentence(const std::filesystem::path& home, bool hadPhones = true);
  // unmadeSentence says that `home` could not be made, with the service's
  // own word `said` (may be empty), and where else it can be.
  static QString unmadeSentence(const std::filesystem::path& home, const std::string& said);
  // remakeHome is a bring-up that may make a new home in place of the one
  // that is gone.
  void remakeHome(std::function<void()> then = {});
  // letGoneHomeGo ends the child when it still runs on a home that is gone:
  // asked and continued, killed after kEndGrace, without waiting on the
  // main thread.
  void letGoneHomeGo();
  // restart ends the service that does not answer (the child, or a service
  // of this home the app did not start, once it is known to be that), each
  // asked and continued, killed after kEndGrace, without waiting on the main
  // thread nor on one that has let go (Child::letGo); then brings a service up again, calling `then` as bringUp does.
  void restart(std::function<void()> then = {});

  // isOlder: `status` is of a running service that reports a build older
  // than the app's own (a service that reports none counts as 0).
  bool isOlder(const Status& status) const;
  // registered: the login agent is registered, and the app may use it.
  bool registered() const;
  bool ownHome() const { return outside_.ownHome; }
  const std::filesystem::path& home() const { return outside_.home; }
  std::optional<std::int64_t> ownBuild() const { return outside_.ownBuild; }
  // program is the service program it runs and agents are given.
  const std::string& program() const { return outside_.serviceProgram; }
  // sight is its sight of the home, which the model shares.
  HomeSight& sight() const { return *outside_.sight; }
  // child is the service child it started last, or nothing; the app
  // interrupts it when it quits.
  platform::Child* child() const { return child_.get(); }

 private:
  // Phases of a bring-up's polls.
  enum class Phase { agent, agentAgain, child };
  // Attempt is one bring-up: what runs when it ends, and whether it has, so
  // that a look landing after it gave up changes nothing.
  struct Attempt {
    std::function<void()> then;
    bool done = false;
    // deadline owns the wait for the bring-up's bound, dropped when it ends.
    std::unique_ptr<QObject> deadline;
  };
  using Attempting = std::shared_ptr<Attempt>;

  // SocketSeen is who listens on the home's socket: a service of this home
  // (`stray`, that the app did not start), or any other program. A service
  // that holds the home's service lock is a stray whatever its socket
  // (`locker` names it).
  struct SocketSeen {
    std::shared_ptr<platform::Child> stray;
    std::optional<platform::Processes::Holder> holder;
    std::optional<platform::Processes::Holder> locker;
  };

  void decideBringUp(const Status& status, const Attempting& attempt);
  void decideAfterLook(const Attempting& attempt, bool remake);
  void decideAfterSocket(const SocketSeen& seen, const Attempting& attempt);
  void startService(const Attempting& attempt);
  void pollBringUp(Phase phase, int polls, const Attempting& attempt);
  void pollBringUpAfter(const Status& status, Phase phase, int polls, const Attempting& attempt);
  // giveUp ends a bring-up that outlived its bound.
  void giveUp(const Attempting& attempt);
  // conclude ends `attempt` unless it has ended.
  void conclude(const Attempting& attempt);
  // lookAtSocket finds, off the main thread, who listens on the home's
  // socket: a stray is a service of this home that the app did not start,
  // found by the socket's peer and checked; a holder is whatever accepts
  // there. Either is only looked at here.
  void lookAtSocket(std::function<void(const SocketSeen&)> then);
  // otherHolder is the sentence naming a program other than the service
  // that accepts on the home's socket (no service of this app's can listen
  // there then), or nothing when none does. The program is only looked at,
  // never signalled: it is not this app's to end.
  static std::optional<QString> otherHolder(const SocketSeen& seen, const std::string& socket);
  // showHeld shows what holds the socket, when anything does: a service of
  // this home that does not answer (a restart is offered), or another
  // program (named); false when nothing does.
  bool showHeld(const SocketSeen& seen);
  // restartEnding ends `ending` (nothing: no service to end) and brings a
  // service up again.
  void restartEnding(std::shared_ptr<platform::Child> ending, std::function<void()> then);
  // waitEnded waits on the scheduler for `ending` to end, kills it past
  // kEndGrace, then runs `then`.
  void waitEnded(std::shared_ptr<platform::Child> ending, std::chrono::milliseconds waited, std::function<void()> then);
  void restartOlder(const Status& status, std::function<void()> then);
  void pollRestart(int polls, bool registeredAgain, std::function<void()> then);
  void pollRestartAfter(const Status& status, int polls, bool registeredAgain, std::function<void()> then);
  // look asks the watch for a look and runs `then` with what it saw, unless
  // the supervisor or its watch is gone by then.
  void look(std::function<void(const Status&)> then);
  void kickstart();
  // endedSentence says why the child ended before it answered: its last
  // line of standard error, as a sentence.
  QString endedSentence(const platform::Ending& ending) const;

  Outside outside_;
  Watch* watch_ = nullptr;
  // child_ is the last child started; at most one of its children runs.
  std::unique_ptr<platform::Child> child_;
  // restarting_: a restart is ending the old service; afterRestart_ are
  // the bring-ups asked meanwhile, finished with the restart's own.
  bool restarting_ = false;
  std::vector<std::function<void()>> afterRestart_;
  // polling_ are the bring-ups that have started their polls, held weakly:
  // an answer the watch sees in between ends them.
  std::vector<std::weak_ptr<Attempt>> polling_;
  // ownSight_ is the sight made when none was given.
  std::unique_ptr<HomeSight> ownSight_;
  // remaking_: the person asked for a new home.
  bool remaking_ = false;
  // unmade_: the last init could not make the home (homeUnmade).
  bool unmade_ = false;
  // offered_ is the service of this home, not started by the app, that a
  // restart was last offered for; a restart ends it.
  std::shared_ptr<platform::Child> offered_;
  // lingering_ are the children ended as far as they can be (letGo) and
  // not yet reaped.
  std::vector<std::shared_ptr<platform::Child>> lingering_;
};

}  // namespace vellacort::app
