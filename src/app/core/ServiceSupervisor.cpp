#include "app/core/ServiceSupervisor.hpp"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "BuildNumber.hpp"
#include "app/core/ChildEnding.hpp"
#include "app/core/ServiceProgram.hpp"
#include "app/core/Trace.hpp"
#include "kit/Text.hpp"
#include "kit/Utf8.hpp"
#include "service/base/Home.hpp"

namespace vellacort::app {

namespace {

// reasonOf is the system's description inside a ProcessError's sentence
// "could not run <file name>: <description>".
std::string reasonOf(const platform::ProcessError& error, const std::string& program) {
  const std::string text = error.what();
  const auto slash = program.rfind('/');
  const std::string prefix =
      "could not run " + (slash == std::string::npos ? program : program.substr(slash + 1)) + ": ";
  return text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : text;
}

// processNamed is " (process <pid>, <name>)" for a process found, or
// nothing. The name is the program's own choice: cleaned to be shown.
QString processNamed(const std::optional<platform::Processes::Holder>& found) {
  if (!found) {
    return {};
  }
  const std::string name = ChildEnding::lastLine(found->name);
  return QStringLiteral(" (process ") + QString::number(found->pid) +
         (name.empty() ? QString() : QStringLiteral(", ") + QString::fromStdString(name)) + QStringLiteral(")");
}

void finish(const std::function<void()>& then) {
  if (then) {
    then();
  }
}

}  // namespace

ServiceSupervisor::Outside ServiceSupervisor::Outside::standard(platform::LoginAgent& agent, HomeSight& sight) {
  Outside outside;
  outside.agent = &agent;
  outside.sight = &sight;
  const char* own = std::getenv(service::Home::kEnvironmentKey);
  outside.ownHome = own != nullptr && *own != '\0';
  outside.home = service::Home::standard().path();
  outside.serviceProgram = ServiceProgram::standard();
  outside.ownBuild = kBuildNumber;
  outside.bringUpWait = bringUpWaitFrom(std::getenv(kBringUpWaitKey));
  return outside;
}

std::chrono::milliseconds ServiceSupervisor::bringUpWaitFrom(const char* value) {
  if (value == nullptr) {
    return kBringUpWait;
  }
  const std::string_view text(value);
  std::int64_t asked = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), asked);
  if (error != std::errc() || end != text.data() + text.size() || asked < kShortestBringUpWait.count() ||
      asked > kBringUpWait.count()) {
    return kBringUpWait;
  }
  return std::chrono::milliseconds(asked);
}

ServiceSupervisor::ServiceSupervisor(Outside outside, QObject* parent) : QObject(parent), outside_(std::move(outside)) {
  if (outside_.sight == nullptr) {
    ownSight_ = HomeSight::inlined(outside_.home, *outside_.scheduler);
    outside_.sight = ownSight_.get();
  }
}

ServiceSupervisor::~ServiceSupervisor() = default;

void ServiceSupervisor::unwatch(const Watch& watch) {
  if (watch_ == &watch) {
    watch_ = nullptr;
  }
}

bool ServiceSupervisor::registered() const {
  // Under its own home the app leaves the login agent alone: the agent
  // would serve the default home, not this one.
  return !outside_.ownHome && outside_.agent != nullptr && outside_.agent->isRegistered();
}

bool ServiceSupervisor::isOlder(const Status& status) const {
  if (!outside_.ownBuild || !status.running) {
    return false;
  }
  return status.build.value_or(0) < *outside_.ownBuild;
}

void ServiceSupervisor::look(std::function<void(const Status&)> then) {
  if (watch_ == nullptr) {
    return;
  }
  watch_->look([guard = QPointer<ServiceSupervisor>(this), then = std::move(then)](const Status& status) {
    if (guard && guard->watch_ != nullptr && then) {
      then(status);
    }
  });
}

void ServiceSupervisor::bringUp(std::function<void()> then) {
  // A restart under way brings a service up once the old one has ended; a
  // bring-up meanwhile (a "Start it" or "Try again" pressed then) would
  // start a second child beside the one still ending.
  if (restarting_) {
    afterRestart_.push_back(std::move(then));
    return;
  }
  auto attempt = std::make_shared<Attempt>(Attempt{.then = std::move(then), .done = false, .deadline = nullptr});
  look([this, attempt](const Status& status) { decideBringUp(status, attempt); });
}

