#pragma once
// FakeLoginAgent is the login agent as a test scripts it: whether it is
// registered, what an enroll answers, and what happens when it is enrolled
// or restarted (the service coming up, say). It counts every request.
// Main thread only.
#include <functional>
#include <optional>
#include <string>

#include "platform/LoginAgent.hpp"

namespace vellacort::testing {

class FakeLoginAgent : public platform::LoginAgent {
 public:
  bool registered = false;
  // refusal is what enroll answers; nothing registers the agent.
  std::optional<std::string> refusal;
  // onEnroll and onRestart run after a successful enroll or any restart.
  std::function<void()> onEnroll;
  std::function<void()> onRestart;

  int enrolls = 0;
  int withdrawals = 0;
  int restarts = 0;
  int asked = 0;

  bool isRegistered() override {
    ++asked;
    return registered;
  }
  std::optional<std::string> enroll() override {
    ++enrolls;
    if (refusal) {
      return refusal;
    }
    registered = true;
    if (onEnroll) {
      onEnroll();
    }
    return std::nullopt;
  }
  void withdraw() override {
    ++withdrawals;
    registered = false;
  }
  void restart() override {
    ++restarts;
    if (onRestart) {
      onRestart();
    }
  }
};

}  // namespace vellacort::testing
