// The service's start reads its home's files as the logs are read: a fifo
// or a link planted at one never holds the start and is never followed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <string>

#include "service/base/Config.hpp"
#include "service/base/Identity.hpp"
#include "service/base/Journal.hpp"
#include "service/base/ServiceError.hpp"
#include "service/broker/SecretNames.hpp"
#include "service/core/Service.hpp"
#include "service/program/StatusLines.hpp"
#include "service/road/Devices.hpp"
#include "support/FakeClock.hpp"
#include "support/FifoRelease.hpp"
#include "support/SoftPhone.hpp"
#include "support/TempHome.hpp"

namespace vellacort::service {
namespace {

namespace fs = std::filesystem;

Config startConfig() {
  Config config = Config::defaults();
  config.daemonID = "vellacort-0a1b2c3d";
  config.listenPort = 8645;
  return config;
}

// startOutcome runs `load` on a thread of its own and gives the sentence
// it failed with, or "started"; a load that waits on `fifo` fails the test
// and is released.
std::string startOutcome(const fs::path& fifo, const std::function<void()>& load) {
  auto done = std::async(std::launch::async, [&]() -> std::string {
    try {
      load();
      return "started";
    } catch (const std::exception& error) {
      return error.what();
    }
  });
  return testing::releasingFifo(done, fifo);
}

TEST(HomeFilesTest, AFifoOrALinkAtAHomeFileStopsTheStartWithItsSentenceOrIsSetAside) {
  const std::string notPlain = "it is not a plain file";
  const std::string link = "it is a link, and a link in the home is never followed";
  const struct {
    const char* file;
    // sentence is what the start fails with for a planted `why`, or
    // "started" when the file is set aside and the start goes on.
    std::function<std::string(const TempHome&, const std::string& why)> sentence;
  } kFiles[] = {
      {Config::kFileName,
       [](const TempHome& temp, const std::string& why) {
         return "could not read the configuration " + temp.file(Config::kFileName).string() + " — " + why;
       }},
      {Identity::kKeyFile,
       [](const TempHome& temp, const std::string& why) {
         return "the computer's identity key: could not be read (could not read " +
                temp.file(Identity::kKeyFile).string() + " — " + why + ")";
       }},
      {SecretNames::kFile,
       [](const TempHome& temp, const std::string& why) {
         return "could not read the list of secrets " + temp.file(SecretNames::kFile).string() + " — " + why;
       }},
      // The phones' list keeps its own rule for a file it cannot read: it
      // is moved aside, journaled, and the start goes on.
      {Devices::kFile, [](const TempHome&, const std::string&) { return std::string("started"); }},
  };
  for (const auto& file : kFiles) {
    for (const bool fifo : {true, false}) {
      SCOPED_TRACE(std::string(file.file) + (fifo ? " as a fifo" : " as a link"));
      TempHome temp;
      FakeClock clock;
      const fs::path at = temp.file(file.file);
      const fs::path fifoPath = temp.file("elsewhere.fifo");
      ASSERT_EQ(0, ::mkfifo(fifoPath.c_str(), 0600));
      if (fifo) {
        fs::rename(fifoPath, at);
      } else {
        // A link to a plain file of the right form is refused all the same.
        temp.put("elsewhere", file.file == std::string(Config::kFileName) ? "{}" : "[]");
        fs::create_symlink(temp.file("elsewhere"), at);
      }
      const std::string outcome = startOutcome(fifo ? at : fifoPath, [&] {
        if (file.file == std::string(Config::kFileName)) {
          Config::loadChecked(temp.home());
        } else {
          Service service(temp.home(), startConfig(), clock);
        }
      });
      EXPECT_EQ(file.sentence(temp, fifo ? notPlain : link), outcome);
      if (file.file == std::string(Devices::kFile)) {
        EXPECT_TRUE(fs::exists(fs::symlink_status(temp.file(std::string(Devices::kDamagedPrefix) + "1700000000"))));
        EXPECT_NE(std::string::npos, temp.contents("journal.log").find("devices-unreadable file=devices.json"));
      } else {
        EXPECT_TRUE(fs::exists(fs::symlink_status(at))) << "a refused file stays in its place";
      }
    }
  }
}

TEST(HomeFilesTest, AKeyReplacedWhilePhonesArePairedIsJournaled) {
  TempHome temp;
  FakeClock clock;
  const auto replaced = [&] {
    const std::string journal = temp.contents("journal.log");
    const auto at = journal.find("identity-replaced");
    return at == std::string::npos ? std::string() : journal.substr(at, journal.find('\n', at) - at);
  };
  // The first start makes the key with no phone to tell.
  { Service service(temp.home(), startConfig(), clock); }
  EXPECT_EQ("", replaced());
  {
    Journal journal(temp.home(), clock);
    Devices(temp.home(), journal, clock).put(SoftPhone("phone-a").device());
  }
  // A start that reads the key replaces nothing.
  { Service service(temp.home(), startConfig(), clock); }
  EXPECT_EQ("", replaced());

  fs::remove(temp.file(Identity::kKeyFile));
  { Service service(temp.home(), startConfig(), clock); }
  EXPECT_EQ("identity-replaced file=identity.bin phones=1 why=missing", replaced());
  EXPECT_EQ(32u, temp.contents(Identity::kKeyFile).size());

  // The post-quantum key was pinned too: a new one is told the same way.
  fs::remove(temp.file("journal.log"));
  fs::remove(temp.file(Identity::kPostQuantumKeyFile));
  { Service service(temp.home(), startConfig(), clock); }
  EXPECT_EQ("identity-replaced file=identity-pq.bin phones=1 why=missing", replaced());
  temp.put(Identity::kPostQuantumKeyFile, "not a seed");
  fs::remove(temp.file("journal.log"));
  Service service(temp.home(), startConfig(), clock);
  EXPECT_EQ("identity-replaced file=identity-pq.bin phones=1 why=undecodable", replaced());
}

// A damaged key replaced with a new one: the status must not list the phone
// paired before as if it worked, since it refuses all this computer signs.
TEST(HomeFilesTest, ADamagedKeyReplacedSaysEveryPairedPhoneMustPairAgain) {
  TempHome temp;
  FakeClock clock;
  { Service service(temp.home(), startConfig(), clock); }
  {
    Journal journal(temp.home(), clock);
    Devices(temp.home(), journal, clock).put(SoftPhone("phone-a").device());
  }
  temp.put(Identity::kKeyFile, "not a key");
  Service service(temp.home(), startConfig(), clock);
  const nlohmann::json status = service.status();
  ASSERT_EQ(1u, status["devices"].size());
  EXPECT_EQ(true, status["devices"][0].value("pair_again", false));
  const auto lines = StatusLines::render(status);
  const auto said = [&](const std::string& words) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(words) != std::string::npos; });
  };
  EXPECT_TRUE(said("damaged   identity.bin (undecodable) was set aside"));
  EXPECT_TRUE(said("every phone paired before must pair again"));
  EXPECT_TRUE(said("paired before this computer's key was replaced"));

  // Paired anew, the phone pinned the new key and is listed as it is.
  Device again = SoftPhone("phone-a").device();
  again.secret = Devices::digest("a new secret");
  {
    Journal journal(temp.home(), clock);
    Devices(temp.home(), journal, clock).put(again);
  }
  Service later(temp.home(), startConfig(), clock);
  EXPECT_FALSE(later.status()["devices"][0].contains("pair_again"));
}

TEST(HomeFilesTest, AKeyFilePastItsCapIsSetAsideUnreadAndReplaced) {
  TempHome temp;
  FakeClock clock;
  temp.put(Identity::kKeyFile, std::string(Identity::kMaxKeyFileBytes + 1, 'k'));
  Service service(temp.home(), startConfig(), clock);
  EXPECT_EQ(32u, temp.contents(Identity::kKeyFile).size());
  EXPECT_EQ(Identity::kMaxKeyFileBytes + 1, temp.contents("identity.bin.bad-1700000000").size());
}

}  // namespace
}  // namespace vellacort::service
