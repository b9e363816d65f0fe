#pragma once
// HeldCourier carries the model's ops to a scripted service at once until
// told to hold them; from then on it holds them, as a service that took the
// call and never answers holds the courier's thread, until the test lets
// them land. Main thread only.
#include <QPointer>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "app/core/AdminCourier.hpp"
#include "support/ScriptedAdmin.hpp"

namespace vellacort::testing {

class HeldCourier : public app::AdminCourier {
 public:
  struct Hold {
    testing::ScriptedAdmin service;
    bool holding = false;
    std::vector<std::function<void()>> held;
    // land lets every held op through to `service`, as it now is.
    void land() {
      std::vector<std::function<void()>> now;
      now.swap(held);
      for (const auto& carry : now) {
        carry();
      }
    }
  };
  explicit HeldCourier(std::shared_ptr<Hold> hold) : hold_(std::move(hold)) {}
  void send(Job job, QObject* owner, Done done) override {
    auto carry = [hold = hold_, job = std::move(job), owner = QPointer<QObject>(owner), done = std::move(done)] {
      app::AdminCourier::Line line(&hold->service);
      auto replies = job(line);
      if (owner) {
        done(std::move(replies));
      }
    };
    if (hold_->holding) {
      hold_->held.push_back(std::move(carry));
    } else {
      carry();
    }
  }

 private:
  std::shared_ptr<Hold> hold_;
};

}  // namespace vellacort::testing
