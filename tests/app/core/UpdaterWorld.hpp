#pragma once
// UpdaterWorld is the updater's outside world for its tests: saved settings
// in a map, a notification server that answers as told and keeps what was
// posted, a timer fired by hand, a clock moved by hand, and a local HTTPS
// release host (the real libcurl fetcher, trusting the host's test
// authority) whose feed and packages the test sets.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "app/core/CurlReleaseFetcher.hpp"
#include "app/core/Notifier.hpp"
#include "app/core/Repeater.hpp"
#include "app/core/Updater.hpp"
#include "platform/Processes.hpp"
#include "platform/UserDefaults.hpp"
#include "support/FakeClock.hpp"
#include "support/HttpsStandIn.hpp"
#include "support/QtApp.hpp"

namespace vellacort::app {

// PrintTo shows a step as its case and sentence in a failed expectation.
inline void PrintTo(const UpdateStep& step, std::ostream* out) {
  static const char* const kNames[] = {"refused", "idle", "downloading"};
  *out << kNames[step.kind] << "(" << step.sentence << ")";
}

}  // namespace vellacort::app

namespace vellacort::app::test {

class MapDefaults : public platform::UserDefaults {
 public:
  std::optional<nlohmann::json> value(const std::string& key) override {
    const auto found = values.find(key);
    return found == values.end() ? std::nullopt : std::optional(found->second);
  }
  void setValue(const std::string& key, const nlohmann::json& value) override { values[key] = value; }
  void remove(const std::string& key) override { values.erase(key); }

  std::map<std::string, nlohmann::json> values;
};

class ScriptedNotifier : public Notifier {
 public:
  void authorise(Done done) override {
    ++asked;
    done(allowed);
  }
  void post(const Notice& notice, Done done) override {
    posted.push_back(notice);
    done(true);
  }
  void setResponder(Responder responder) override { this->responder = std::move(responder); }

  bool allowed = true;
  int asked = 0;
  std::vector<Notice> posted;
  Responder responder;
};

class HandRepeater : public Repeater {
 public:
  void every(std::chrono::seconds interval, std::function<void()> task) override {
    this->interval = interval;
    this->task = std::move(task);
  }
  std::chrono::seconds interval{0};
  std::function<void()> task;
};

// ScriptedProcesses runs dpkg-deb for real (or as told) and keeps every
// program started, so nothing is ever handed to a real installer.
class ScriptedProcesses : public platform::Processes {
 public:
  platform::Finished run(const platform::Command& command) override {
    {
      std::lock_guard lock(mutex_);
      ran_.push_back(command);
      if (answer_) {
        return *answer_;
      }
    }
    return platform::Processes::system().run(command);
  }
  std::unique_ptr<platform::Child> start(const platform::Command& command) override {
    std::lock_guard lock(mutex_);
    started_.push_back(command);
    return nullptr;
  }
  void answerWith(platform::Finished finished) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(finished);
  }
  std::vector<platform::Command> ran() const {
    std::lock_guard lock(mutex_);
    return ran_;
  }
  std::vector<platform::Command> started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  mutable std::mutex mutex_;  // guards every member below
  std::optional<platform::Finished> answer_;
  std::vector<platform::Command> ran_;
  std::vector<platform::Command> started_;
};

inline constexpr const char* kHost = "releases.test";

// feedFor writes a feed for `version` whose package is at `path`.
inline std::string feedFor(const std::string& version, const std::string& path = "/pkg/Vellacort.deb",
                           std::int64_t bytes = 1, const std::string& sha256 = std::string(64, 'a'),
                           const std::string& notes = "") {
  nlohmann::json feed = {
      {"version", version},
      {"build", 7},
      {"date", "2026-12-01"},
      {"pkg", {{"url", std::string("https://") + kHost + path}, {"bytes", bytes}, {"sha256", sha256}}}};
  if (!notes.empty()) {
    feed["notes"] = notes;
  }
  return feed.dump();
}

class UpdaterWorld {
 public:
  explicit UpdaterWorld(std::optional<std::string> current = "1.2.0") {
    testing::qtApp();
    settings.current = std::move(current);
    settings.host = kHost;
    // A build that installs updates; a test of one that cannot clears it.
    settings.releaseKey = std::string(64, 'e');
    server.setHandler([this](const testing::HttpsStandIn::Request& request) {
      std::lock_guard lock(mutex_);
      const auto found = routes_.find(request.target);
      return found == routes_.end() ? testing::HttpsStandIn::reply(404, {}, "") : found->second;
    });
  }

  // serve answers `target` with `reply` from now on.
  void serve(const std::string& target, testing::HttpsStandIn::Reply reply) {
    std::lock_guard lock(mutex_);
    routes_[target] = std::move(reply);
  }
  void serveFeed(const std::string& body, int status = 200) {
    serve("/releases/linux.json", testing::HttpsStandIn::reply(status, {}, body));
  }
  int feedReads() const {
    int count = 0;
    for (const auto& request : server.requests()) {
      count += request.target == "/releases/linux.json" ? 1 : 0;
    }
    return count;
  }

  // updater makes the updater on this world (once).
  Updater& updater() {
    if (!updater_) {
      auto hand = std::make_unique<HandRepeater>();
      repeater = hand.get();
      updater_ = std::make_unique<Updater>(
          settings, Updater::Outside{fetcher, defaults, clock, processes, notifier, std::move(hand)});
      QObject::connect(updater_.get(), &Updater::checkFinished, [this] { ++checks; });
    }
    return *updater_;
  }

  // check runs one check to its end.
  void check() {
    const int before = checks;
    updater().check();
    ASSERT_TRUE(testing::waitFor([&] { return checks > before; }));
  }

  Updater::Settings settings;
  testing::HttpsStandIn server{{kHost}};
  CurlReleaseFetcher fetcher{{server.caFile(), {server.connectTo(kHost)}}};
  MapDefaults defaults;
  service::FakeClock clock;
  ScriptedProcesses processes;
  ScriptedNotifier notifier;
  HandRepeater* repeater = nullptr;
  int checks = 0;

 private:
  std::mutex mutex_;  // guards routes_, read by the server's thread
  std::map<std::string, testing::HttpsStandIn::Reply> routes_;
  std::unique_ptr<Updater> updater_;
};

}  // namespace vellacort::app::test