void ServiceSupervisor::conclude(const Attempting& attempt) {
  if (attempt->done) {
    return;
  }
  attempt->done = true;
  attempt->deadline.reset();
  finish(attempt->then);
}

void ServiceSupervisor::decideBringUp(const Status& status, const Attempting& attempt) {
  if (attempt->done) {
    return;
  }
  const bool remake = std::exchange(remaking_, false);
  if (status.running && isOlder(status) && registered()) {
    restartOlder(status, [this, attempt] { conclude(attempt); });
    return;
  }
  if (status.running) {
    conclude(attempt);
    return;
  }
  outside_.sight->look([this, attempt, remake, guard = QPointer<ServiceSupervisor>(this)] {
    if (guard && watch_ != nullptr) {
      decideAfterLook(attempt, remake);
    }
  });
}

void ServiceSupervisor::decideAfterLook(const Attempting& attempt, bool remake) {
  if (attempt->done) {
    return;
  }
  // A home removed while the app ran is not made anew unasked: the old
  // child, serving what is gone, ends at once.
  if (homeGone() && !remake) {
    Trace::say("the service's home is gone; no new one is made unasked");
    letGoneHomeGo();
    watch_->showHomeGone();
    conclude(attempt);
    return;
  }
  if (child_ && child_->running()) {
    startService(attempt);
    return;
  }
  // Whatever listens on the socket is looked for before anything starts
  // beside it: another program keeps any service from listening there, and
  // a service of this home that does not answer is one to restart, not to
  // run a second of.
  lookAtSocket([this, attempt](const SocketSeen& seen) { decideAfterSocket(seen, attempt); });
}

void ServiceSupervisor::decideAfterSocket(const SocketSeen& seen, const Attempting& attempt) {
  if (attempt->done) {
    return;
  }
  if (showHeld(seen)) {
    conclude(attempt);
    return;
  }
  startService(attempt);
}

bool ServiceSupervisor::showHeld(const SocketSeen& seen) {
  if (seen.stray) {
    offered_ = seen.stray;
    Trace::say("a service of this home that the app did not start holds its socket and does not answer");
    watch_->showStuck(true);
    // No longer than it was before it named the process: the page keeps
    // its layout.
    watch_->showError(QStringLiteral("Another service of this home") + processNamed(seen.locker) +
                      QStringLiteral(" is not answering. Restart it to end that one and start a new one."));
    return true;
  }
  if (auto other = otherHolder(seen, (outside_.home / service::Home::kSocketFile).string())) {
    watch_->showError(std::move(other));
    return true;
  }
  return false;
}

void ServiceSupervisor::startService(const Attempting& attempt) {
  watch_->showStarting(true);
  ensureHome([this, attempt, guard = QPointer<ServiceSupervisor>(this)](bool made) {
    if (!guard || watch_ == nullptr || attempt->done) {
      return;
    }
    if (!made) {
      watch_->showStarting(false);
      conclude(attempt);
      return;
    }
    if (outside_.ownHome) {
      runForThisSession();
    } else if (!registered()) {
      install();
    }
    attempt->deadline = std::make_unique<QObject>();
    std::erase_if(polling_, [](const std::weak_ptr<Attempt>& each) { return each.expired(); });
    polling_.push_back(attempt);
    // The wait holds the attempt only weakly, so the two never keep each
    // other alive.
    outside_.scheduler->after(outside_.bringUpWait, attempt->deadline.get(),
                              [this, guard, weak = std::weak_ptr<Attempt>(attempt)] {
                                const auto attempt = weak.lock();
                                if (guard && attempt && !attempt->done && watch_ != nullptr) {
                                  giveUp(attempt);
                                }
                              });
    outside_.scheduler->after(std::chrono::milliseconds(0), this,
                              [this, attempt] { pollBringUp(Phase::agent, 0, attempt); });
  });
}

