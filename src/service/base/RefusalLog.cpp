#include "service/base/RefusalLog.hpp"

#include <algorithm>

namespace vellacort::service {

namespace {

// kAlarmThread names the thread that ends the windows nobody else ends.
constexpr const char* kAlarmThread = "vc.refusals";

// moreAddresses is the "from" of a window's line for what came past the
// sources and kinds with lines of their own: how many addresses it came
// from besides those, or, when it all came from them (other kinds of
// refusal), those addresses.
std::string moreAddresses(std::size_t count, bool atLeast) {
  if (count == 0 && !atLeast) {
    return "the addresses above";
  }
  return (atLeast ? "at least " : "") + std::to_string(count) +
         (count == 1 && !atLeast ? " more address" : " more addresses");
}

}  // namespace

RefusalLog::RefusalLog(Journal& journal, const platform::Clock& clock, platform::Alarm* alarm)
    : journal_(journal),
      clock_(clock),
      ownAlarm_(alarm != nullptr ? nullptr : platform::Alarm::onThread(clock, kAlarmThread)),
      alarm_(alarm != nullptr ? alarm : ownAlarm_.get()) {}

RefusalLog::~RefusalLog() {
  {
    std::lock_guard lock(mutex_);
    alarm_->disarm();
    alarm_ = nullptr;
  }
  // Stopping an alarm of its own waits for a ring it has under way.
  ownAlarm_.reset();
}

void RefusalLog::note(std::string_view event, std::string_view source, std::string_view kind,
                      const nlohmann::json& fields) noexcept {
  try {
    std::vector<Line> due;
    bool first = false;
    {
      std::lock_guard lock(mutex_);
      if (alarm_ == nullptr) {
        return;
      }
      const std::int64_t now = clock_.bootSeconds();
      endLocked(now, false, due);
      if (windowEnds_ == 0) {
        windowEnds_ = now + kWindowSeconds;
        alarm_->arm(windowEnds_, [this] { ring(); });
      }
      auto found = events_.find(event);
      if (found == events_.end()) {
        found = events_.emplace(std::string(event), Event{}).first;
      }
      Event& refused = found->second;
      Key key{std::string(source), std::string(kind)};
      if (const auto counted = refused.counted.find(key); counted != refused.counted.end()) {
        counted->second.newest = fields;
        ++counted->second.count;
      } else if (placeLocked(refused, key, fields)) {
        first = true;
      } else {
        ++refused.moreCount;
        if (refused.moreSources.size() < kMostCounted) {
          refused.moreSources.insert(std::move(key.first));
        } else if (!refused.moreSources.contains(key.first)) {
          refused.moreThanCounted = true;
        }
      }
    }
    // What the last window owes comes before what this one begins with.
    write(due);
    if (first) {
      journal_.write(event, fields);
    }
  } catch (...) {
    // A refusal that could not be noted costs the door nothing.
  }
}

bool RefusalLog::placeLocked(Event& refused, Key key, const nlohmann::json& fields) {
  if (refused.counted.size() >= kMostSources) {
    const auto quiet = std::find_if(refused.counted.begin(), refused.counted.end(),
                                    [](const auto& each) { return each.second.carried && each.second.count == 0; });
    if (quiet == refused.counted.end()) {
      return false;
    }
    // Its count so far was written as the last window ended.
    refused.counted.erase(quiet);
  }
  refused.counted.emplace(std::move(key), Counted{fields, 0, false});
  return true;
}

void RefusalLog::close() noexcept {
  std::vector<Line> due;
  try {
    std::lock_guard lock(mutex_);
    endLocked(clock_.bootSeconds(), true, due);
  } catch (...) {
    // Out of memory while gathering the counts: what was gathered is written.
  }
  write(due);
}

void RefusalLog::endLocked(std::int64_t now, bool closing, std::vector<Line>& due) {
  if (windowEnds_ == 0 || (!closing && now < windowEnds_)) {
    return;
  }
  // A window that ended a whole window ago was followed by a quiet one,
  // which the alarm did not get to end: nobody is still refusing then.
  const bool goesOn = !closing && now < windowEnds_ + kWindowSeconds;
  for (auto event = events_.begin(); event != events_.end();) {
    Event& refused = event->second;
    // The sources with lines of their own this window, before the quiet
    // ones are forgotten.
    std::set<std::string> named;
    for (const auto& [key, counted] : refused.counted) {
      named.insert(key.first);
    }
    for (auto counted = refused.counted.begin(); counted != refused.counted.end();) {
      if (counted->second.count == 0) {
        counted = refused.counted.erase(counted);
        continue;
      }
      nlohmann::json fields = counted->second.newest;
      if (!fields.is_object()) {
        fields = nlohmann::json::object();
      }
      fields["count"] = counted->second.count;
      due.emplace_back(event->first, std::move(fields));
      if (goesOn) {
        counted->second.count = 0;
        counted->second.carried = true;
        ++counted;
      } else {
        counted = refused.counted.erase(counted);
      }
    }
    if (refused.moreCount > 0) {
      std::size_t more = refused.moreSources.size();
      for (const auto& source : named) {
        more -= refused.moreSources.count(source);
      }
      due.emplace_back(event->first, nlohmann::json{{"count", refused.moreCount},
                                                    {"from", moreAddresses(more, refused.moreThanCounted)}});
    }
    refused.moreSources.clear();
    refused.moreThanCounted = false;
    refused.moreCount = 0;
    event = refused.counted.empty() ? events_.erase(event) : std::next(event);
  }
  windowEnds_ = 0;
  if (events_.empty()) {
    if (alarm_ != nullptr) {
      alarm_->disarm();
    }
    return;
  }
  windowEnds_ = now + kWindowSeconds;
  if (alarm_ != nullptr) {
    alarm_->arm(windowEnds_, [this] { ring(); });
  }
}

void RefusalLog::ring() noexcept {
  std::vector<Line> due;
  try {
    std::lock_guard lock(mutex_);
    if (alarm_ == nullptr) {
      return;
    }
    const std::int64_t now = clock_.bootSeconds();
    if (windowEnds_ != 0 && now < windowEnds_) {
      // Rung early (a test clock moved back): wait for the window's end.
      alarm_->arm(windowEnds_, [this] { ring(); });
      return;
    }
    endLocked(now, false, due);
  } catch (...) {
    // Out of memory: the counts wait for the next refusal or close().
  }
  write(due);
}

void RefusalLog::write(const std::vector<Line>& lines) noexcept {
  for (const auto& [event, fields] : lines) {
    journal_.write(event, fields);
  }
}

}  // namespace vellacort::service
