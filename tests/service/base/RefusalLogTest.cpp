#include "service/base/RefusalLog.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/FakeAlarm.hpp"
#include "support/FakeClock.hpp"
#include "support/TempHome.hpp"

namespace vellacort::service {
namespace {

using nlohmann::json;
using Lines = std::vector<std::string>;

class RefusalLogTest : public ::testing::Test {
 protected:
  // lines are the journal's lines without their time, oldest first.
  Lines lines() const {
    Lines out;
    for (const auto& line : journal_.tail(100000)) {
      out.push_back(line.substr(20));
    }
    return out;
  }

  // refuse notes one refused recovery from `from`.
  void refuse(const std::string& from, const std::string& why = "no-phone", const std::string& device = "phone-q") {
    log_.note("recovery-refused", from, why, {{"device", device}, {"from", from}, {"why", why}});
  }

  // endWindow moves the clock to the end of the window and rings the alarm
  // armed for it, as the real alarm would then.
  void endWindow() {
    const auto armed = alarm_.armedAt();
    ASSERT_TRUE(armed.has_value()) << "no window is open";
    clock_.set(static_cast<double>(*armed));
    ASSERT_TRUE(alarm_.ring());
  }

  TempHome temp_;
  FakeClock clock_;
  FakeAlarm alarm_;
  Journal journal_{temp_.home(), clock_};
  RefusalLog log_{journal_, clock_, &alarm_};
};

TEST_F(RefusalLogTest, OneAddressesFloodIsALineAndACountWhileANewAddressIsSeenAtOnce) {
  for (int i = 0; i < 10'000; ++i) {
    refuse("192.168.1.66", "no-phone", "phone-" + std::to_string(i));
  }
  EXPECT_EQ((Lines{"recovery-refused device=phone-0 from=192.168.1.66 why=no-phone"}), lines());

  // A newcomer in the middle of the flood is journaled at once.
  refuse("192.168.1.70", "wrong-code", "-");
  EXPECT_EQ((Lines{"recovery-refused device=phone-0 from=192.168.1.66 why=no-phone",
                   "recovery-refused device=- from=192.168.1.70 why=wrong-code"}),
            lines());

  // The minute's end counts the rest into one line, with the newest's fields.
  EXPECT_EQ(std::optional<std::int64_t>(FakeClock::kStartSeconds + RefusalLog::kWindowSeconds), alarm_.armedAt());
  endWindow();
  EXPECT_EQ((Lines{"recovery-refused device=phone-0 from=192.168.1.66 why=no-phone",
                   "recovery-refused device=- from=192.168.1.70 why=wrong-code",
                   "recovery-refused count=9999 device=phone-9999 from=192.168.1.66 why=no-phone"}),
            lines());
}

TEST_F(RefusalLogTest, AFloodThatGoesOnIsOneLineAWindowAndAQuietWindowEndsIt) {
  refuse("10.0.0.9");
  for (int window = 0; window < 5; ++window) {
    for (int i = 0; i < 100; ++i) {
      refuse("10.0.0.9");
    }
    endWindow();
  }
  Lines expected = {"recovery-refused device=phone-q from=10.0.0.9 why=no-phone"};
  for (int window = 0; window < 5; ++window) {
    expected.push_back("recovery-refused count=100 device=phone-q from=10.0.0.9 why=no-phone");
  }
  EXPECT_EQ(expected, lines());

  // A quiet window writes nothing and forgets the address, and the alarm
  // is left disarmed: an idle service is not woken.
  endWindow();
  EXPECT_EQ(expected, lines());
  EXPECT_FALSE(alarm_.armedAt().has_value());
  refuse("10.0.0.9");
  expected.push_back("recovery-refused device=phone-q from=10.0.0.9 why=no-phone");
  EXPECT_EQ(expected, lines());
}

TEST_F(RefusalLogTest, AWindowEndsAtTheNextRefusalTooAndAGapLongerThanAWindowStartsAfresh) {
  refuse("10.0.0.9");
  refuse("10.0.0.9");
  // The alarm did not ring (a machine asleep); the next refusal writes
  // what the window owes first. A whole window passed in between, with no
  // refusal: the address starts afresh.
  clock_.advance(static_cast<double>(3 * RefusalLog::kWindowSeconds));
  refuse("10.0.0.9", "locked", "phone-a");
  EXPECT_EQ((Lines{"recovery-refused device=phone-q from=10.0.0.9 why=no-phone",
                   "recovery-refused count=1 device=phone-q from=10.0.0.9 why=no-phone",
                   "recovery-refused device=phone-a from=10.0.0.9 why=locked"}),
            lines());
}

TEST_F(RefusalLogTest, KindsAndEventsAreCountedApart) {
  refuse("10.0.0.9", "no-phone");
  refuse("10.0.0.9", "locked", "phone-a");
  refuse("10.0.0.9", "no-phone");
  log_.note("cloud-refused", "cloud", "seal", {{"envelope", "c1"}, {"why", "seal"}});
  log_.note("cloud-refused", "cloud", "seal", {{"envelope", "c2"}, {"why", "seal"}});
  log_.close();
  EXPECT_EQ((Lines{"recovery-refused device=phone-q from=10.0.0.9 why=no-phone",
                   "recovery-refused device=phone-a from=10.0.0.9 why=locked", "cloud-refused envelope=c1 why=seal",
                   "cloud-refused count=1 envelope=c2 why=seal",
                   "recovery-refused count=1 device=phone-q from=10.0.0.9 why=no-phone"}),
            lines());
  // Closed, nothing is held and nothing wakes.
  EXPECT_FALSE(alarm_.armedAt().has_value());
  log_.close();
  EXPECT_EQ(5u, lines().size());
}

TEST_F(RefusalLogTest, ManyAddressesAreBoundedByOneLineForTheRest) {
  const std::size_t addresses = RefusalLog::kMostSources + 40;
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < addresses; ++i) {
      refuse("10.0.1." + std::to_string(i));
    }
  }
  Lines expected;
  for (std::size_t i = 0; i < RefusalLog::kMostSources; ++i) {
    expected.push_back("recovery-refused device=phone-q from=10.0.1." + std::to_string(i) + " why=no-phone");
  }
  EXPECT_EQ(expected, lines());
  endWindow();
  const Lines written = lines();
  ASSERT_EQ(2 * RefusalLog::kMostSources + 1, written.size());
  EXPECT_EQ("recovery-refused count=120 from=40 more addresses", written.back());