void ServiceSupervisor::answered() {
  if (watch_ == nullptr) {
    return;
  }
  offered_.reset();
  for (const auto& each : std::exchange(polling_, {})) {
    if (const auto attempt = each.lock(); attempt && !attempt->done) {
      watch_->showStarting(false);
      conclude(attempt);
    }
  }
}

void ServiceSupervisor::giveUp(const Attempting& attempt) {
  // The attempt ends here; what it then says waits for the socket's look.
  std::function<void()> then = std::move(attempt->then);
  conclude(attempt);
  watch_->showStarting(false);
  checkChild();
  if (child_ && child_->running()) {
    Trace::say("the service child has not answered in " + std::to_string(outside_.bringUpWait.count()) + " ms");
    watch_->showStuck(true);
    watch_->showError(QStringLiteral("Its process is there but has said nothing for ") +
                      QString::number(outside_.bringUpWait.count() / 1000) +
                      QStringLiteral(" seconds. Restart it to end it and start it afresh."));
    finish(then);
    return;
  }
  lookAtSocket([this, then = std::move(then)](const SocketSeen& seen) {
    showHeld(seen);
    finish(then);
  });
}

void ServiceSupervisor::pollBringUp(Phase phase, int polls, const Attempting& attempt) {
  if (attempt->done) {
    return;
  }
  look([this, phase, polls, attempt](const Status& status) { pollBringUpAfter(status, phase, polls, attempt); });
}

void ServiceSupervisor::pollBringUpAfter(const Status& status, Phase phase, int polls, const Attempting& attempt) {
  if (attempt->done) {
    return;
  }
  if (status.running) {
    watch_->showStarting(false);
    conclude(attempt);
    return;
  }
  // A child that ended without answering will not answer: its own last
  // word says why, at once.
  if (const auto ended = checkChild()) {
    watch_->showStarting(false);
    watch_->showError(endedSentence(*ended));
    conclude(attempt);
    return;
  }
  ++polls;
  outside_.scheduler->after(kPollInterval, this, [this, phase, polls, attempt] {
    if (watch_ == nullptr || attempt->done) {
      return;
    }
    if (polls < kBringUpPolls) {
      pollBringUp(phase, polls, attempt);
      return;
    }
    switch (phase) {
      case Phase::agent:
        if (registered()) {
          reinstall();
          pollBringUp(Phase::agentAgain, 0, attempt);
          return;
        }
        runForThisSession();
        pollBringUp(Phase::child, 0, attempt);
        return;
      case Phase::agentAgain:
        runForThisSession();
        pollBringUp(Phase::child, 0, attempt);
        return;
      case Phase::child:
        // Looks that fail at once (nothing listens yet, a socket gone)
        // run the polls out before the deadline: a child that still runs,
        // or a stray on the socket, is said to be not answering all the same.
        giveUp(attempt);
        return;
    }
  });
}

namespace {

// Made is how the service's init went: it could not be run (`refusal`), or
// how it ended.
struct Made {
  std::optional<std::string> refusal;
  platform::Finished finished;
};

}  // namespace

void ServiceSupervisor::ensureHome(std::function<void(bool)> then) {
  if (watch_ == nullptr) {
    then(false);
    return;
  }
  const std::string& program = outside_.serviceProgram;
  Trace::say("first run: " + program);
  outside_.sight->run<Made>(
      "init", false,
      [processes = outside_.processes, program] {
        Made made;
        try {
          made.finished = processes->run(
              platform::Command{.program = program, .arguments = {"init", "--quiet"}, .timeout = kInitWait});
        } catch (const platform::ProcessError& error) {
          // Its sentence is "could not run <file name>: <the system's reason>".
          made.refusal = error.what();
        }
        return made;
      },
      [this, then = std::move(then), guard = QPointer<ServiceSupervisor>(this)](const Made& made) {
        if (!guard || watch_ == nullptr) {
          return;
        }
        if (made.refusal) {
          watch_->showError(QString::fromStdString(*made.refusal));
          then(false);
          return;
        }
        const platform::Finished& finished = made.finished;
        Trace::say("init --quiet exited " + std::to_string(finished.status));
        if (finished.status == 0 && !finished.timedOut) {
          unmade_ = false;
          // The home made is seen there, so its removal is told apart.
          outside_.sight->look([then] { then(true); });
          return;
        }
        // Its last line says why, without the service's own name before it.
        const std::string said = kit::Utf8::isWellFormed(finished.err) ? ChildEnding::lastLine(finished.err) : "";
        // A home that is still not there could not be made: where it would
        // be is named, and the way to put it elsewhere.
        outside_.sight->look([this, said, then, guard] {
          if (!guard || watch_ == nullptr) {
            return;
          }
          unmade_ = outside_.sight->folder() == HomeFiles::Folder::absent;
          if (unmade_) {
            watch_->showError(unmadeSentence(outside_.home, said));
          } else {
            watch_->showError(
                said.empty() ? QStringLiteral("the service could not make its home")
                             : QString::fromStdString(kit::Text::sentence("the service could not start: " + said)));
          }
          then(false);
        });
      });
}

