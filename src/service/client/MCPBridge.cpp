#include "service/client/MCPBridge.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "kit/JsonValues.hpp"
#include "platform/ThreadName.hpp"
#include "service/client/LongLineId.hpp"

namespace vellacort::service {

namespace {

using nlohmann::json;

bool hasMethod(const json& message, std::string_view method) {
  const auto* named = kit::JsonValues::text(message, "method");
  return named != nullptr && *named == method;
}

// progressToken is the token a call asked its progress under: a text or a
// number in params._meta, as MCP has it; anything else asks for none.
std::optional<json> progressToken(const json& params) {
  const json* meta = kit::JsonValues::object(params, "_meta");
  if (meta == nullptr) {
    return std::nullopt;
  }
  const auto token = meta->find("progressToken");
  if (token == meta->end() || !(token->is_string() || token->is_number())) {
    return std::nullopt;
  }
  return *token;
}

}  // namespace

MCPBridge::MCPBridge(MCPServer& server, LineWriter& writer, ProgressRhythm progress, Gone gone)
    : server_(server), writer_(writer), progress_(progress), gone_(std::move(gone)) {
  worker_ = std::thread([this] { work(); });
  platform::ThreadName::set(worker_, "vc.mcp.calls");
  withdrawer_ = std::thread([this] { runWithdrawals(); });
  platform::ThreadName::set(withdrawer_, "vc.mcp.withdraw");
  errands_ = std::thread([this] { runErrands(); });
  platform::ThreadName::set(errands_, "vc.mcp.errands");
  ticker_ = std::thread([this] { tick(); });
  platform::ThreadName::set(ticker_, "vc.mcp.progress");
}

MCPBridge::~MCPBridge() {
  close();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  worker_.join();
  withdrawer_.join();
  errands_.join();
  ticker_.join();
}

void MCPBridge::serve(std::istream& input) {
  std::streambuf* in = input.rdbuf();
  if (in == nullptr) {
    close();
    return;
  }
  std::string line;
  bool tooLong = false;
  // Of a line too long to keep, its ends are kept, where its id may stand,
  // so that the refusal reaches the call it ended.
  std::string head;
  std::string tail;
  for (;;) {
    const int c = in->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      // A line the input ended in before its newline was cut short.
      close();
      return;
    }
    if (c != '\n') {
      if (tooLong) {
        tail.push_back(static_cast<char>(c));
        if (tail.size() >= 2 * LongLineId::kEnd) {
          tail.erase(0, tail.size() - LongLineId::kEnd);
        }
      } else if (line.size() < MCPServer::kMaxLine) {
        line.push_back(static_cast<char>(c));
      } else {
        tooLong = true;
        head = line.substr(0, LongLineId::kEnd);
        tail = line.substr(line.size() - LongLineId::kEnd);
        tail.push_back(static_cast<char>(c));
        line.clear();
        line.shrink_to_fit();
      }
      continue;
    }
    if (tooLong) {
      const std::size_t kept = std::min(tail.size(), LongLineId::kEnd);
      say(MCPServer::error(LongLineId::of(head, std::string_view(tail).substr(tail.size() - kept)), -32700,
                           MCPServer::kTooLong));
      head.clear();
      tail.clear();
    } else {
      feed(line);
    }
    line.clear();
    tooLong = false;
  }
}

void MCPBridge::feed(std::string_view line) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      return;
    }
  }
  const MCPServer::Read taken = MCPServer::read(line);
  if (taken.blank) {
    return;
  }
  if (!taken.message) {
    say(MCPServer::error(nullptr, -32700, "parse error"));
    return;
  }
  const json& message = *taken.message;
  const bool hasID = message.contains("id");
  if (hasID && hasMethod(message, "tools/call")) {
    const json* params = kit::JsonValues::object(message, "params");
    if (auto refused = MCPServer::unknownTool(message.at("id"), params != nullptr ? *params : json::object())) {
      say(*refused);
      return;
    }
    queue(message);
    return;
  }
  if (!hasID && hasMethod(message, "notifications/cancelled")) {
    const json* params = kit::JsonValues::object(message, "params");
    if (params != nullptr && params->contains("requestId")) {
      cancel(params->at("requestId"));
    }
    return;
  }
  if (auto reply = server_.handle(message)) {
    say(*reply);
  }
}

