/*
 * Exercises the subscribe, emit and unsubscribe cycle of an event hub. Sinks take a JSON event and
 * record into locals captured by reference, so each check reads what the sinks left behind after
 * emit returns. Besides plain delivery, the tests cover changes to the subscriptions, and
 * exceptions, from inside a running sink.
 */
#include "service/base/Events.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace vellacort::service {
namespace {

TEST(EventsTest, TokensCountUpAndAreNeverReused) {
  Events events;
  EXPECT_EQ(1, events.subscribe([](const nlohmann::json&) {}));
  EXPECT_EQ(2, events.subscribe([](const nlohmann::json&) {}));
  events.unsubscribe(2);
  events.unsubscribe(2);   // already gone
  events.unsubscribe(99);  // never there
  EXPECT_EQ(3, events.subscribe([](const nlohmann::json&) {}));
}

TEST(EventsTest, EmitReachesEverySubscribedSinkOnly) {
  Events events;
  events.emit({{"event", "decided"}});  // nobody listening: nothing happens
  std::vector<std::string> seen;
  const auto first =
      events.subscribe([&](const nlohmann::json& e) { seen.push_back("first " + e["event"].get<std::string>()); });
  events.subscribe([&](const nlohmann::json& e) { seen.push_back("second " + e["event"].get<std::string>()); });
  events.emit({{"event", "decided"}, {"request_id", "r1"}});
  events.unsubscribe(first);
  events.emit({{"event", "allowance.ended"}});
  // Sorting keeps the check free of the order in which emit calls the sinks, which this test
  // leaves open.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ((std::vector<std::string>{"first decided", "second allowance.ended", "second decided"}), seen);
}

TEST(EventsTest, SinksMayChangeSubscriptionsWhileAnEmitRuns) {
  Events events;
  int late = 0;
  int self = 0;
  std::int64_t token = 0;
  // The sink captures token by reference because its value exists only once subscribe returns. It
  // still uses its captures after unsubscribing itself, so emit must keep a running sink alive.
  token = events.subscribe([&](const nlohmann::json&) {
    ++self;
    events.unsubscribe(token);
    events.subscribe([&](const nlohmann::json&) { ++late; });
  });
  events.emit({{"event", "decided"}});
  EXPECT_EQ(1, self);
  EXPECT_EQ(0, late);  // subscribed during the emit: not called by it
  events.emit({{"event", "decided"}});
  EXPECT_EQ(1, self);
  EXPECT_EQ(1, late);
}

TEST(EventsTest, AThrowingSinkDoesNotStopTheOthers) {
  Events events;
  int calls = 0;
  events.subscribe([](const nlohmann::json&) { throw std::runtime_error("socket closed"); });
  events.subscribe([&](const nlohmann::json&) { ++calls; });
  EXPECT_NO_THROW(events.emit({{"event", "decided"}}));
  EXPECT_EQ(1, calls);
}

}  // namespace
}  // namespace vellacort::service
