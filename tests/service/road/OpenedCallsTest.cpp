#include "service/road/OpenedCalls.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace vellacort::service {
namespace {

TEST(OpenedCallsTest, ACallIsFirstOnceAndTheOldestIsForgottenPastTheCapacity) {
  OpenedCalls opened(2);
  EXPECT_TRUE(opened.first("enc-a"));
  EXPECT_FALSE(opened.first("enc-a"));
  EXPECT_TRUE(opened.first("enc-b"));
  EXPECT_TRUE(opened.first("enc-c"));  // a is forgotten to make room
  EXPECT_EQ(2u, opened.size());
  EXPECT_FALSE(opened.first("enc-b"));
  EXPECT_FALSE(opened.first("enc-c"));
  EXPECT_TRUE(opened.first("enc-a"));  // and b with it
  EXPECT_TRUE(opened.first("enc-b"));
}

TEST(OpenedCallsTest, CopiesOfACallArrivingAtOnceHaveOneFirst) {
  OpenedCalls opened;
  std::atomic<int> firsts{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        firsts += opened.first("enc-" + std::to_string(i)) ? 1 : 0;
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(200, firsts.load());
  EXPECT_EQ(200u, opened.size());
}

}  // namespace
}  // namespace vellacort::service
