/*
 * Pins the text forms of a gate's outcome: verdict names must survive a trip through toString and
 * parseVerdict, and the one-line summaries of Sent and Answer must match exact strings.
 */
#include "service/client/Gate.hpp"

#include <gtest/gtest.h>

namespace vellacort::service {
namespace {

TEST(GateTest, VerdictsReadAndWriteTheirWireNames) {
  const Verdict kAll[] = {Verdict::approved, Verdict::denied, Verdict::expired, Verdict::cancelled, Verdict::failed};
  for (Verdict verdict : kAll) {
    EXPECT_EQ(verdict, parseVerdict(toString(verdict)));
  }
  // The round trip would still pass if both directions shared a misspelling, so one name is pinned
  // literally.
  EXPECT_EQ("cancelled", toString(Verdict::cancelled));
  // Matching is case-sensitive, and an unknown or empty name gives no verdict rather than a
  // default.
  EXPECT_FALSE(parseVerdict("Approved"));
  EXPECT_FALSE(parseVerdict("pending"));
  EXPECT_FALSE(parseVerdict(""));
}

TEST(GateTest, ResultLinesSayStateIdAndWhy) {
  const struct {
    const char* why;
    // Built while the table is initialised, so Sent and Answer rows can share one loop that
    // compares only strings.
    std::string line;
    const char* expected;
  } kCases[] = {
      {"denied, no why", Sent{Verdict::denied, "r1", 0, "", false, false, ""}.line(), "denied r1"},
      // The empty id stays between its two spaces; only the ends are trimmed.
      {"failed before an id", Sent{Verdict::failed, "", 0, "", false, false, "refused"}.line(), "failed — refused"},
      {"failed, no id, no why", Answer{Verdict::failed, "", "", ""}.line(), "failed"},
      {"expired with a why", Answer{Verdict::expired, "r2", "sum", "late"}.line(), "expired r2 — late"},
      {"approved and sent", Sent{Verdict::approved, "r3", 201, "b", false, false, ""}.line(), "sent r3 — upstream 201"},
      {"approved, cut by the service", Sent{Verdict::approved, "r3", 200, "b", true, false, ""}.line(),
       "sent r3 — upstream 200 (truncated)"},
      {"a why ending in blanks", Answer{Verdict::failed, "r4", "", "x \t"}.line(), "failed r4 — x"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.expected, c.line);
  }
}

}  // namespace
}  // namespace vellacort::service