void ServiceSupervisor::install() {
  if (watch_ == nullptr) {
    return;
  }
  if (outside_.ownHome) {
    runForThisSession();
    look({});
    return;
  }
  if (const auto error = outside_.agent->enroll()) {
    watch_->showError(QStringLiteral("systemd would not install the background service: ") +
                      QString::fromStdString(*error) +
                      QStringLiteral(". It needs a running systemd user manager (systemctl --user) — README.md has "
                                     "the steps. Running it for this session instead."));
    runForThisSession();
  } else {
    watch_->showError(std::nullopt);
  }
  look({});
}

void ServiceSupervisor::reinstall() {
  if (watch_ == nullptr) {
    return;
  }
  if (!outside_.ownHome) {
    outside_.agent->withdraw();
    if (const auto error = outside_.agent->enroll()) {
      watch_->showError(QStringLiteral("systemd would not install the background service again: ") +
                        QString::fromStdString(*error));
    } else {
      watch_->showError(std::nullopt);
    }
  }
  look({});
}

QString ServiceSupervisor::endedSentence(const platform::Ending& ending) const {
  std::string said = ChildEnding::lastLine(ending.errors);
  // The service begins its lines with its own name, which the sentence has.
  const std::string name = std::filesystem::path(outside_.serviceProgram).filename().string() + ": ";
  if (said.starts_with(name)) {
    said.erase(0, name.size());
  }
  const std::string_view why = kit::Text::trimWhitespace(said);
  return QString::fromStdString(why.empty() ? std::string("The service ended before it answered.")
                                            : kit::Text::sentence("the service could not start: " + std::string(why)));
}

void ServiceSupervisor::runForThisSession() {
  if (watch_ == nullptr) {
    return;
  }
  // A child that runs is kept, so two never run at once. Asking reaps one
  // that has ended (killed, or its port was taken), which a new one then
  // replaces.
  checkChild();
  if (child_) {
    return;
  }
  const std::string& program = outside_.serviceProgram;
  try {
    // The child ends with the app however the app ends (killed, its display
    // gone), so no service the person was told runs "for this session"
    // outlives it with its listener open. The supervisor runs on the main
    // thread, which lives as long as the app.
    child_ = outside_.processes->start(platform::Command{
        .program = program, .arguments = {"serve", "--quiet"}, .endsWithCaller = true, .keepsErrors = true});
  } catch (const platform::ProcessError& error) {
    watch_->showError(QStringLiteral("could not start the service: ") +
                      QString::fromStdString(reasonOf(error, program)));
  }
}

std::optional<platform::Ending> ServiceSupervisor::checkChild() {
  std::erase_if(lingering_, [](const std::shared_ptr<platform::Child>& each) { return !each->running(); });
  if (!child_ || child_->running()) {
    return std::nullopt;
  }
  const auto ending = child_->ending();
  child_.reset();
  if (ending && watch_ != nullptr) {
    Trace::say("the service child ended: " + ChildEnding::sentence(*ending));
    watch_->showEnded(*ending);
  }
  return ending;
}

void ServiceSupervisor::endChild() {
  if (child_) {
    child_->end(kEndGrace);
  }
}

