// The model and its supervisor against the real service program on a home
// of its own: the supervisor brings the service up as its child, sees it running, pairs a phone made of
// the kit with the code it shows, runs the setup trial the phone approves,
// and on quitting interrupts the child, which stops.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "BuildNumber.hpp"
#include "app/core/AppModel.hpp"
#include "kit/Text.hpp"
#include "phone/RequestError.hpp"
#include "support/AppPrinters.hpp"
#include "support/ChildrenOf.hpp"
#include "support/KitPhone.hpp"
#include "support/SentenceOf.hpp"
#include "support/ServiceModel.hpp"
#include "support/TestPaths.hpp"

namespace vellacort::app {
namespace {

TEST(AppModelServiceTest, BringsTheServiceUpPairsAPhoneAndProvesTheRoundTrip) {
  testing::ServiceModel service;
  AppModel& model = service.model();
  testing::FakeLoginAgent& agent = service.agent;

  bool up = false;
  service.supervisor().bringUp([&] { up = true; });
  ASSERT_TRUE(testing::waitFor([&] { return up; }, std::chrono::seconds(30)));
  ASSERT_TRUE(model.status().running) << model.lastError().value_or("").toStdString();
  ASSERT_NE(service.supervisor().child(), nullptr);
  EXPECT_FALSE(model.lastError().has_value());
  EXPECT_FALSE(model.status().installed);
  EXPECT_FALSE(model.serviceIsOlder());
  EXPECT_EQ(model.status().build, kBuildNumber);
  // The listener is on the loopback address, which phones never reach.
  EXPECT_TRUE(model.status().listen.isEmpty());
  // With no cloud folder, the away road says so once the road was refused.
  if (std::getenv("VELLACORT_CLOUD_DIR") == nullptr) {
    EXPECT_TRUE(testing::waitFor(
        [&] {
          model.refresh();
          return model.status().awayRoad() ==
                 "off · no cloud folder is set — set VELLACORT_CLOUD_DIR to a folder your phone also reaches";
        },
        std::chrono::seconds(20)))
        << model.status().awayRoad().toStdString();
  }
  EXPECT_EQ(agent.enrolls + agent.asked, 0);

  model.openPairing();
  ASSERT_EQ(model.pairing().kind, PairingState::Kind::waiting) << model.lastError().value_or("").toStdString();
  EXPECT_TRUE(model.pairing().url.startsWith("vellacort://pair?v=1&"));

  model.start();
  e2e::KitPhone phone("phone-a", "Test phone");
  const auto choices = phone.offer(model.pairing().url.toStdString());
  ASSERT_EQ(choices.size(), 3u);
  ASSERT_TRUE(testing::waitFor([&] { return model.pairing().kind == PairingState::Kind::offered; }));
  EXPECT_EQ(model.pairing().phone, "Test phone");
  phone.confirm(model.pairing().code.toStdString());
  ASSERT_TRUE(testing::waitFor([&] { return model.pairing().kind == PairingState::Kind::done; }));
  ASSERT_EQ(model.status().phones.size(), 1);
  EXPECT_EQ(model.status().phones[0].id, "phone-a");

  model.runTrial();
  ASSERT_EQ(model.trial().kind, Trial::Kind::waiting) << model.trial().text.toStdString();
  const auto request = phone.next();
  ASSERT_TRUE(request.has_value());
  phone.approve(*request);
  ASSERT_TRUE(testing::waitFor([&] { return model.trial().kind == Trial::Kind::passed; }));
  EXPECT_TRUE(model.facts().proved);

  platform::Child* child = service.supervisor().child();
  child->interrupt();
  EXPECT_TRUE(testing::waitFor([&] { return !child->running(); }));
}

// serviceChild is the process id of this process's child that runs the
// service program, or 0.
pid_t serviceChild() {
  const std::filesystem::path program = std::filesystem::canonical(testing::serviceBinary());
  for (const std::string& child : testing::childrenOf(::getpid())) {
    std::error_code gone;
    if (std::filesystem::read_symlink("/proc/" + child + "/exe", gone) == program) {
      return static_cast<pid_t>(std::stol(child));
    }
  }
  return 0;
}

// The service child killed under the app, as a person may: the next refresh
// reads the service as not running, with no road a phone would take to it,
// and the pairing window the app showed goes with it.
TEST(AppModelServiceTest, AKilledServiceReadsAsNotRunningAndItsPairingWindowGoesWithIt) {
  testing::ServiceModel service;
  AppModel& model = service.model();
  bool up = false;
  service.supervisor().bringUp([&] { up = true; });
  ASSERT_TRUE(testing::waitFor([&] { return up; }, std::chrono::seconds(30)));
  ASSERT_TRUE(model.status().running) << model.lastError().value_or("").toStdString();
  EXPECT_NE(model.status().awayRoad(), "");
  model.openPairing();
  ASSERT_EQ(model.pairing().kind, PairingState::Kind::waiting) << model.lastError().value_or("").toStdString();
  model.start();

  const pid_t child = serviceChild();
  ASSERT_NE(child, 0);
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  ASSERT_TRUE(testing::waitFor([&] { return !model.status().running; }, std::chrono::seconds(10)));
  EXPECT_EQ(model.status(), Status::unknown());
  EXPECT_EQ(model.status().awayRoad(), "");
  EXPECT_EQ(model.pairing(), PairingState::idle());
  // Killed and reaped, it is not running, which is more than not answering.
  EXPECT_EQ(model.headline(), "The service is not running");
}

// What went wrong in the service reaches the person in the service's own
// words: a pairing whose record cannot be saved fails for the phone and
// the app alike; a home with its phone opens no window and says why; a home
// removed under the running service reads as one no agent reaches.
TEST(AppModelServiceTest, TheServicesOwnReasonsReachThePerson) {
  testing::ServiceModel service;
  AppModel& model = service.model();
  bool up = false;
  service.supervisor().bringUp([&] { up = true; });
  ASSERT_TRUE(testing::waitFor([&] { return up; }, std::chrono::seconds(30)));
  ASSERT_TRUE(model.status().running) << model.lastError().value_or("").toStdString();
  model.start();

  // A folder where the registry's temporary file goes makes every write of
  // it fail, as a full disk does.
  const std::filesystem::path blocker = service.home() / "devices.json.tmp";
  std::filesystem::create_directories(blocker / "x");
  model.openPairing();
  ASSERT_EQ(model.pairing().kind, PairingState::Kind::waiting) << model.lastError().value_or("").toStdString();
  e2e::KitPhone phone("phone-a", "Test phone");
  ASSERT_EQ(phone.offer(model.pairing().url.toStdString()).size(), 3u);
  ASSERT_TRUE(testing::waitFor([&] { return model.pairing().kind == PairingState::Kind::offered; }));
  // The cause is said, as the system gave it: the temporary file's place
  // is taken, as a full disk's "No space left on device" would be said.
  const std::string kNotSaved =
      std::string("could not save the paired phones \u2014 devices.json could not be written (") +
      std::strerror(EEXIST) + ")";
  EXPECT_EQ(kNotSaved,
            testing::sentenceOf<phone::RequestError>([&] { phone.confirm(model.pairing().code.toStdString()); }));
  EXPECT_FALSE(phone.pairing().has_value());
  ASSERT_TRUE(testing::waitFor([&] { return model.pairing().kind == PairingState::Kind::idle; }));
  EXPECT_EQ(model.pairing(), PairingState::closed(QString::fromStdString(kit::Text::sentence(kNotSaved))));
  EXPECT_TRUE(model.status().phones.isEmpty());

  std::filesystem::remove_all(blocker);
  model.openPairing();
  ASSERT_EQ(model.pairing().kind, PairingState::Kind::waiting) << model.lastError().value_or("").toStdString();
  e2e::KitPhone again("phone-a", "Test phone");
  ASSERT_EQ(again.offer(model.pairing().url.toStdString()).size(), 3u);
  ASSERT_TRUE(testing::waitFor([&] { return model.pairing().kind == PairingState::Kind::offered; }));
  again.confirm(model.pairing().code.toStdString());
  ASSERT_TRUE(testing::waitFor([&] { return model.pairing().kind == PairingState::Kind::done; }));

  constexpr const char* kHasItsPhone =
      "This computer already has its phone. Forget it to pair another, or replace it with a recovery code.";
  model.openPairing();
  ASSERT_TRUE(testing::waitFor([&] { return model.lastError().has_value(); }));
  EXPECT_EQ(model.lastError(), QString(kHasItsPhone));
  EXPECT_EQ(model.pairing(), PairingState::refusedBecause(kHasItsPhone));

  // The service keeps running and keeps the app's connection; agents that
  // come new find nothing, and so does the app within a round.
  const QString identity = model.status().daemonID;
  const auto served = testing::childrenOf(::getpid());
  ASSERT_FALSE(served.empty());
  std::filesystem::remove_all(service.home());
  ASSERT_TRUE(testing::waitFor([&] { return !model.status().running; },
                               AppModel::kTickInterval * 2 + AdminConnector::kConnectWait + std::chrono::seconds(5)));
  EXPECT_EQ(model.headline(), "The service is not answering");
  // It listened on the loopback address alone, which a new folder does
  // not.
  EXPECT_EQ(model.detail(), QString::fromStdString("The service's folder " + service.home().string() +
                                                   " is gone, so no agent can reach the service. A new folder gives "
                                                   "this computer a new identity and no paired phone: every phone "
                                                   "must pair again. Its settings start afresh too: the old "
                                                   "folder's service listened on this computer alone, a new one "
                                                   "listens on the local network as well (\"listen\" in its "
                                                   "config.json)."));
  EXPECT_TRUE(model.homeGone());
  // The child serving what is gone ends at once (reaped, no zombie).
  EXPECT_TRUE(testing::waitFor(
      [&] {
        return std::none_of(served.begin(), served.end(),
                            [](const std::string& pid) { return std::filesystem::exists("/proc/" + pid); });
      },
      std::chrono::seconds(30)));
  // "Start it" makes no new home unasked, and says why again.
  bool given = false;
  service.supervisor().bringUp([&] { given = true; });
  ASSERT_TRUE(testing::waitFor([&] { return given; }, std::chrono::seconds(30)));
  EXPECT_FALSE(std::filesystem::exists(service.home()));
  EXPECT_TRUE(testing::childrenOf(::getpid()).empty());
  EXPECT_TRUE(model.detail().contains("new identity and no paired phone"));
  // Asked for, a new home is made, with a new identity and no phone.
  model.remakeHome();
  ASSERT_TRUE(testing::waitFor([&] { return model.status().running; }, std::chrono::seconds(60)))
      << model.lastError().value_or("").toStdString();
  EXPECT_TRUE(std::filesystem::exists(service.home()));
  EXPECT_FALSE(model.homeGone());
  EXPECT_NE(model.status().daemonID, identity);
  EXPECT_TRUE(model.status().phones.isEmpty());
  EXPECT_EQ(model.headline(), "No phone yet");
}

// A start that fails says the child's own reason: the listener's port
// taken by another program, the service ends at once, and the model shows
// its last line of standard error where it shows why the service is down.
TEST(AppModelServiceTest, AFailedStartShowsTheServicesOwnReason) {
  testing::ServiceModel service;
  AppModel& model = service.model();
  // The service is told to listen on an address no interface of this
  // machine has (one kept for documentation), which no port it could move
  // to helps.
  nlohmann::json config = nlohmann::json::parse(std::ifstream(service.home() / "config.json"));
  config["listen"] = nlohmann::json::array({"192.0.2.1"});
  config["listen_port"] = 0;
  std::ofstream(service.home() / "config.json") << config.dump();

  bool given = false;
  service.supervisor().bringUp([&] { given = true; });
  ASSERT_TRUE(testing::waitFor([&] { return given; }, std::chrono::seconds(60)));
  EXPECT_FALSE(model.status().running);
  EXPECT_FALSE(model.starting());
  const std::string want =
      "The service could not start: could not listen on 192.0.2.1:0 (Cannot assign requested "
      "address).";
  EXPECT_EQ(model.lastError(), QString::fromStdString(want));
  EXPECT_EQ(model.detail(), QString::fromStdString(want));
}

}  // namespace
}  // namespace vellacort::app
