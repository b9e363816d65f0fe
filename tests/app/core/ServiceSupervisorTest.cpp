// The supervisor over scripted processes, a fake login agent and a scripted
// service, read and shown through a model: init, registering the login
// agent, the fallback child, and the restart of an older build.
#include "app/core/ServiceSupervisor.hpp"

#include <gtest/gtest.h>

#include "support/ModelWorld.hpp"

namespace vellacort::app {
namespace {

using nlohmann::json;
using testing::ModelWorld;
using namespace std::chrono_literals;

// Bring is one bring-up under watch: how often its completion ran and
// whether the model's `starting` ever turned true.
struct Bring {
  explicit Bring(ModelWorld& world) : model(world.model()), supervisor(world.supervisor()) {
    QObject::connect(&model, &AppModel::startingChanged, [this] { everStarting |= model.starting(); });
  }
  void go() {
    supervisor.bringUp([this] { ++completions; });
  }
  AppModel& model;
  ServiceSupervisor& supervisor;
  int completions = 0;
  bool everStarting = false;
};

std::vector<std::vector<std::string>> argumentsOf(const std::vector<platform::Command>& commands) {
  std::vector<std::vector<std::string>> out;
  for (const auto& command : commands) {
    EXPECT_EQ(command.program, ModelWorld::kServiceProgram);
    out.push_back(command.arguments);
  }
  return out;
}

TEST(ServiceSupervisorTest, ARunningCurrentServiceEndsTheBringUpAtOnce) {
  ModelWorld world;
  world.up(ModelWorld::statusReply(0, 7));
  world.agent.registered = true;
  Bring bring(world);
  bring.go();
  EXPECT_EQ(bring.completions, 1);
  EXPECT_FALSE(bring.everStarting);
  EXPECT_EQ(world.service->sent("status").size(), 1u);
  EXPECT_TRUE(world.processes.runs.empty());
  EXPECT_EQ(world.agent.restarts, 0);
  EXPECT_EQ(world.scheduler.waiting(), 0u);
}

TEST(ServiceSupervisorTest, AnOlderServiceIsLeftAloneWhenTheAgentIsNotRegistered) {
  ModelWorld world;
  world.up(ModelWorld::statusReply(0, 3));
  Bring bring(world);
  bring.go();
  EXPECT_EQ(bring.completions, 1);
  EXPECT_FALSE(bring.everStarting);
  EXPECT_EQ(world.agent.restarts, 0);
}

TEST(ServiceSupervisorTest, WhatCountsAsOlder) {
  const struct {
    const char* why;
    std::optional<std::int64_t> own;
    std::optional<std::int64_t> service;
    bool older;
  } kCases[] = {
      {"an older build", 7, 6, true},
      {"the same build", 7, 7, false},
      {"a newer build", 7, 8, false},
      {"no build against an app with one", 1, std::nullopt, true},
      {"no build against an app of build 0", 0, std::nullopt, false},
      {"an app without a build counts nothing older", std::nullopt, std::nullopt, false},
      {"an app without a build and an old service", std::nullopt, 1, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    ModelWorld world({.ownBuild = c.own});
    world.up(ModelWorld::statusReply(0, c.service));
    auto& model = world.model();
    EXPECT_FALSE(world.supervisor().isOlder(model.status()));  // not running yet
    EXPECT_FALSE(model.serviceIsOlder());
    model.refresh();
    EXPECT_EQ(world.supervisor().isOlder(model.status()), c.older);
    EXPECT_EQ(model.serviceIsOlder(), c.older);
  }
}

TEST(ServiceSupervisorTest, AnOlderRegisteredServiceIsRestartedUntilItIsCurrent) {
  ModelWorld world;
  world.up();
  world.agent.registered = true;
  // The restarted service is down for three polls, then current.
  bool restarted = false;
  int downPolls = 3;
  world.agent.onRestart = [&] { restarted = true; };
  world.service->handlers["status"] = [&](const json&) -> json {
    if (!restarted) {
      return ModelWorld::statusReply(0, 3);
    }
    if (downPolls-- > 0) {
      return {{"ok", false}};
    }
    return ModelWorld::statusReply(0, 7);
  };
  Bring bring(world);
  bring.go();
  EXPECT_TRUE(bring.model.starting());
  EXPECT_EQ(bring.completions, 0);
  EXPECT_EQ(world.agent.restarts, 0);  // the restart runs on the scheduler
  const auto took = world.scheduler.settle();
  EXPECT_EQ(took, 4 * 250ms);
  EXPECT_EQ(world.agent.restarts, 1);
  EXPECT_EQ(world.agent.withdrawals, 0);
  EXPECT_EQ(bring.completions, 1);
  EXPECT_FALSE(bring.model.starting());
  EXPECT_FALSE(bring.model.lastError().has_value());
  EXPECT_TRUE(world.processes.runs.empty());
}

TEST(ServiceSupervisorTest, AServiceThatStaysOlderIsRegisteredAgainThenGivenUpOn) {
  ModelWorld world;
  world.up(ModelWorld::statusReply(0, 3));
  world.agent.registered = true;
  Bring bring(world);
  bring.go();
  // 40 polls after the first restart, one registration again and a second
  // restart, then 40 more polls.
  world.scheduler.settle();
  EXPECT_EQ(world.agent.restarts, 2);
  EXPECT_EQ(world.agent.withdrawals, 1);
  EXPECT_EQ(world.agent.enrolls, 1);
  EXPECT_EQ(bring.completions, 1);
  EXPECT_FALSE(bring.model.starting());
  EXPECT_EQ(bring.model.lastError(),
            QString("The background service is still an older build. Restart this computer to finish the update."));
  // The bring-up's refresh, 80 polls and the refresh of the registration.
  EXPECT_EQ(world.service->sent("status").size(), 82u);
  EXPECT_TRUE(world.processes.starts.empty());
}

TEST(ServiceSupervisorTest, AFailedInitStopsTheBringUpWithItsSentence) {
  const struct {
    const char* why;
    std::optional<std::string> refusal;
    std::string err;
    QString lastError;
  } kCases[] = {
      {"a message", std::nullopt, "vellacort-service: the home is not writable\n",
       "vellacort-service: the home is not writable"},
      {"nothing printed", std::nullopt, "", ""},
      {"white space only", std::nullopt, " \n\t\n", ""},
      {"bytes that are not UTF-8", std::nullopt, "bad \xff\xfe bytes\n", "the service could not make its home"},
      {"the program cannot run", "could not run vellacort-service: No such file or directory", "",
       "could not run vellacort-service: No such file or directory"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    ModelWorld world;
    world.processes.finished = {1, false, {}, c.err};
    world.processes.runRefusal = c.refusal;
    Bring bring(world);
    bring.go();
    EXPECT_EQ(bring.completions, 1);
    EXPECT_TRUE(bring.everStarting);
    EXPECT_FALSE(bring.model.starting());
    EXPECT_EQ(bring.model.lastError(), c.lastError);
    EXPECT_EQ(argumentsOf(world.processes.runs), (std::vector<std::vector<std::string>>{{"init", "--quiet"}}));
    EXPECT_EQ(world.agent.enrolls, 0);
    EXPECT_TRUE(world.processes.starts.empty());
    EXPECT_EQ(world.scheduler.waiting(), 0u);
  }
}

TEST(ServiceSupervisorTest, InitThatOutlivesItsWaitIsBoundedAndFails) {
  ModelWorld world;
  world.processes.finished = {-1, true, {}, ""};
  Bring bring(world);
  bring.go();
  ASSERT_EQ(world.processes.runs.size(), 1u);
  EXPECT_EQ(world.processes.runs[0].timeout, ServiceSupervisor::kInitWait);
  EXPECT_EQ(bring.completions, 1);
  EXPECT_EQ(world.agent.enrolls, 0);
}

TEST(ServiceSupervisorTest, ARegisteredAgentComingUpEndsTheFirstPhase) {
  ModelWorld world;
  int downPolls = 5;
  world.agent.onEnroll = [&] { world.service->reachable = true; };
  world.service->handlers["status"] = [&](const json&) -> json {
    if (downPolls-- > 0) {
      return {{"ok", false}};
    }
    return ModelWorld::statusReply(0, 7);
  };
  Bring bring(world);
  bring.go();
  EXPECT_TRUE(bring.model.starting());
  EXPECT_EQ(world.agent.enrolls, 1);
  EXPECT_FALSE(bring.model.lastError().has_value());
  const auto took = world.scheduler.settle();
  EXPECT_EQ(bring.completions, 1);
  EXPECT_FALSE(bring.model.starting());
  EXPECT_TRUE(bring.model.status().running);
  // The install's refresh and four polls found it down; each failed poll
  // waits 250 ms before the next.
  EXPECT_EQ(took, 1000ms);
  EXPECT_TRUE(world.processes.starts.empty());
}

TEST(ServiceSupervisorTest, ARefusedRegistrationRunsTheServiceForThisSessionAtOnce) {
  ModelWorld world;
  world.agent.refusal = "no user manager is running";
  Bring bring(world);
  bring.go();
  EXPECT_EQ(bring.model.lastError(),
            QString("systemd would not install the background service: no user manager is running. It needs a running "
                    "systemd user manager (systemctl --user) — README.md has the steps. Running it for this session "
                    "instead."));
  EXPECT_EQ(argumentsOf(world.processes.starts), (std::vector<std::vector<std::string>>{{"serve", "--quiet"}}));
  // The child ends with the app, however the app ends.
  EXPECT_TRUE(world.processes.starts.front().endsWithCaller);
  // The child never answers: phase 1, then phase 3 (the agent is not
  // registered), and no second child.
  const auto took = world.scheduler.settle();
  EXPECT_EQ(took, 40 * 250ms);
  EXPECT_EQ(world.processes.starts.size(), 1u);
  EXPECT_EQ(bring.completions, 1);
  EXPECT_FALSE(bring.model.starting());
  EXPECT_FALSE(bring.model.status().running);
  EXPECT_EQ(world.agent.withdrawals, 0);
}

TEST(ServiceSupervisorTest, ARegisteredAgentThatNeverAnswersIsRegisteredAgainThenReplacedByAChild) {
  ModelWorld world;
  world.agent.registered = true;
  Bring bring(world);
  bring.go();
  EXPECT_EQ(world.agent.enrolls, 0);
  const int dialsBefore = world.service->dials();
  world.scheduler.advance(20 * 250ms - 1ms);
  EXPECT_EQ(world.service->dials() - dialsBefore, 20);
  EXPECT_EQ(world.agent.withdrawals, 0);
  world.scheduler.advance(1ms);
  EXPECT_EQ(world.agent.withdrawals, 1);
  EXPECT_EQ(world.agent.enrolls, 1);
  EXPECT_TRUE(world.processes.starts.empty());
  world.scheduler.advance(20 * 250ms);
  EXPECT_EQ(world.processes.starts.size(), 1u);
  EXPECT_TRUE(bring.model.starting());
  world.scheduler.advance(20 * 250ms);
  EXPECT_EQ(bring.completions, 1);
  EXPECT_FALSE(bring.model.starting());
  EXPECT_FALSE(bring.model.status().running);
  // 60 polls, and the refresh that ends the registration again.
  EXPECT_EQ(world.service->dials() - dialsBefore, 61);
  EXPECT_EQ(world.scheduler.waiting(), 0u);
}

// A service child that has ended (killed, or its port was taken) is
// replaced by the next bring-up ("Try again", "Start it"); one that still
// runs is kept, so two never run at once.
TEST(ServiceSupervisorTest, AChildThatEndedIsReplacedAndOneThatRunsIsKept) {
  const struct {
    const char* why;
    bool ownHome;
    bool ended;
    std::size_t starts;
  } kCases[] = {
      {"no user manager, the child ended", false, true, 2},
      {"no user manager, the child runs", false, false, 1},
      {"a home of its own, the child ended", true, true, 2},
      {"a home of its own, the child runs", true, false, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    ModelWorld world({.ownHome = c.ownHome});
    world.agent.refusal = "no user manager is running";
    Bring first(world);
    first.go();
    world.scheduler.settle();
    ASSERT_EQ(world.processes.starts.size(), 1u);
    *world.processes.childEnded = c.ended;
    // The next child ends apart from the first.
    world.processes.childEnded = std::make_shared<bool>(false);
    Bring second(world);
    second.go();
    world.scheduler.settle();
    EXPECT_EQ(argumentsOf(world.processes.starts),
              std::vector<std::vector<std::string>>(c.starts, {"serve", "--quiet"}));
    ASSERT_NE(second.supervisor.child(), nullptr);
    EXPECT_TRUE(second.supervisor.child()->running());
    EXPECT_EQ(*world.processes.interrupts, 0);
    EXPECT_EQ(second.completions, 1);
    EXPECT_FALSE(second.model.status().running);
  }
}

TEST(ServiceSupervisorTest, AChildThatCannotStartSaysWhy) {
  ModelWorld world;
  world.agent.refusal = "no user manager is running";
  world.processes.startRefusal = "could not run vellacort-service: Permission denied";
  auto& supervisor = world.supervisor();
  supervisor.install();
  EXPECT_EQ(world.model().lastError(), QString("could not start the service: Permission denied"));
  EXPECT_EQ(supervisor.child(), nullptr);
  // Nothing was kept, so a later attempt tries again.
  world.processes.startRefusal.reset();
  supervisor.runForThisSession();
  EXPECT_NE(supervisor.child(), nullptr);
}

TEST(ServiceSupervisorTest, UnderItsOwnHomeTheAppRunsItsChildAndNeverTheLoginAgent) {
  ModelWorld world({.ownHome = true});
  world.agent.registered = true;  // an agent for the default home
  world.processes.onStart = [&] { world.up(ModelWorld::statusReply(0, 7)); };
  Bring bring(world);
  bring.go();
  EXPECT_EQ(argumentsOf(world.processes.runs), (std::vector<std::vector<std::string>>{{"init", "--quiet"}}));
  EXPECT_EQ(argumentsOf(world.processes.starts), (std::vector<std::vector<std::string>>{{"serve", "--quiet"}}));
  world.scheduler.settle();
  EXPECT_EQ(bring.completions, 1);
  EXPECT_TRUE(bring.model.status().running);
  EXPECT_FALSE(bring.model.status().installed);
  EXPECT_FALSE(bring.model.lastError().has_value());
  EXPECT_EQ(world.agent.enrolls + world.agent.withdrawals + world.agent.restarts + world.agent.asked, 0);
  // An older service is not restarted either: no agent serves this home.
  world.up(ModelWorld::statusReply(0, 1));
  Bring again(world);
  again.go();
  EXPECT_EQ(again.completions, 1);
  bring.supervisor.install();
  bring.supervisor.reinstall();
  EXPECT_EQ(world.agent.enrolls + world.agent.withdrawals + world.agent.restarts + world.agent.asked, 0);
  EXPECT_EQ(world.processes.starts.size(), 1u);
}

TEST(ServiceSupervisorTest, RegisteringAgainSaysWhenItFailsAndClearsTheErrorWhenItWorks) {
  ModelWorld world;
  auto& model = world.model();
  auto& supervisor = world.supervisor();
  world.agent.refusal = "the unit could not be written";
  supervisor.reinstall();
  EXPECT_EQ(world.agent.withdrawals, 1);
  EXPECT_EQ(model.lastError(),
            QString("systemd would not install the background service again: the unit could not be written"));
  world.agent.refusal.reset();
  supervisor.reinstall();
  EXPECT_FALSE(model.lastError().has_value());
  supervisor.install();
  EXPECT_FALSE(model.lastError().has_value());
  EXPECT_EQ(world.service->dials(), 3);  // each ends with a refresh
}

}  // namespace
}  // namespace vellacort::app