void ServiceSupervisor::lookAtSocket(std::function<void(const SocketSeen&)> then) {
  outside_.sight->run<SocketSeen>(
      "socket", true,
      [processes = outside_.processes, socket = (outside_.home / service::Home::kSocketFile).string(),
       lock = (outside_.home / service::Home::kServiceLock).string(), program = outside_.serviceProgram] {
        // What accepts there may be a service of this home; whatever holds
        // the home's service lock is one, though its socket file is gone,
        // it listens in another network namespace, or it runs from another
        // copy of the program.
        SocketSeen seen;
        seen.holder = processes->holder(socket);
        if (seen.holder) {
          seen.stray = processes->listener(socket, program);
        }
        if (auto locker = processes->locker(lock)) {
          seen.locker = locker->holder;
          if (!seen.stray) {
            seen.stray = std::move(locker->process);
          }
        }
        return seen;
      },
      [guard = QPointer<ServiceSupervisor>(this), then = std::move(then)](const SocketSeen& seen) {
        if (guard && guard->watch_ != nullptr) {
          then(seen);
        }
      });
}

bool ServiceSupervisor::homeGone() const {
  return outside_.sight->seenThere() && outside_.sight->folder() == HomeFiles::Folder::absent;
}

QString ServiceSupervisor::unmadeSentence(const std::filesystem::path& home, const std::string& said) {
  return QStringLiteral("The service could not make its folder ") + QString::fromStdString(home.string()) +
         (said.empty() ? QString() : QStringLiteral(" (") + QString::fromStdString(said) + QStringLiteral(")")) +
         QStringLiteral(
             ". Set VELLACORT_HOME, or XDG_DATA_HOME, to a folder this account can write, then start "
             "the app again.");
}

QString ServiceSupervisor::homeGoneSentence(const std::filesystem::path& home, bool hadPhones) {
  return QStringLiteral("The service's folder ") + QString::fromStdString(home.string()) +
         QStringLiteral(
             " is gone, so no agent can reach the service. A new folder gives this computer a new identity") +
         (hadPhones ? QStringLiteral(" and no paired phone: every phone must pair again.") : QStringLiteral("."));
}

void ServiceSupervisor::remakeHome(std::function<void()> then) {
  remaking_ = true;
  bringUp(std::move(then));
}

void ServiceSupervisor::letGoneHomeGo() {
  checkChild();
  if (!child_ || !homeGone()) {
    return;
  }
  Trace::say("ending the service child, whose home is gone");
  std::shared_ptr<platform::Child> ending = std::move(child_);
  ending->interrupt();
  // What it says as it ends is of a home that is gone: the sentence that
  // says so stays.
  waitEnded(std::move(ending), std::chrono::milliseconds(0), [] {});
}

std::optional<QString> ServiceSupervisor::otherHolder(const SocketSeen& seen, const std::string& socket) {
  const auto& holder = seen.holder;
  if (!holder) {
    return std::nullopt;
  }
  // A service of this home, stopped or not, is no other program; nor is
  // a file a running service of this home holds one to remove.
  if (seen.stray || seen.locker) {
    return std::nullopt;
  }
  // The name is the program's own choice: cleaned to be shown.
  const std::string name = ChildEnding::lastLine(holder->name);
  Trace::say("another program holds the socket: pid=" + std::to_string(holder->pid) + " name=" + name);
  const QString who = (name.empty() ? QStringLiteral("Another program (process ")
                                    : QStringLiteral("Another program, ") + QString::fromStdString(name) +
                                          QStringLiteral(" (process ")) +
                      QString::number(holder->pid) + QStringLiteral(")");
  return who + QStringLiteral(", is listening on this service's socket ") + QString::fromStdString(socket) +
         QStringLiteral(", so the service cannot start. End that program or remove the file, then press Start it.");
}

void ServiceSupervisor::restart(std::function<void()> then) {
  if (watch_ == nullptr || restarting_) {
    return;
  }
  restarting_ = true;
  if (child_ && child_->running()) {
    std::shared_ptr<platform::Child> ending = std::move(child_);
    restartEnding(std::move(ending), std::move(then));
    return;
  }
  lookAtSocket([this, then = std::move(then)](const SocketSeen& seen) {
    // The one offered is ended even when this look no longer finds it on
    // the socket (its file removed meanwhile): it was checked to be a
    // service of this home then, and its descriptor is that process's.
    std::shared_ptr<platform::Child> stray = seen.stray;
    if (!stray && offered_ && offered_->running()) {
      stray = offered_;
    }
    offered_.reset();
    restartEnding(std::move(stray), then);
  });
}

