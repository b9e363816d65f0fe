/*
 * Pins a trace line's exact text: prefix, message and one line feed, even for an empty message.
 */
#include "app/core/Trace.hpp"

#include <gtest/gtest.h>

namespace vellacort::app {
namespace {

TEST(TraceTest, ALineIsPrefixedAndEndsWithOneLineFeed) {
  EXPECT_EQ(Trace::line("setup step=pair (a phone answered)"), "vellacort-app: setup step=pair (a phone answered)\n");
  EXPECT_EQ(Trace::line(""), "vellacort-app: \n");
}

}  // namespace
}  // namespace vellacort::app
