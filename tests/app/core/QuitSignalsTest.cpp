/*
 * Raises SIGTERM, SIGINT and SIGHUP in the test process itself and expects each to arrive once
 * through the event loop as a Qt signal.
 */
#include "app/core/QuitSignals.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include "support/QtApp.hpp"

namespace vellacort::app {
namespace {

TEST(QuitSignalsTest, TerminateInterruptAndHangupReachTheEventLoop) {
  testing::qtApp();
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    // Must exist before the raise: under the default action the signal would end the test process.
    QuitSignals quitSignals;
    int received = 0;
    QObject::connect(&quitSignals, &QuitSignals::received, [&] { ++received; });
    ASSERT_EQ(::raise(signal), 0);
    EXPECT_TRUE(testing::waitFor([&] { return received == 1; }));
  }
  // Once they are gone, the signals take their default course again.
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction now {};
    ::sigaction(signal, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << signal;
  }
}

}  // namespace
}  // namespace vellacort::app