void ServiceSupervisor::restartEnding(std::shared_ptr<platform::Child> ending, std::function<void()> then) {
  watch_->showStuck(false);
  watch_->showError(std::nullopt);
  if (!ending) {
    restarting_ = false;
    auto waiting = std::exchange(afterRestart_, {});
    bringUp([then = std::move(then), waiting = std::move(waiting)] {
      for (const auto& each : waiting) {
        finish(each);
      }
      finish(then);
    });
    return;
  }
  Trace::say("restarting a service that does not answer");
  watch_->showStarting(true);
  ending->interrupt();
  waitEnded(ending, std::chrono::milliseconds(0), [this, then = std::move(then)] {
    restarting_ = false;
    auto waiting = std::exchange(afterRestart_, {});
    if (watch_ != nullptr) {
      watch_->showStarting(false);
      bringUp([then, waiting = std::move(waiting)] {
        for (const auto& each : waiting) {
          finish(each);
        }
        finish(then);
      });
    }
  });
}

void ServiceSupervisor::waitEnded(std::shared_ptr<platform::Child> ending, std::chrono::milliseconds waited,
                                  std::function<void()> then) {
  // A killed process that is still there is stuck in the system: it is
  // left behind after the kill's wait, not waited on for ever. One that
  // has let go (stopped, its socket closed, held only by a thread in a
  // drive that hangs) is ended as far as anyone can end it: it is not
  // waited on at all, and is reaped once it does end.
  if (!ending->running() || waited >= kEndGrace + platform::Child::kKillWait) {
    then();
    return;
  }
  if (ending->letGo()) {
    Trace::say("the service stopped and let go of its home; a thread held in the system keeps its process");
    lingering_.push_back(std::move(ending));
    then();
    return;
  }
  if (waited >= kEndGrace) {
    Trace::say("the service did not end in " + std::to_string(kEndGrace.count()) + " ms; killing it");
    ending->kill();
  }
  outside_.scheduler->after(kPollInterval, this,
                            [this, ending = std::move(ending), waited, then = std::move(then)]() mutable {
                              waitEnded(std::move(ending), waited + kPollInterval, std::move(then));
                            });
}

void ServiceSupervisor::restartOlder(const Status& status, std::function<void()> then) {
  watch_->showStarting(true);
  Trace::say("service build " + (status.build ? std::to_string(*status.build) : std::string("unknown")) +
             " is older than " + std::to_string(outside_.ownBuild.value_or(0)) + "; restarting it");
  outside_.scheduler->after(std::chrono::milliseconds(0), this, [this, then = std::move(then)] {
    kickstart();
    outside_.scheduler->after(kPollInterval, this, [this, then] { pollRestart(0, false, then); });
  });
}

void ServiceSupervisor::pollRestart(int polls, bool registeredAgain, std::function<void()> then) {
  look([this, polls, registeredAgain, then = std::move(then)](const Status& status) {
    pollRestartAfter(status, polls, registeredAgain, then);
  });
}

void ServiceSupervisor::pollRestartAfter(const Status& status, int polls, bool registeredAgain,
                                         std::function<void()> then) {
  if (status.running && !isOlder(status)) {
    watch_->showStarting(false);
    finish(then);
    return;
  }
  ++polls;
  if (polls == kRestartPolls) {
    if (registeredAgain) {
      watch_->showStarting(false);
      watch_->showError(QStringLiteral(
          "The background service is still an older build. Restart this computer to finish the update."));
      finish(then);
      return;
    }
    registeredAgain = true;
    reinstall();
    kickstart();
    polls = 0;
  }
  outside_.scheduler->after(kPollInterval, this, [this, polls, registeredAgain, then = std::move(then)] {
    pollRestart(polls, registeredAgain, then);
  });
}

void ServiceSupervisor::kickstart() { outside_.agent->restart(); }

}  // namespace vellacort::app
