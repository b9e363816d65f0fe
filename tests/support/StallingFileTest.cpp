#include "support/StallingFile.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "support/Child.hpp"
#include "support/Poll.hpp"
#include "support/TempDir.hpp"

namespace vellacort::testing {
namespace {

using namespace std::chrono_literals;

// A program that closes the file after the stall waits, past every signal,
// for an answer the stalled server read and dropped. Letting the file go
// ends that wait at once, and returns itself, rather than holding both the
// program and the test until a test runner's time-out.
TEST(StallingFileTest, LettingGoEndsAWaitTheServerHasAlreadyRead) {
  TempDir dir;
  // Held apart from the test's own end: were letting go to hang, the file
  // (and its server thread) is left behind rather than waited on again.
  auto held = std::make_unique<StallingFile>(dir.path() / "held");
  if (!held->served()) {
    GTEST_SKIP() << "a file cannot be made to stall here: " << held->reason();
  }
  e2e::Child closer({"/bin/sh", "-c", "exec 3<\"$0\"; echo opened; read line; exec 3<&-; echo closed",
                     (dir.path() / "held").string()});
  ASSERT_EQ("opened", closer.line().value_or("nothing"));
  held->stall();
  ASSERT_TRUE(closer.write("\n"));
  ASSERT_TRUE(pollUntil([&] { return held->asked() > 0; }, 30s)) << "the close never reached the file's server";

  auto letGo = std::async(std::launch::async, [&] { held->release(); });
  if (letGo.wait_for(30s) != std::future_status::ready) {
    (void)held.release();  // its thread still waits: leaving it is all that is left
    FAIL() << "letting the file go waited on the program it stalls";
  }
  EXPECT_EQ(0, closer.finish(30s)) << "the program's close still waited after the file was let go";
}

}  // namespace
}  // namespace vellacort::testing