void MCPBridge::say(const json& reply) {
  if (auto line = MCPServer::written(reply)) {
    writer_.write(*line);
  }
  checkOutput();
}

void MCPBridge::queue(const json& message) {
  const json* found = kit::JsonValues::object(message, "params");
  json params = found != nullptr ? *found : json::object();
  // A listing asks nothing of the person and takes a moment: it is not
  // made to wait behind a call that waits for the phone.
  const std::string* name = kit::JsonValues::text(params, "name");
  const bool listing = name != nullptr && *name == "list_credentials";
  auto token = progressToken(params);
  auto call = std::make_shared<Call>(message.at("id"), std::move(params), std::move(token),
                                     [this](const std::string& requestID) { withdrawOnService(requestID); });
  {
    std::lock_guard lock(mutex_);
    auto& waiting = listing ? listings_ : queue_;
    if (waiting.size() < kMaxQueued) {
      call->nextTick = std::chrono::steady_clock::now() + progress_.first;
      waiting.push_back(std::move(call));
      call = nullptr;
    }
  }
  if (call) {
    say(MCPServer::result(call->id, MCPServer::said(kTooMany, true)));
    return;
  }
  changed_.notify_all();
}

void MCPBridge::cancel(const json& requestID) {
  std::shared_ptr<Call> running;
  {
    std::lock_guard lock(mutex_);
    // A call still waiting its turn is simply never run.
    const auto named = [&](const std::shared_ptr<Call>& call) {
      if (call->id != requestID) {
        return false;
      }
      call->cancelled = true;
      return true;
    };
    std::erase_if(queue_, named);
    std::erase_if(listings_, named);
    if (listing_ && listing_->id == requestID && !listing_->answered) {
      listing_->cancelled = true;
    }
    if (current_ && current_->id == requestID && !current_->answered && !current_->cancelled) {
      current_->cancelled = true;
      running = current_;
    }
  }
  // An unknown or finished id is ignored, as MCP asks. The withdrawal only
  // hands its cancel to the withdrawer, so the reader reads on.
  if (running) {
    running->withdrawal.withdraw();
  }
  changed_.notify_all();
}

void MCPBridge::withdrawOnService(const std::string& requestID) {
  {
    std::lock_guard lock(mutex_);
    withdrawals_.push_back(requestID);
  }
  changed_.notify_all();
}

void MCPBridge::close() {
  std::vector<std::shared_ptr<Call>> given;
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      return;
    }
    closed_ = true;
    given.assign(queue_.begin(), queue_.end());
    if (current_) {
      given.push_back(current_);
    }
  }
  changed_.notify_all();
  for (const auto& call : given) {
    call->withdrawal.withdraw();
  }
}

void MCPBridge::settle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return withdrawals_.empty() && !withdrawing_; });
}

bool MCPBridge::settle(std::chrono::milliseconds within) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, within, [&] { return withdrawals_.empty() && !withdrawing_; });
}

bool MCPBridge::ended(std::chrono::milliseconds within) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, within, [&] {
    return workEnded_ && withdrawals_.empty() && !withdrawing_ && listings_.empty() && !errandRunning_;
  });
}

void MCPBridge::reply(const std::shared_ptr<Call>& call, json result) {
  std::string said;
  if (const json* content = kit::JsonValues::objects(result, "content"); content != nullptr && !content->empty()) {
    said = kit::JsonValues::textOr(content->front(), "text", "");
  }
  std::deque<json> told;
  {
    std::lock_guard lock(mutex_);
    if (!call->cancelled && !late_.empty() && kit::JsonValues::objects(result, "content") != nullptr) {
      // The agent gave those calls up and never read their replies: it
      // hears of them here, before this call's own words.
      told.swap(late_);
      auto& content = result["content"];
      json notes = json::array();
      for (const auto& note : told) {
        notes.push_back(note);
      }
      content.insert(content.begin(), notes.begin(), notes.end());
    }
  }
  if (auto line = MCPServer::written(MCPServer::result(call->id, result))) {
    writer_.write(*line, [&] {
      std::lock_guard lock(mutex_);
      // A call cancelled after it went out cannot be undone: its reply is
      // written all the same, as MCP lets a request that cannot be
      // cancelled ignore its cancellation, so a client that reads on learns
      // what was done.
      call->answered = !call->cancelled || call->withdrawal.committed();
      return call->answered;
    });
  }
  bool late = false;
  {
    std::lock_guard lock(mutex_);
    call->answered = true;
    late = call->cancelled && call->withdrawal.committed();
  }
  if (late) {
    // Given up itself, this call's reply went unread too: what it carried
    // waits for the next one, its own answer last.
    std::lock_guard lock(mutex_);
    late_.insert(late_.begin(), told.begin(), told.end());
    late_.push_back({{"type", "text"}, {"text", std::string(kLate) + call->id.dump() + ": " + said}});
    while (late_.size() > kMaxLate) {
      late_.pop_front();
    }
  }
  checkOutput();
}