  // Other kinds from the addresses already named are counted with the rest
  // and said to come from them, while those addresses still refuse.
  for (std::size_t i = 0; i < RefusalLog::kMostSources; ++i) {
    refuse("10.0.1." + std::to_string(i));
  }
  refuse("10.0.1.0", "locked", "phone-a");
  refuse("10.0.1.1", "locked", "phone-a");
  endWindow();
  EXPECT_EQ("recovery-refused count=2 from=the addresses above", lines().back());

  // Past what is told apart, the line says "at least".
  for (std::size_t i = 0; i < RefusalLog::kMostSources + RefusalLog::kMostCounted + 10; ++i) {
    refuse("10.2." + std::to_string(i / 256) + "." + std::to_string(i % 256));
  }
  endWindow();
  EXPECT_EQ("recovery-refused count=" + std::to_string(RefusalLog::kMostCounted + 10) + " from=at least " +
                std::to_string(RefusalLog::kMostCounted) + " more addresses",
            lines().back());
}

// A flood from as many addresses as have lines of their own, once it has
// stopped, keeps nobody from being named in the next window: an address
// still refusing there is counted on without a first line, and one that
// has gone quiet gives its place to a newcomer, whose refusal is a line at
// once.
TEST_F(RefusalLogTest, AFloodThatStoppedLeavesRoomForANewcomerInTheNextWindow) {
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < RefusalLog::kMostSources; ++i) {
      refuse("10.0.3." + std::to_string(i));
    }
  }
  endWindow();
  const std::size_t before = lines().size();
  ASSERT_EQ(2 * RefusalLog::kMostSources, before);

  refuse("10.0.3.0");
  EXPECT_EQ(before, lines().size());
  for (std::size_t i = 0; i < RefusalLog::kMostSources; ++i) {
    refuse("10.0.4." + std::to_string(i));
  }
  Lines written = lines();
  ASSERT_EQ(before + RefusalLog::kMostSources - 1, written.size());
  EXPECT_EQ("recovery-refused device=phone-q from=10.0.4.0 why=no-phone", written[before]);
  // Every place is held by an address refused in this window: the last
  // newcomer is counted with the rest.
  EXPECT_EQ("recovery-refused device=phone-q from=10.0.4.14 why=no-phone", written.back());

  endWindow();
  written = lines();
  EXPECT_EQ("recovery-refused count=1 device=phone-q from=10.0.3.0 why=no-phone",
            written[before + RefusalLog::kMostSources - 1]);
  EXPECT_EQ("recovery-refused count=1 from=1 more address", written.back());
}

TEST_F(RefusalLogTest, AnAlarmThatRingsEarlyWaitsForTheWindowsEnd) {
  refuse("10.0.0.9");
  refuse("10.0.0.9");
  const auto armed = alarm_.armedAt();
  ASSERT_TRUE(armed);
  // The clock was set back after the window opened.
  clock_.advance(-30.0);
  ASSERT_TRUE(alarm_.ring());
  EXPECT_EQ(1u, lines().size());
  EXPECT_EQ(armed, alarm_.armedAt());
  endWindow();
  EXPECT_EQ(2u, lines().size());
}

TEST(RefusalLogOwnAlarmTest, AnIdleLogStartsNoThreadAndEndsCleanly) {
  TempHome temp;
  Journal journal(temp.home());
  {
    RefusalLog log(journal);
    log.note("recovery-refused", "10.0.0.9", "no-phone", {{"from", "10.0.0.9"}});
    log.note("recovery-refused", "10.0.0.9", "no-phone", {{"from", "10.0.0.9"}});
    // Destroyed with a window open: its alarm thread stops, nothing more is
    // written.
  }
  EXPECT_EQ(1u, journal.tail(10).size());
}

}  // namespace
}  // namespace vellacort::service
