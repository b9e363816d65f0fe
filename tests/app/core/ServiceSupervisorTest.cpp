// The supervisor over scripted processes, a fake login agent and a scripted
// service, read and shown through a model: init, registering the login
// agent, the fallback child, the restart of an older build, a bring-up that
// gets no answer, and the restart of a service that does not answer.
#include "app/core/ServiceSupervisor.hpp"

#include <gtest/gtest.h>

#include <csignal>

#include "app/core/ChildEnding.hpp"
#include "service/base/Home.hpp"
#include "support/HeldCourier.hpp"
#include "support/ModelWorld.hpp"
#include "support/TempDir.hpp"

namespace vellacort::app {
namespace {

using nlohmann::json;
using testing::HeldCourier;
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

// It does not repeat the headline above it ("The service is not answering").
const QString kChildStuck =
    "Its process is there but has said nothing for 20 seconds. Restart it to end it and start it afresh.";
const QString kStrayStuck =
    "Another service of this home is not answering. Restart it to end that one and start a new one.";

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
      // The service's own name before its line never reaches the screen.
      {"a message", std::nullopt, "vellacort-service: the home is not writable\n",
       "The service could not start: the home is not writable."},
      {"its last line", std::nullopt,
       "vellacort-service: reading config.json\nvellacort-service: config.json is not valid JSON\n",
       "The service could not start: config.json is not valid JSON."},
      {"nothing printed", std::nullopt, "", "the service could not make its home"},
      {"white space only", std::nullopt, " \n\t\n", "the service could not make its home"},
      {"bytes that are not UTF-8", std::nullopt, "bad \xff\xfe bytes\n", "the service could not make its home"},
      {"the program cannot run", "could not run vellacort-service: No such file or directory", "",
       "could not run vellacort-service: No such file or directory"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // A home that is there, which init failed to make ready.
    testing::TempDir home;
    ModelWorld world({.home = home.path()});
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

// A first start where the home cannot be made at all (a read-only home
// folder): the home is named with init's own word, and the way to put it
// elsewhere, never that it is gone or that phones must pair again.
TEST(ServiceSupervisorTest, AHomeThatCannotBeMadeIsNamedWithTheWayToPutItElsewhere) {
  ModelWorld world({.modelSeesHome = true});
  world.processes.finished = {
      1, false, {}, "vellacort-service: could not make /home/ada/.local \u2014 Read-only file system\n"};
  world.model().start();
  Bring bring(world);
  bring.go();
  world.scheduler.advance(3 * AppModel::kTickInterval);
  EXPECT_EQ(bring.completions, 1);
  EXPECT_EQ(bring.model.lastError(),
            "The service could not make its folder /home/ada/.local/share/Vellacort (could not make /home/ada/.local "
            "\u2014 Read-only file system). Set VELLACORT_HOME, or XDG_DATA_HOME, to a folder this account can write, "
            "then start the app again.");
  EXPECT_EQ(bring.model.detail(), bring.model.lastError());
  EXPECT_FALSE(bring.model.homeGone());
  EXPECT_FALSE(bring.model.detail().contains("pair again"));
  // The button under it says what it does: the app tries again, once the
  // person has made the folder writable, and needs no start of its own.
  EXPECT_EQ("Try again", bring.model.startOffer());
  const std::size_t inits = world.processes.runs.size();
  world.processes.finished = {0, false, {}, ""};
  bring.model.takeStartOffer();
  world.scheduler.advance(AppModel::kTickInterval);
  EXPECT_EQ(inits + 1, world.processes.runs.size());
  EXPECT_EQ("Start it", bring.model.startOffer());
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

// A child that takes the call and never answers holds every poll's look:
// the bring-up gives up at its deadline, says the service is not answering
// and offers a restart; a look that lands after that changes nothing, and
// the service answering at last clears the offer and its sentence.
TEST(ServiceSupervisorTest, ABringUpWhoseLooksAreHeldGivesUpAtItsDeadline) {
  ModelWorld world({.ownHome = true});
  auto hold = std::make_shared<HeldCourier::Hold>();
  hold->service.reachable = false;
  world.carryWith(std::make_unique<HeldCourier>(hold));
  Bring bring(world);
  bring.go();
  ASSERT_EQ(world.processes.starts.size(), 1u);
  hold->holding = true;
  world.scheduler.advance(ServiceSupervisor::kBringUpWait - 1ms);
  EXPECT_EQ(bring.completions, 0);
  EXPECT_TRUE(bring.model.starting());
  EXPECT_FALSE(bring.model.serviceStuck());
  EXPECT_EQ(hold->held.size(), 1u);  // the first poll's look, still held
  world.scheduler.advance(1ms);
  EXPECT_EQ(bring.completions, 1);
  EXPECT_FALSE(bring.model.starting());
  EXPECT_TRUE(bring.model.serviceStuck());
  EXPECT_EQ(bring.model.lastError(), kChildStuck);
  EXPECT_EQ(bring.model.detail(), kChildStuck);
  ASSERT_NE(bring.supervisor.child(), nullptr);
  EXPECT_TRUE(bring.supervisor.child()->running());
  EXPECT_EQ(*world.processes.interrupts + *world.processes.kills, 0);

  // The held look lands, down: the bring-up is over and stays so.
  hold->holding = false;
  hold->land();
  EXPECT_EQ(world.scheduler.settle(), 0ms);
  EXPECT_EQ(bring.completions, 1);
  EXPECT_FALSE(bring.model.starting());
  EXPECT_TRUE(bring.model.serviceStuck());
  EXPECT_EQ(bring.model.lastError(), kChildStuck);
  EXPECT_EQ(world.processes.starts.size(), 1u);
  EXPECT_TRUE(world.processes.listens.empty());  // its own child runs: no stray is looked for

  // It answers after all.
  hold->service.reachable = true;
  hold->service.replies["status"] = ModelWorld::statusReply(0, 7);
  bring.model.refresh();
  EXPECT_TRUE(bring.model.status().running);
  EXPECT_FALSE(bring.model.serviceStuck());
  EXPECT_FALSE(bring.model.lastError().has_value());
  EXPECT_EQ(bring.completions, 1);
}

// A shorter bound, as a test asks for through the environment, is the one a
// bring-up gives up at, and the one its sentence names.
TEST(ServiceSupervisorTest, ABringUpGivesUpAtTheShorterBoundItWasGiven) {
  ModelWorld world({.ownHome = true, .bringUpWait = 6s});
  auto hold = std::make_shared<HeldCourier::Hold>();
  hold->service.reachable = false;
  world.carryWith(std::make_unique<HeldCourier>(hold));
  Bring bring(world);
  bring.go();
  hold->holding = true;
  world.scheduler.advance(6s - 1ms);
  EXPECT_EQ(bring.completions, 0);
  EXPECT_FALSE(bring.model.serviceStuck());
  world.scheduler.advance(1ms);
  EXPECT_EQ(bring.completions, 1);
  EXPECT_TRUE(bring.model.serviceStuck());
  EXPECT_EQ(bring.model.lastError(),
            QString("Its process is there but has said nothing for 6 seconds. Restart it to end it and start it "
                    "afresh."));
  hold->holding = false;
  hold->land();
}

// The environment only shortens the bound, to no less than a busy
// computer's start of a service; anything else leaves the bound as it is.
TEST(ServiceSupervisorTest, TheEnvironmentOnlyShortensTheBringUpsBound) {
  const struct {
    const char* value;
    std::chrono::milliseconds bound;
  } cases[] = {
      {nullptr, ServiceSupervisor::kBringUpWait},
      {"6000", 6000ms},
      {"3000", ServiceSupervisor::kShortestBringUpWait},
      {"20000", ServiceSupervisor::kBringUpWait},
      {"2999", ServiceSupervisor::kBringUpWait},
      {"20001", ServiceSupervisor::kBringUpWait},
      {"0", ServiceSupervisor::kBringUpWait},
      {"-6000", ServiceSupervisor::kBringUpWait},
      {"", ServiceSupervisor::kBringUpWait},
      {"6000ms", ServiceSupervisor::kBringUpWait},
      {" 6000", ServiceSupervisor::kBringUpWait},
      {"99999999999999999999999", ServiceSupervisor::kBringUpWait},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    EXPECT_EQ(ServiceSupervisor::bringUpWaitFrom(c.value), c.bound);
  }
}

// A bring-up is over once the service answers any look, its own or the
// model's refresh between two of its polls: a service that answered and
// then fell silent is not said by that bring-up to have said nothing since
// it started, nor offered a restart, nor ended.
TEST(ServiceSupervisorTest, AnAnswerBetweenTwoPollsEndsTheBringUp) {
  ModelWorld world({.ownHome = true});
  auto hold = std::make_shared<HeldCourier::Hold>();
  hold->service.reachable = false;
  world.carryWith(std::make_unique<HeldCourier>(hold));
  Bring bring(world);
  bring.go();
  ASSERT_EQ(world.processes.starts.size(), 1u);
  world.scheduler.advance(ServiceSupervisor::kPollInterval * 3 + 1ms);
  EXPECT_EQ(bring.completions, 0);

  hold->service.reachable = true;
  hold->service.replies["status"] = ModelWorld::statusReply(0, 7);
  bring.model.refresh();
  EXPECT_TRUE(bring.model.status().running);
  EXPECT_EQ(bring.completions, 1);
  EXPECT_FALSE(bring.model.starting());

  hold->service.reachable = false;
  world.scheduler.advance(ServiceSupervisor::kBringUpWait * 2);
  EXPECT_EQ(bring.completions, 1);
  EXPECT_FALSE(bring.model.serviceStuck());
  EXPECT_FALSE(bring.model.lastError().has_value());
  EXPECT_EQ(*world.processes.interrupts + *world.processes.kills, 0);
  EXPECT_EQ(world.processes.starts.size(), 1u);
}

// Polls that fail at once run out before the deadline; a child that still
// runs is then said to be not answering just the same. "Restart it"
// interrupts it (continued, as the real child is), kills it after the grace
// when it does not end, and starts a new one, which answers.
TEST(ServiceSupervisorTest, ARestartEndsTheChildThatDoesNotAnswerAndStartsOneThatDoes) {
  const struct {
    const char* why;
    bool deaf;
    int kills;
  } kCases[] = {
      {"a child that takes the interrupt", false, 0},
      {"a child deaf to it, as a hung one is", true, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    ModelWorld world({.ownHome = true});
    Bring bring(world);
    bring.go();
    EXPECT_EQ(world.scheduler.settle(), 40 * 250ms);
    EXPECT_EQ(bring.completions, 1);
    EXPECT_FALSE(bring.model.starting());
    EXPECT_TRUE(bring.model.serviceStuck());
    EXPECT_EQ(bring.model.lastError(), kChildStuck);
    ASSERT_EQ(world.processes.starts.size(), 1u);
    // The stuck child keeps what it was told; the next one ends apart and
    // answers once it starts.
    const auto stuck = world.processes.told;
    stuck->deaf = c.deaf;
    world.processes.told = std::make_shared<testing::ScriptedProcesses::Told>();
    world.processes.childEnded = std::make_shared<bool>(false);
    world.processes.onStart = [&] { world.up(ModelWorld::statusReply(0, 7)); };

    int restarted = 0;
    bring.supervisor.restart([&] { ++restarted; });
    EXPECT_FALSE(bring.model.serviceStuck());
    EXPECT_EQ(*world.processes.interrupts, 1);
    if (c.deaf) {
      EXPECT_FALSE(bring.model.lastError().has_value());
      EXPECT_TRUE(bring.model.starting());
      EXPECT_EQ(bring.supervisor.child(), nullptr);
      // "Start it" pressed while the old one ends starts nothing of its
      // own: it finishes with the restart.
      bring.supervisor.bringUp([&] { ++restarted; });
      world.scheduler.advance(ServiceSupervisor::kEndGrace - 1ms);
      EXPECT_EQ(*world.processes.kills, 0);
      EXPECT_EQ(world.processes.starts.size(), 1u);  // never two at once
      world.scheduler.advance(1ms);
      EXPECT_EQ(*world.processes.kills, 1);
    }
    world.scheduler.settle();
    EXPECT_EQ(*world.processes.kills, c.kills);
    EXPECT_EQ(stuck->ending.signal, c.deaf ? SIGKILL : SIGINT);
    EXPECT_EQ(world.processes.starts.size(), 2u);
    EXPECT_EQ(restarted, c.deaf ? 2 : 1);
    EXPECT_EQ(bring.completions, 1);
    EXPECT_FALSE(bring.model.starting());
    EXPECT_FALSE(bring.model.serviceStuck());
    EXPECT_FALSE(bring.model.lastError().has_value());
    EXPECT_TRUE(bring.model.status().running);
    ASSERT_NE(bring.supervisor.child(), nullptr);
    EXPECT_TRUE(bring.supervisor.child()->running());
    EXPECT_EQ(*world.processes.interrupts, 1);
    EXPECT_TRUE(world.processes.listens.empty());
  }
}

// A child that has let go (stopped, its socket closed, held only by a
// thread in a drive that hangs, which no signal ends) is waited on neither
// by Quit nor by a restart, and never killed for nothing; the restart's
// new child starts at once, and the old one is reaped once it does end.
TEST(ServiceSupervisorTest, AChildThatLetGoHoldsNeitherQuitNorARestartAndIsReapedOnceItEnds) {
  {
    ModelWorld world({.ownHome = true});
    Bring bring(world);
    bring.go();
    world.scheduler.settle();
    ASSERT_NE(bring.supervisor.child(), nullptr);
    world.processes.told->lingers = true;
    bring.supervisor.endChild();
    EXPECT_EQ(*world.processes.interrupts, 1);
    EXPECT_EQ(*world.processes.kills, 0);
  }
  ModelWorld world({.ownHome = true});
  Bring bring(world);
  bring.go();
  world.scheduler.settle();
  ASSERT_EQ(world.processes.starts.size(), 1u);
  const auto held = world.processes.told;
  held->lingers = true;
  world.processes.told = std::make_shared<testing::ScriptedProcesses::Told>();
  world.processes.childEnded = std::make_shared<bool>(false);
  world.processes.onStart = [&] { world.up(ModelWorld::statusReply(0, 7)); };
  int restarted = 0;
  bring.supervisor.restart([&] { ++restarted; });
  EXPECT_EQ(world.processes.starts.size(), 2u);  // at once, not after the grace
  world.scheduler.settle();
  EXPECT_EQ(restarted, 1);
  EXPECT_EQ(*world.processes.kills, 0);
  EXPECT_TRUE(bring.model.status().running);
  bring.supervisor.checkChild();
  EXPECT_FALSE(held->reaped);
  held->ended = true;
  bring.supervisor.checkChild();
  EXPECT_TRUE(held->reaped);
}

// A child that ended is reaped, and its ending shown, once: the sentence
// and one row in the log, however often the model asks after.
TEST(ServiceSupervisorTest, CheckChildShowsAnEndingOnce) {
  ModelWorld world({.ownHome = true});
  auto& model = world.model();
  auto& supervisor = world.supervisor();
  supervisor.runForThisSession();
  EXPECT_FALSE(supervisor.checkChild().has_value());
  const platform::Ending ending{.status = 3, .signal = {}, .errors = "vellacort-service: the home is gone\n"};
  world.processes.told->ending = ending;
  world.processes.told->ended = true;
  const auto rows = model.journal().size();
  EXPECT_EQ(supervisor.checkChild(), ending);
  EXPECT_EQ(supervisor.child(), nullptr);
  EXPECT_EQ(model.lastError(), QString::fromStdString(ChildEnding::sentence(ending)));
  EXPECT_EQ(model.journal().size(), rows + 1);
  EXPECT_FALSE(supervisor.checkChild().has_value());
  model.start();  // its ticks ask again
  world.scheduler.advance(3 * AppModel::kTickInterval);
  EXPECT_FALSE(supervisor.checkChild().has_value());
  EXPECT_EQ(model.journal().size(), rows + 1);
  EXPECT_EQ(*world.processes.interrupts + *world.processes.kills, 0);
}

// With no child of its own (it could not start one), a bring-up that gets
// no answer asks what listens on the home's socket. A service of this home
// found there is said to be not answering, and a restart ends that one,
// through what the look gave, killed after its grace; when nothing is
// found, nothing is said to be stuck and nothing is ended.
TEST(ServiceSupervisorTest, AStrayIsEndedOnlyThroughWhatTheListenerLookGave) {
  const std::pair<std::string, std::string> look{
      (std::filesystem::path("/home/ada/.local/share/Vellacort") / service::Home::kSocketFile).string(),
      ModelWorld::kServiceProgram};
  for (const bool found : {true, false}) {
    SCOPED_TRACE(found ? "a stray listens" : "nothing listens");
    ModelWorld world;
    world.agent.refusal = "no user manager is running";
    world.processes.startRefusal = "could not run vellacort-service: Permission denied";
    auto strayTold = std::make_shared<testing::ScriptedProcesses::Told>(
        testing::ScriptedProcesses::Told{.ended = false, .ending = {}, .deaf = true});
    if (found) {
      world.processes.holding = platform::Processes::Holder{.pid = 77, .name = "vellacort-servi"};
      world.processes.stray = world.processes.scriptedChild(strayTold);
    }
    Bring bring(world);
    bring.go();
    world.scheduler.settle();
    EXPECT_EQ(bring.completions, 1);
    // A stray is found before anything starts beside it; without one, the
    // look is made again when the bring-up gets no answer.
    EXPECT_EQ(world.processes.listens, (std::vector<std::pair<std::string, std::string>>(found ? 1 : 0, look)));
    EXPECT_EQ(world.processes.starts.empty(), found);
    EXPECT_EQ(bring.model.serviceStuck(), found);
    EXPECT_EQ(bring.model.lastError(), found ? kStrayStuck : QString("could not start the service: Permission denied"));
    EXPECT_EQ(*world.processes.interrupts + *world.processes.kills, 0);

    // The look at restart finds it again (or nothing); then a child of the
    // app's own starts and answers.
    if (found) {
      world.processes.stray = world.processes.scriptedChild(strayTold);
    }
    world.processes.startRefusal.reset();
    world.processes.onStart = [&] { world.up(ModelWorld::statusReply(0, 7)); };
    const auto tried = world.processes.starts.size();  // the refused starts
    int restarted = 0;
    bring.supervisor.restart([&] { ++restarted; });
    EXPECT_EQ(world.processes.listens.size(), found ? 2u : 0u);
    if (found) {
      EXPECT_EQ(world.processes.listens.back(), look);
    }
    world.processes.holding.reset();  // the stray, once ended, holds nothing
    EXPECT_EQ(*world.processes.interrupts, found ? 1 : 0);
    // A stray is ended before a child starts.
    EXPECT_EQ(world.processes.starts.size(), tried + (found ? 0 : 1));
    world.scheduler.settle();
    EXPECT_EQ(world.processes.starts.size(), tried + 1);
    EXPECT_EQ(*world.processes.kills, found ? 1 : 0);
    EXPECT_EQ(strayTold->ending.signal, found ? std::optional<int>(SIGKILL) : std::nullopt);
    EXPECT_EQ(restarted, 1);
    EXPECT_TRUE(bring.model.status().running);
    EXPECT_FALSE(bring.model.serviceStuck());
    // Still no user manager: the new one runs for this session.
    EXPECT_EQ(bring.model.lastError(),
              QString("systemd would not install the background service: no user manager is running. It needs a "
                      "running systemd user manager (systemctl --user) — README.md has the steps. Running it for "
                      "this session instead."));
    ASSERT_NE(bring.supervisor.child(), nullptr);
    EXPECT_TRUE(bring.supervisor.child()->running());
  }
}

// A service of this home that this app did not start, stopped (it holds
// its socket and never answers), in each state it can be in when "Restart
// it" is pressed: the press ends that one and starts a service of the
// app's own, which answers. A new service cannot listen while the old one
// holds the socket, so one started before the old one ended ends at once,
// as the real one does.
TEST(ServiceSupervisorTest, RestartReplacesAStrayOfThisHomeInEachState) {
  const struct {
    const char* why;
    bool foundAtPress;  // the look at the press finds it on the socket
    bool deaf;          // only a kill ends it
    int kills;
  } kCases[] = {
      {"on its socket, taking the interrupt", true, false, 0},
      {"on its socket, ending only when killed", true, true, 1},
      {"no look reaches it at the press (its queue full, its socket file gone)", false, false, 0},
      {"no look reaches it, and it ends only when killed", false, true, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    ModelWorld world({.ownHome = true});
    auto strayTold = std::make_shared<testing::ScriptedProcesses::Told>(
        testing::ScriptedProcesses::Told{.ended = false, .ending = {}, .deaf = c.deaf});
    world.processes.holding = platform::Processes::Holder{.pid = 77, .name = "vellacort-servi"};
    world.processes.holdingTold = strayTold;  // the socket is free once it ended
    world.processes.stray = world.processes.scriptedChild(strayTold);
    const auto strayEnded = [&] { return strayTold->ending.signal.has_value(); };
    Bring bring(world);
    bring.go();
    ASSERT_TRUE(bring.model.serviceStuck());
    ASSERT_EQ(bring.model.lastError(), kStrayStuck);
    ASSERT_TRUE(world.processes.starts.empty());

    if (c.foundAtPress) {
      world.processes.stray = world.processes.scriptedChild(strayTold);
    } else {
      world.processes.holding.reset();
    }
    world.processes.onStart = [&] {
      if (strayEnded()) {
        world.up(ModelWorld::statusReply(1, 7));
        return;
      }
      world.processes.told->ended = true;
      world.processes.told->ending = platform::Ending{
          .status = 1, .signal = {}, .errors = "vellacort-service: another service is already listening\n"};
    };
    int restarted = 0;
    bring.supervisor.restart([&] { ++restarted; });
    world.scheduler.settle();
    EXPECT_TRUE(strayEnded()) << "the stray was not ended";
    EXPECT_EQ(*world.processes.kills, c.kills);
    EXPECT_EQ(restarted, 1);
    EXPECT_TRUE(bring.model.status().running) << "no service answers after the restart";
    EXPECT_FALSE(bring.model.serviceStuck());
    EXPECT_FALSE(bring.model.lastError().has_value());
    ASSERT_NE(bring.supervisor.child(), nullptr);
    EXPECT_TRUE(bring.supervisor.child()->running());
  }
}

}  // namespace
}  // namespace vellacort::app

namespace vellacort::app {
namespace {

// Another program accepting on the home's socket (not the service, which the
// listener look would have given) keeps any service from listening there: a
// bring-up names it at once, with its pid and its name cleaned to be shown,
// and says what to do; it starts nothing, runs no init, and never signals
// the program.
TEST(ServiceSupervisorTest, AnotherProgramOnTheSocketIsNamedAtOnceAndLeftAlone) {
  const std::string socket =
      (std::filesystem::path("/home/ada/.local/share/Vellacort") / service::Home::kSocketFile).string();
  const QString after = QString(", is listening on this service's socket ") + QString::fromStdString(socket) +
                        ", so the service cannot start. End that program or remove the file, then press Start it.";
  const struct {
    const char* why;
    std::string name;
    QString who;
  } kCases[] = {
      {"a name", "sleep", "Another program, sleep (process 4242)"},
      {"no name could be read", "", "Another program (process 4242)"},
      {"controls in its name", "a\x1b[31mb\n", "Another program, a [31mb (process 4242)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    for (const bool ownHome : {false, true}) {
      SCOPED_TRACE(ownHome ? "its own home" : "the standard home");
      ModelWorld world({.ownHome = ownHome});
      world.processes.holding = platform::Processes::Holder{.pid = 4242, .name = c.name};
      Bring bring(world);
      bring.go();
      EXPECT_EQ(bring.completions, 1);
      EXPECT_EQ(bring.model.lastError(), c.who + after);
      EXPECT_FALSE(bring.model.starting());
      EXPECT_FALSE(bring.model.serviceStuck());
      EXPECT_TRUE(world.processes.runs.empty());
      EXPECT_TRUE(world.processes.starts.empty());
      EXPECT_EQ(world.agent.enrolls, 0);
      // Whether a service holds it was asked, once.
      EXPECT_EQ(world.processes.listens.size(), 1u);
      EXPECT_EQ(*world.processes.interrupts + *world.processes.kills, 0);
      // A restart asked meanwhile ends nothing either, and says the same.
      bring.supervisor.restart();
      world.scheduler.settle();
      EXPECT_EQ(*world.processes.interrupts + *world.processes.kills, 0);
      EXPECT_TRUE(world.processes.starts.empty());
      EXPECT_EQ(bring.model.lastError(), c.who + after);
    }
  }
}

// A service of this home on the socket (the listener look gives it) that
// does not answer is no other program, and no second one is started beside
// it: the bring-up says at once that it does not answer and offers the
// restart that ends it.
TEST(ServiceSupervisorTest, AServiceOnTheSocketIsNotCalledAnotherProgramNorJoinedByASecond) {
  ModelWorld world;
  world.processes.holding = platform::Processes::Holder{.pid = 77, .name = "vellacort-servi"};
  world.processes.stray = world.processes.scriptedChild(std::make_shared<testing::ScriptedProcesses::Told>());
  Bring bring(world);
  bring.go();
  EXPECT_EQ(bring.completions, 1);
  EXPECT_TRUE(world.processes.runs.empty());
  EXPECT_TRUE(world.processes.starts.empty());
  EXPECT_FALSE(bring.model.starting());
  EXPECT_TRUE(bring.model.serviceStuck());
  EXPECT_EQ(bring.model.lastError(), kStrayStuck);
  EXPECT_EQ(*world.processes.interrupts + *world.processes.kills, 0);
}

}  // namespace
}  // namespace vellacort::app

namespace vellacort::app {
namespace {

// A service of this home holds the home's service lock whatever became of
// its socket: its file removed, its socket in another network namespace,
// or the program run from another copy (so the listener look, which checks
// the program, gives nothing, and its socket's holder looks like another
// program). A bring-up names its process and offers Restart it, starts
// nothing beside it and never advises removing the socket file; the
// restart ends it and a service of the app's own answers.
TEST(ServiceSupervisorTest, AServiceHoldingTheHomesLockIsOfferedARestartWhateverItsSocket) {
  const std::string home = "/home/ada/.local/share/Vellacort";
  const struct {
    const char* why;
    bool onSocket;  // it accepts on the home's socket (as another program would look)
    bool deaf;
  } kCases[] = {
      {"its socket file gone", false, false},
      {"its socket file gone, ending only when killed", false, true},
      {"run from another copy of the program, on the socket", true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    ModelWorld world({.ownHome = true});
    world.processes.locking = platform::Processes::Holder{.pid = 4343, .name = "vellacort-servi"};
    world.processes.lockingTold->deaf = c.deaf;
    if (c.onSocket) {
      world.processes.holding = platform::Processes::Holder{.pid = 4343, .name = "vellacort-servi"};
      world.processes.holdingTold = world.processes.lockingTold;
    }
    Bring bring(world);
    bring.go();
    EXPECT_EQ(bring.completions, 1);
    EXPECT_EQ(world.processes.lockLooks,
              std::vector<std::string>{(std::filesystem::path(home) / service::Home::kServiceLock).string()});
    EXPECT_TRUE(bring.model.serviceStuck());
    EXPECT_EQ(bring.model.lastError(),
              QString("Another service of this home (process 4343, vellacort-servi) is not answering. Restart it to "
                      "end that one and start a new one."));
    EXPECT_TRUE(world.processes.starts.empty());
    EXPECT_EQ(*world.processes.interrupts + *world.processes.kills, 0);

    world.processes.onStart = [&] { world.up(ModelWorld::statusReply(1, 7)); };
    int restarted = 0;
    bring.supervisor.restart([&] { ++restarted; });
    world.scheduler.settle();
    EXPECT_TRUE(world.processes.lockingTold->ending.signal.has_value()) << "the service holding the lock lives";
    EXPECT_EQ(*world.processes.kills, c.deaf ? 1 : 0);
    EXPECT_EQ(restarted, 1);
    EXPECT_EQ(world.processes.starts.size(), 1u);
    EXPECT_TRUE(bring.model.status().running);
    EXPECT_FALSE(bring.model.serviceStuck());
    EXPECT_FALSE(bring.model.lastError().has_value());
  }
}

}  // namespace
}  // namespace vellacort::app