void MCPBridge::checkOutput() {
  if (!writer_.gone()) {
    return;
  }
  // Nobody reads: whatever the agent asked for could never reach it.
  close();
  {
    std::lock_guard lock(mutex_);
    if (toldGone_) {
      return;
    }
    toldGone_ = true;
  }
  if (gone_) {
    gone_();
  }
}

void MCPBridge::work() {
  for (;;) {
    std::shared_ptr<Call> call;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !queue_.empty() || closed_ || stopping_; });
      if (queue_.empty()) {
        // The input has ended and every call it brought has been answered.
        workEnded_ = true;
        break;
      }
      call = queue_.front();
      queue_.pop_front();
      current_ = call;
    }
    changed_.notify_all();
    reply(call, server_.call(call->params, call->withdrawal));
    {
      std::lock_guard lock(mutex_);
      current_ = nullptr;
    }
    changed_.notify_all();
  }
  changed_.notify_all();
}

void MCPBridge::runWithdrawals() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // The caller's last call may still withdraw its own request as it ends.
    changed_.wait(lock, [&] { return !withdrawals_.empty() || (stopping_ && workEnded_); });
    if (withdrawals_.empty()) {
      return;
    }
    const std::string requestID = std::move(withdrawals_.front());
    withdrawals_.pop_front();
    withdrawing_ = true;
    lock.unlock();
    server_.cancel(requestID);
    lock.lock();
    withdrawing_ = false;
    changed_.notify_all();
  }
}

void MCPBridge::runErrands() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return !listings_.empty() || (stopping_ && workEnded_); });
    if (!listings_.empty()) {
      listing_ = listings_.front();
      listings_.pop_front();
      errandRunning_ = true;
      const std::shared_ptr<Call> call = listing_;
      lock.unlock();
      reply(call, server_.call(call->params));
    } else {
      // Going away, with the caller done and nothing left to send.
      return;
    }
    lock.lock();
    listing_ = nullptr;
    errandRunning_ = false;
    changed_.notify_all();
  }
}

void MCPBridge::tick() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopping_) {
      return;
    }
    // The call due soonest among those that asked for progress.
    std::shared_ptr<Call> call;
    const auto consider = [&](const std::shared_ptr<Call>& candidate) {
      if (candidate && candidate->progressToken && !candidate->answered && !candidate->cancelled &&
          (!call || candidate->nextTick < call->nextTick)) {
        call = candidate;
      }
    };
    consider(current_);
    for (const auto& waiting : queue_) {
      consider(waiting);
    }
    if (!call || closed_) {
      changed_.wait(lock);
      continue;
    }
    if (std::chrono::steady_clock::now() < call->nextTick) {
      changed_.wait_until(lock, call->nextTick);
      continue;
    }
    const int progress = ++call->progress;
    call->nextTick += progress_.every;
    lock.unlock();
    const json note = {
        {"jsonrpc", "2.0"},
        {"method", "notifications/progress"},
        {"params", {{"progressToken", *call->progressToken}, {"progress", progress}, {"message", kWaiting}}}};
    if (auto line = MCPServer::written(note)) {
      writer_.write(*line, [&] {
        std::lock_guard held(mutex_);
        return !call->answered && !call->cancelled && !closed_;
      });
    }
    checkOutput();
    lock.lock();
  }
}

}  // namespace vellacort::service
