#include "app/core/ServiceSupervisor.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "BuildNumber.hpp"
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

void finish(const std::function<void()>& then) {
  if (then) {
    then();
  }
}

}  // namespace

ServiceSupervisor::Outside ServiceSupervisor::Outside::standard(platform::LoginAgent& agent) {
  Outside outside;
  outside.agent = &agent;
  const char* own = std::getenv(service::Home::kEnvironmentKey);
  outside.ownHome = own != nullptr && *own != '\0';
  outside.home = service::Home::standard().path();
  outside.serviceProgram = ServiceProgram::standard();
  outside.ownBuild = kBuildNumber;
  return outside;
}

ServiceSupervisor::ServiceSupervisor(Outside outside, QObject* parent)
    : QObject(parent), outside_(std::move(outside)) {}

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
  look([this, then = std::move(then)](const Status& status) { decideBringUp(status, then); });
}

void ServiceSupervisor::decideBringUp(const Status& status, std::function<void()> then) {
  if (status.running && isOlder(status) && registered()) {
    restartOlder(status, std::move(then));
    return;
  }
  if (status.running) {
    finish(then);
    return;
  }
  watch_->showStarting(true);
  if (!ensureHome()) {
    watch_->showStarting(false);
    finish(then);
    return;
  }
  if (outside_.ownHome) {
    runForThisSession();
  } else if (!registered()) {
    install();
  }
  outside_.scheduler->after(std::chrono::milliseconds(0), this,
                            [this, then = std::move(then)] { pollBringUp(Phase::agent, 0, then); });
}

void ServiceSupervisor::pollBringUp(Phase phase, int polls, std::function<void()> then) {
  look([this, phase, polls, then = std::move(then)](const Status& status) {
    pollBringUpAfter(status, phase, polls, then);
  });
}

void ServiceSupervisor::pollBringUpAfter(const Status& status, Phase phase, int polls, std::function<void()> then) {
  if (status.running) {
    watch_->showStarting(false);
    finish(then);
    return;
  }
  // A child that ended without answering will not answer: its own last
  // word says why, at once.
  if (phase == Phase::child && child_ && !child_->running()) {
    watch_->showStarting(false);
    watch_->showError(endedSentence());
    finish(then);
    return;
  }
  ++polls;
  outside_.scheduler->after(kPollInterval, this, [this, phase, polls, then = std::move(then)] {
    if (watch_ == nullptr) {
      return;
    }
    if (polls < kBringUpPolls) {
      pollBringUp(phase, polls, then);
      return;
    }
    switch (phase) {
      case Phase::agent:
        if (registered()) {
          reinstall();
          pollBringUp(Phase::agentAgain, 0, then);
          return;
        }
        runForThisSession();
        pollBringUp(Phase::child, 0, then);
        return;
      case Phase::agentAgain:
        runForThisSession();
        pollBringUp(Phase::child, 0, then);
        return;
      case Phase::child:
        watch_->showStarting(false);
        finish(then);
        return;
    }
  });
}

bool ServiceSupervisor::ensureHome() {
  if (watch_ == nullptr) {
    return false;
  }
  const std::string& program = outside_.serviceProgram;
  Trace::say("first run: " + program);
  platform::Finished finished;
  try {
    finished = outside_.processes->run(
        platform::Command{.program = program, .arguments = {"init", "--quiet"}, .timeout = kInitWait});
  } catch (const platform::ProcessError& error) {
    // Its sentence is "could not run <file name>: <the system's reason>".
    watch_->showError(QString::fromStdString(error.what()));
    return false;
  }
  Trace::say("init --quiet exited " + std::to_string(finished.status));
  if (finished.status == 0 && !finished.timedOut) {
    return true;
  }
  if (kit::Utf8::isWellFormed(finished.err)) {
    watch_->showError(QString::fromStdString(std::string(kit::Text::trimWhitespace(finished.err))));
  } else {
    watch_->showError(QStringLiteral("the service could not make its home"));
  }
  return false;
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

QString ServiceSupervisor::endedSentence() const {
  std::string said = child_ ? child_->lastErrorLine() : std::string();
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
  if (child_ && child_->running()) {
    return;
  }
  child_.reset();
  const std::string& program = outside_.serviceProgram;
  try {
    // The child ends with the app however the app ends (killed, its display
    // gone), so no service the person was told runs "for this session"
    // outlives it with its listener open. The supervisor runs on the main
    // thread, which lives as long as the app.
    child_ = outside_.processes->start(platform::Command{
        .program = program, .arguments = {"serve", "--quiet"}, .endsWithCaller = true, .keepsLastError = true});
  } catch (const platform::ProcessError& error) {
    watch_->showError(QStringLiteral("could not start the service: ") +
                      QString::fromStdString(reasonOf(error, program)));
  }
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
