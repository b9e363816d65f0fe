// The model over a service that hangs: every call goes through the threaded
// courier, so the main thread's event loop keeps turning while a call is
// held in the service, the ticks join the round under way instead of piling
// up behind it, and the status reads as not answering once the round has
// outlasted its wait; when the service answers again, so does the status.
#include <gtest/gtest.h>

#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/core/AdminCourier.hpp"
#include "app/core/AppModel.hpp"
#include "support/ModelWorld.hpp"

namespace vellacort::app {
namespace {

using nlohmann::json;
using testing::ModelWorld;
using testing::waitFor;

// GatedService answers every op, but only while its gate is open: with it
// shut, a call waits inside the service as a stopped process keeps it
// waiting. It records the ops that reached it, and whether one was made on
// the thread that made it (the main thread), which it then answers at once
// so the test fails instead of hanging. Any thread.
class GatedService {
 public:
  bool calledOnMainThread() {
    const std::lock_guard lock(mutex_);
    return calledOnMain_;
  }
  void shut() {
    const std::lock_guard lock(mutex_);
    open_ = false;
  }
  void open() {
    {
      const std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  // held counts the calls waiting at the shut gate.
  int held() {
    const std::lock_guard lock(mutex_);
    return held_;
  }
  std::vector<std::string> ops() {
    const std::lock_guard lock(mutex_);
    return ops_;
  }

  json call(const json& op) {
    std::unique_lock lock(mutex_);
    ops_.push_back(op.value("op", ""));
    ++held_;
    if (std::this_thread::get_id() == main_) {
      calledOnMain_ = true;
    } else {
      changed_.wait(lock, [&] { return open_; });
    }
    --held_;
    if (op.value("op", "") == "status") {
      return ModelWorld::statusReply(1);
    }
    return {{"ok", true}};
  }

  // connector opens links to `service`. The links share it: the courier's
  // thread is let go, not waited for, when the model goes, and a round it
  // was carrying then still reaches the service after the test's end.
  static std::unique_ptr<AdminConnector> connector(const std::shared_ptr<GatedService>& service) {
    class Link : public AdminLink {
     public:
      explicit Link(std::shared_ptr<GatedService> service) : service_(std::move(service)) {}
      json call(const json& op) override { return service_->call(op); }

     private:
      const std::shared_ptr<GatedService> service_;
    };
    class Connector : public AdminConnector {
     public:
      explicit Connector(std::shared_ptr<GatedService> service) : service_(std::move(service)) {}
      std::unique_ptr<AdminLink> open() override { return std::make_unique<Link>(service_); }

     private:
      const std::shared_ptr<GatedService> service_;
    };
    return std::make_unique<Connector>(service);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  const std::thread::id main_ = std::this_thread::get_id();
  bool open_ = true;
  bool calledOnMain_ = false;
  int held_ = 0;
  std::vector<std::string> ops_;
};

// The gate opens on the way out, whatever failed, so the courier's thread
// can end.
struct Opener {
  GatedService& service;
  ~Opener() { service.open(); }
};

TEST(AppModelCourierTest, AServiceThatHangsNeverHoldsTheMainThread) {
  const auto service = std::make_shared<GatedService>();
  const Opener opener{*service};
  ModelWorld world;
  world.carryWith(AdminCourier::threaded(GatedService::connector(service)));
  AppModel& model = world.model();

  // Answering, the round lands on the main thread.
  model.start();
  ASSERT_TRUE(waitFor([&] { return model.status().running; }));
  EXPECT_EQ(model.status().phones.size(), 1);

  // Shut: the next round is held in the service, and the main thread goes
  // on turning its event loop meanwhile.
  service->shut();
  world.scheduler.advance(AppModel::kTickInterval);
  ASSERT_TRUE(waitFor([&] { return service->held() == 1; }));
  bool turned = false;
  QTimer::singleShot(0, [&] { turned = true; });
  EXPECT_TRUE(waitFor([&] { return turned; }));
  EXPECT_TRUE(model.status().running);  // not yet past its wait

  // The ticks while it is held join the round under way: nothing more is
  // sent, nothing queues behind it.
  const std::size_t sent = service->ops().size();
  for (int tick = 0; tick < 5; ++tick) {
    world.scheduler.advance(AppModel::kTickInterval);
    model.refresh();
  }
  EXPECT_EQ(service->ops().size(), sent);

  // Past its wait, the status says the service is not answering.
  EXPECT_FALSE(model.status().running);
  EXPECT_EQ(model.headline(), QString("The service is not answering"));

  // It answers again: the held round lands, then one round more at most
  // (the tick that joined it), and the status is back.
  service->open();
  ASSERT_TRUE(waitFor([&] { return model.status().running; }));
  world.scheduler.advance(AppModel::kTickInterval);
  ASSERT_TRUE(waitFor([&] { return service->held() == 0 && model.status().running; }));
  EXPECT_LE(service->ops().size(), sent + 4 + 5 + 5);
  EXPECT_FALSE(service->calledOnMainThread());
}

// Operations the person asks for return at once too, and a second ask of
// the same kind while the first is held sends nothing more.
TEST(AppModelCourierTest, AnOperationWhileTheServiceHangsReturnsAtOnceAndIsSentOnce) {
  const auto service = std::make_shared<GatedService>();
  const Opener opener{*service};
  ModelWorld world;
  world.carryWith(AdminCourier::threaded(GatedService::connector(service)));
  AppModel& model = world.model();
  model.refresh();
  ASSERT_TRUE(waitFor([&] { return model.status().running; }));

  service->shut();
  model.nudgePhoneForSecret();
  model.nudgePhoneForSecret();
  model.openPairing();
  ASSERT_TRUE(waitFor([&] { return service->held() == 1; }));
  EXPECT_FALSE(model.note().has_value());
  EXPECT_EQ(model.pairing().kind, PairingState::Kind::idle);

  // The courier's thread sends "pair.open" only once the held call has
  // returned, so nothing is held for a moment before it goes: the wait is
  // on its sending and its return.
  service->open();
  const auto sent = [&](const std::string& name) {
    const auto ops = service->ops();
    return std::count(ops.begin(), ops.end(), name) > 0;
  };
  ASSERT_TRUE(waitFor([&] { return model.note().has_value() && sent("pair.open") && service->held() == 0; }));
  const auto ops = service->ops();
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "nudge.raise"), 1);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "pair.open"), 1);
  EXPECT_EQ(*model.note(), QString("Asked your phone. Open Vellacort on it and it lands on Secrets."));
  EXPECT_FALSE(service->calledOnMainThread());
}

}  // namespace
}  // namespace vellacort::app
