// The real service started under a low limit on open files, as a careful
// `ulimit -n 64` or a session's default leaves it: it raises what it may,
// and where it may not, its LAN door still serves a newcomer beside
// strangers holding every place they may take.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "service/base/Journal.hpp"
#include "service/client/Admin.hpp"
#include "support/PlaceHolders.hpp"
#include "support/RawClient.hpp"
#include "support/ServeHarness.hpp"

namespace vellacort::e2e {
namespace {

class OpenFilesTest : public ServeHarness {
 protected:
  // serveUnder starts `serve` after the shell's `ulimit` with `limit`
  // ("-S -n 64": the soft limit alone) and waits for its banner.
  void serveUnder(const std::string& limit) {
    initLoopback();
    serving_ =
        std::make_unique<Child>(std::vector<std::string>{"/bin/sh", "-c", "ulimit " + limit + " && exec \"$0\" serve",
                                                         testing::serviceBinary()},
                                environment());
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(serving_->line()) << "the service ended before its banner";
    }
  }

  // limits gives the soft and hard limits on open files of the process
  // `pid`, as /proc shows them.
  static std::pair<std::string, std::string> limits(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("Max open files")) {
        std::istringstream words(line.substr(std::string("Max open files").size()));
        std::string soft, hard;
        words >> soft >> hard;
        return {soft, hard};
      }
    }
    return {};
  }

  std::string journal() const {
    std::ifstream in(home_ / service::Journal::kFileName);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(OpenFilesTest, ServeRaisesItsSoftLimitToTheHardOne) {
  ASSERT_NO_FATAL_FAILURE(serveUnder("-S -n 64"));
  const auto [soft, hard] = limits(serving_->pid());
  ASSERT_FALSE(hard.empty());
  const std::string expected = hard == "unlimited" || std::stoull(hard) > 65536 ? "65536" : hard;
  EXPECT_EQ(expected, soft) << "hard " << hard;
  EXPECT_EQ(std::string::npos, journal().find(" door-places ")) << journal();
}

// Where the hard limit is 64 too, the door takes only the places the limit
// leaves: strangers from 80 addresses refill every place they may hold,
// and a newcomer is still answered at once, not after some stranger's
// connection timed out; the journal says what the limit cost.
TEST_F(OpenFilesTest, UnderAHardLimitTheDoorStillTakesANewcomerBesideStrangers) {
  ASSERT_NO_FATAL_FAILURE(serveUnder("-n 64"));
  EXPECT_EQ("64", limits(serving_->pid()).first);
  const int port = service::Admin(service::Home(home_)).call({{"op", "status"}})["listen_port"].get<int>();

  testing::PlaceHolders holders(port, 80, "127.0.3.");
  ASSERT_TRUE(holders.waitOpened(120)) << "the holders never filled the door";
  // Each holder's place runs out 10 s after it connected; the newcomer is
  // answered well before any could.
  for (int call = 0; call < 5; ++call) {
    SCOPED_TRACE(call);
    const auto started = std::chrono::steady_clock::now();
    // The holders wait while the newcomer's bytes go out: a silent newcomer
    // is anyone's to close, as the door's own tests of strangers say. On a
    // computer too busy to end the threads of the places it closed, the door
    // closes a newcomer after a second rather than start more; a phone then
    // calls again, and so does this one, still well within a place's life.
    service::RawClient::Answer answer;
    for (int attempt = 0; attempt < 3 && answer.status == 0; ++attempt) {
      holders.pause();
      service::RawClient client(port, "127.0.4.1");
      client.send("GET /v1/pending HTTP/1.1\r\nhost: x\r\n\r\n");
      holders.resume();
      answer = client.answer();
    }
    EXPECT_NE(0, answer.status) << "closed without an answer, three times";
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  }
  EXPECT_NE(std::string::npos, journal().find(" door-places files=64 places=16\n")) << journal();
}

}  // namespace
}  // namespace vellacort::e2e
