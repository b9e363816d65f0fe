#pragma once
// MCPBridge serves one agent's MCP session over a byte stream, keeping the
// session alive while a tool call waits for the person's phone: the agent
// may ping, cancel the call, ask for progress or go away meanwhile, and
// each of these is heard at once. The `mcp` command runs one on standard
// input and output; tests feed it lines.
//
// Five threads:
// - the reader (the caller of serve, or of feed and close) takes each line
//   as it comes, and never waits for the service. A "tools/call" that may
//   ask the person joins the queue; "list_credentials", which asks nothing
//   of them, is handed to the errand thread; "notifications/cancelled"
//   withdraws the call it names; every other message is answered at once
//   by MCPServer::handle.
// - the caller thread runs the queued tool calls one at a time, in the
//   order they came, and writes each reply unless its call was cancelled.
// - the withdrawer sends the withdrawals' cancels to the service, one at a
//   time. It never writes to the output, so an agent that has stopped
//   reading cannot hold a withdrawal back.
// - the errand thread answers the listings, one at a time: short service
//   ops the reader must not wait for.
// - the ticker sends "notifications/progress" to each call that carried a
//   progress token, the first note soon after the call came and then on a
//   steady rhythm (ProgressRhythm), whether it runs or waits its turn, and
//   never after its reply.
//
// A cancelled call gets no reply, as MCP asks; its request is withdrawn on
// the service through the call's Withdrawal (Withdrawal.hpp). A call the
// cancel came too late for (its approval redeemed, or its brokered call
// sent) is answered all the same: it cannot be taken back, and its answer
// is what tells the agent not to make it again. A client that has given a
// call up ignores its late reply, so the answer is kept (kMaxLate at most)
// and told again, first in the content of the next tool call's result. At the end of
// input every running or queued call is withdrawn: nothing new is raised,
// no brokered call is made, queued calls end at once, and their replies
// are still written for a client that reads on. A line that cannot be
// written means nobody reads: the bridge then ends as at the end of input,
// and tells whoever asked through `gone`.
//
// One mutex guards the queues, the running calls and the flags. The lock
// order is the writer's lock (LineWriter), then this mutex, then a call's
// Withdrawal; the gate's cancel runs under none of them.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "service/client/LineWriter.hpp"
#include "service/client/MCPServer.hpp"
#include "service/client/Withdrawal.hpp"

namespace vellacort::service {

class MCPBridge {
 public:
  // ProgressRhythm is when a waiting call with a progress token says it
  // still waits: `first` after it came, then every `every`.
  struct ProgressRhythm {
    std::chrono::milliseconds first;
    std::chrono::milliseconds every;
  };
  // A note every second from a second after the call came, so a client
  // whose timeout is a few seconds and restarts on progress never gives up
  // the call the person is about to approve; a line a second costs little.
  static constexpr ProgressRhythm kProgress{std::chrono::milliseconds(1000), std::chrono::milliseconds(1000)};
  // The progress notes' message.
  static constexpr const char* kWaiting = "waiting for the person to answer on their phone";
  // The most tool calls that may wait their turn behind the running one,
  // and the most listings behind the one being answered; the service holds
  // no more than 64 of one agent's requests anyway.
  static constexpr std::size_t kMaxQueued = 64;
  // The most answers of calls cancelled too late that wait to be told
  // with the next result; the oldest makes way.
  static constexpr std::size_t kMaxLate = 8;
  // What opens the note of such an answer, before the call's id.
  static constexpr const char* kLate = "an earlier call was cancelled after it had gone out, so it was made: call ";

  // The sentence of a tool call past kMaxQueued.
  static constexpr const char* kTooMany = "too many tool calls are waiting their turn — let one finish first";

  // Gone is told, once and on whichever thread found it, that the output
  // has lost its reader and every call has been withdrawn.
  using Gone = std::function<void()>;

  // MCPBridge answers through `server` and writes to `writer`, both of which
  // must outlive it; its threads start at once.
  MCPBridge(MCPServer& server, LineWriter& writer, ProgressRhythm progress = kProgress, Gone gone = {});
  // The destructor ends the input (see close) and waits for every call and
  // every errand.
  ~MCPBridge();
  MCPBridge(const MCPBridge&) = delete;
  MCPBridge& operator=(const MCPBridge&) = delete;

  // serve reads `input` until it ends, a line at a time, then closes. A
  // line longer than MCPServer::kMaxLine is never buffered: it is answered
  // with the error "that line is too long", under the id one of its ends
  // shows (null when neither does). A last line without its newline is
  // dropped unanswered.
  void serve(std::istream& input);

  // feed takes one line, without its newline.
  void feed(std::string_view line);
  // close is the end of input: every running or queued call is withdrawn
  // and later lines are ignored. It does not wait; from any thread.
  void close();
  // settle waits until every withdrawal so far has reached the service or
  // failed to, each within the gate's own limits. It never waits on the
  // output: a listing or a reply stuck on a full pipe does not hold it.
  void settle();
  // settle waits as settle does for at most `within`, and gives whether
  // every withdrawal so far is done.
  bool settle(std::chrono::milliseconds within);
  // ended waits up to `within` for every call and errand to have ended
  // after close, and gives whether they did.
  bool ended(std::chrono::milliseconds within);

 private:
  struct Call {
    Call(nlohmann::json id, nlohmann::json params, std::optional<nlohmann::json> progressToken,
         Withdrawal::Cancel cancel)
        : id(std::move(id)),
          params(std::move(params)),
          progressToken(std::move(progressToken)),
          withdrawal(std::move(cancel)) {}
    const nlohmann::json id;
    const nlohmann::json params;
    const std::optional<nlohmann::json> progressToken;
    Withdrawal withdrawal;
    // Guarded by the bridge's mutex:
    bool cancelled = false;  // the agent cancelled it: no reply unless it went out
    bool answered = false;   // its reply is written: nothing more about it
    int progress = 0;        // progress notes sent
    std::chrono::steady_clock::time_point nextTick;
  };

  void say(const nlohmann::json& reply);
  void queue(const nlohmann::json& message);
  void cancel(const nlohmann::json& requestID);
  void withdrawOnService(const std::string& requestID);
  void reply(const std::shared_ptr<Call>& call, nlohmann::json result);
  void checkOutput();
  void work();
  void runWithdrawals();
  void runErrands();
  void tick();

  MCPServer& server_;
  LineWriter& writer_;
  const ProgressRhythm progress_;
  const Gone gone_;

  std::mutex mutex_;  // guards everything below but the threads
  std::condition_variable changed_;
  std::deque<std::shared_ptr<Call>> queue_;     // calls waiting their turn
  std::shared_ptr<Call> current_;               // the call the caller runs
  std::deque<std::shared_ptr<Call>> listings_;  // listings waiting for the errand thread
  std::shared_ptr<Call> listing_;               // the listing being answered
  // Raised requests to cancel on the service: one at most for each call,
  // and calls are raised one at a time, so it stays short.
  std::deque<std::string> withdrawals_;
  // Notes of the answers of calls cancelled after they went out, for the
  // next tool call's result.
  std::deque<nlohmann::json> late_;
  bool withdrawing_ = false;  // the withdrawer is sending one
  bool errandRunning_ = false;
  bool closed_ = false;    // the input has ended
  bool stopping_ = false;  // the bridge is going away
  bool workEnded_ = false;
  bool toldGone_ = false;

  std::thread worker_;
  std::thread withdrawer_;
  std::thread errands_;
  std::thread ticker_;
};

}  // namespace vellacort::service
