// The bridge while a tool call waits: what the agent says meanwhile is
// heard at once, a call it gives up is withdrawn and never answered, and
// progress notes come only while a call that asked for them runs. The gate
// here holds each raised request until the test answers it, as the phone
// would, and uses the call's withdrawal as the real gate does.
#include "service/client/LongLineId.hpp"
#include "service/client/MCPBridge.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vellacort::service {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// kPatience bounds every wait on what the bridge does at once or within
// the short progress intervals the tests here set: far longer than that
// takes on a loaded machine under a sanitizer.
constexpr milliseconds kPatience{20000};

// HeldGate raises "r1", "r2", ... and holds each until the test approves it
// or its call is withdrawn; an approved call commits before it "performs".
class HeldGate final : public Gate {
 public:
  Answer ask(const std::string& operation, const json&, const std::optional<std::string>&,
             Withdrawal& withdrawal) override {
    auto [verdict, id] = hold(withdrawal);
    return {verdict, id, operation, ""};
  }
  Sent send(const std::string&, const std::string&, const std::string&, const std::optional<json>&,
            const std::optional<json>&, const std::optional<std::string>&, Withdrawal& withdrawal) override {
    auto [verdict, id] = hold(withdrawal);
    Sent sent;
    sent.state = verdict;
    sent.requestID = id;
    if (verdict == Verdict::approved) {
      std::lock_guard lock(mutex_);
      ++performed;
      sent.status = 200;
      sent.body = "ok";
    }
    return sent;
  }
  SignedIn signIn(const std::string&, const std::optional<std::string>&, const std::optional<std::string>&,
                  Withdrawal& withdrawal) override {
    SignedIn out;
    std::tie(out.state, out.requestID) = hold(withdrawal);
    return out;
  }
  std::vector<json> credentials() override {
    std::unique_lock lock(mutex_);
    waitWhileStalled(lock);
    ++listed;
    return {};
  }
  void cancel(const std::string& requestID) override {
    std::unique_lock lock(mutex_);
    waitWhileStalled(lock);
    cancelled.push_back(requestID);
    changed_.notify_all();
  }

  // stall makes every later cancel and listing block, as a service that
  // has stopped answering would, until unstall.
  void stall() {
    std::lock_guard lock(mutex_);
    stalled_ = true;
  }
  void unstall() {
    std::lock_guard lock(mutex_);
    stalled_ = false;
    changed_.notify_all();
  }
  // waitBlocked waits until `count` ops are blocked by the stall.
  bool waitBlocked(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return blocked_ >= count; });
  }

  // approve lets the raised request `id` through.
  void approve(const std::string& id) {
    std::lock_guard lock(mutex_);
    approved_.push_back(id);
    changed_.notify_all();
  }
  // waitRaised waits until `count` requests have been raised.
  bool waitRaised(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return raised.size() >= count; });
  }
  // waitCancelled waits until `count` requests have been cancelled: a call
  // withdrawn while its request was being raised cancels it itself, on the
  // thread that runs it.
  bool waitCancelled(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return cancelled.size() >= count; });
  }
  template <typename T>
  T read(T HeldGate::*member) {
    std::lock_guard lock(mutex_);
    return this->*member;
  }

  std::vector<std::string> raised;
  std::vector<std::string> cancelled;
  int performed = 0;
  int listed = 0;

 private:
  std::pair<Verdict, std::string> hold(Withdrawal& withdrawal) {
    if (withdrawal.withdrawn()) {
      return {Verdict::cancelled, ""};
    }
    std::string id;
    {
      std::lock_guard lock(mutex_);
      id = "r" + std::to_string(raised.size() + 1);
      raised.push_back(id);
      changed_.notify_all();
    }
    if (!withdrawal.raised(id)) {
      return {Verdict::cancelled, id};
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
      return std::count(approved_.begin(), approved_.end(), id) > 0 ||
             std::count(cancelled.begin(), cancelled.end(), id) > 0 || withdrawal.withdrawn();
    });
    if (std::count(cancelled.begin(), cancelled.end(), id) > 0) {
      return {Verdict::cancelled, id};
    }
    lock.unlock();
    if (!withdrawal.commit()) {
      return {Verdict::cancelled, id};
    }
    return {Verdict::approved, id};
  }

  void waitWhileStalled(std::unique_lock<std::mutex>& lock) {
    ++blocked_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !stalled_; });
    --blocked_;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> approved_;
  bool stalled_ = false;
  int blocked_ = 0;
};

// Output collects the lines the bridge writes, as the agent reads them.
class Output {
 public:
  LineWriter::Put put() {
    return [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      if (closed_) {
        ++refused_;
        return false;
      }
      lines_.emplace_back(line);
      changed_.notify_all();
      return true;
    };
  }
  // close makes every later line fail, as a pipe whose reader has gone.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  int refused() {
    std::lock_guard lock(mutex_);
    return refused_;
  }
  // line waits for the line that `match` picks, and gives it parsed.
  template <typename Match>
  std::optional<json> line(Match match, milliseconds patience = kPatience) {
    std::unique_lock lock(mutex_);
    std::optional<json> found;
    changed_.wait_for(lock, patience, [&] {
      for (const auto& line : lines_) {
        json parsed = json::parse(line);
        if (match(parsed)) {
          found = std::move(parsed);
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::optional<json> reply(const json& id, milliseconds patience = kPatience) {
    return line([&](const json& message) { return message.contains("id") && message["id"] == id; }, patience);
  }
  std::vector<json> all() {
    std::lock_guard lock(mutex_);
    std::vector<json> out;
    for (const auto& line : lines_) {
      out.push_back(json::parse(line));
    }
    return out;
  }
  std::vector<std::string> raw() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool closed_ = false;
  int refused_ = 0;
};

std::string toolCall(const json& id, const std::string& tool, const json& meta = nullptr) {
  json params = {{"name", tool}, {"arguments", {{"operation", "mail.send"}, {"reason", "tell Ann"}}}};
  if (!meta.is_null()) {
    params["_meta"] = meta;
  }
  return json({{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", params}}).dump();
}

std::string cancellation(const json& id) {
  return json({{"jsonrpc", "2.0"},
               {"method", "notifications/cancelled"},
               {"params", {{"requestId", id}, {"reason", "Request timed out"}}}})
      .dump();
}

std::string text(const json& reply) { return reply["result"]["content"][0]["text"].get<std::string>(); }

bool isProgress(const json& message) { return message.value("method", "") == "notifications/progress"; }

// World is what one bridge needs around it, made afresh for each case of a
// table.
struct World {
  HeldGate gate;
  MCPServer server{gate};
  Output output;
  LineWriter writer{output.put()};
};

class MCPBridgeTest : public ::testing::Test {
 protected:
  HeldGate gate_;
  MCPServer server_{gate_};
  Output output_;
  LineWriter writer_{output_.put()};
};

TEST_F(MCPBridgeTest, APingWhileACallWaitsIsAnsweredAtOnceAndTheCallAfterItsAnswer) {
  MCPBridge bridge(server_, writer_);
  bridge.feed(toolCall(1, "request_approval"));
  ASSERT_TRUE(gate_.waitRaised(1));
  bridge.feed(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
  bridge.feed(R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})");
  ASSERT_TRUE(output_.reply(3));
  EXPECT_EQ(json({{"jsonrpc", "2.0"}, {"id", 2}, {"result", json::object()}}), output_.all()[0]);
  EXPECT_FALSE(output_.reply(1, milliseconds(50)));

  gate_.approve("r1");
  const auto answered = output_.reply(1);
  ASSERT_TRUE(answered);
  EXPECT_EQ("approved — mail.send", text(*answered));
  bridge.close();
  EXPECT_TRUE(bridge.ended(kPatience));
}

TEST_F(MCPBridgeTest, AnUnknownToolIsRefusedAtOnceEvenWhileACallWaits) {
  MCPBridge bridge(server_, writer_);
  bridge.feed(toolCall(1, "request_approval"));
  ASSERT_TRUE(gate_.waitRaised(1));
  bridge.feed(toolCall(2, "send_mail"));
  const auto refused = output_.reply(2);
  ASSERT_TRUE(refused);
  EXPECT_EQ(MCPServer::error(2, -32602, "Unknown tool: send_mail"), *refused);
  // It never reached the gate, nor waited behind the call ahead of it.
  EXPECT_EQ(1u, gate_.read(&HeldGate::raised).size());
  EXPECT_FALSE(output_.reply(1, milliseconds(50)));
  gate_.approve("r1");
  EXPECT_TRUE(output_.reply(1));
  bridge.close();
  EXPECT_TRUE(bridge.ended(kPatience));
}

TEST_F(MCPBridgeTest, CallsRunOneAtATimeAndAreAnsweredInTheOrderTheyCame) {
  MCPBridge bridge(server_, writer_);
  bridge.feed(toolCall("a", "authenticated_request"));
  bridge.feed(toolCall("b", "request_approval"));
  bridge.feed(toolCall("c", "request_signin"));
  ASSERT_TRUE(gate_.waitRaised(1));
  // The second has not been raised while the first waits.
  EXPECT_EQ(1u, gate_.read(&HeldGate::raised).size());
  gate_.approve("r1");
  ASSERT_TRUE(gate_.waitRaised(2));
  gate_.approve("r2");
  ASSERT_TRUE(gate_.waitRaised(3));
  gate_.approve("r3");
  ASSERT_TRUE(output_.reply("c"));
  std::vector<json> ids;
  for (const auto& message : output_.all()) {
    ids.push_back(message["id"]);
  }
  EXPECT_EQ((std::vector<json>{"a", "b", "c"}), ids);
}

TEST_F(MCPBridgeTest, ACancelledCallIsWithdrawnAndNeverAnswered) {
  const struct {
    const char* why;
    const char* tool;
  } kCases[] = {
      {"an approval", "request_approval"},
      {"a brokered call", "authenticated_request"},
      {"a sign-in", "request_signin"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    World world;
    HeldGate& gate = world.gate;
    Output& output = world.output;
    MCPBridge bridge(world.server, world.writer);
    bridge.feed(toolCall(7, c.tool));
    ASSERT_TRUE(gate.waitRaised(1));
    bridge.feed(cancellation(7));
    ASSERT_TRUE(gate.waitCancelled(1));
    EXPECT_EQ((std::vector<std::string>{"r1"}), gate.read(&HeldGate::cancelled));
    // The bridge goes on: the next call runs and is answered.
    bridge.feed(toolCall(8, "request_approval"));
    ASSERT_TRUE(gate.waitRaised(2));
    gate.approve("r2");
    ASSERT_TRUE(output.reply(8));
    EXPECT_FALSE(output.reply(7, milliseconds(0)));
    EXPECT_EQ(0, gate.read(&HeldGate::performed));
  }
}

TEST_F(MCPBridgeTest, ACancelledCallStillWaitingItsTurnIsNeverRun) {
  MCPBridge bridge(server_, writer_);
  bridge.feed(toolCall(1, "authenticated_request"));
  bridge.feed(toolCall(2, "authenticated_request"));
  bridge.feed(toolCall(3, "authenticated_request"));
  ASSERT_TRUE(gate_.waitRaised(1));
  bridge.feed(cancellation(2));
  gate_.approve("r1");
  ASSERT_TRUE(output_.reply(1));
  ASSERT_TRUE(gate_.waitRaised(2));
  gate_.approve("r2");
  const auto third = output_.reply(3);
  ASSERT_TRUE(third);
  // The second call raised nothing: the one raised next belongs to the third.
  EXPECT_EQ(2u, gate_.read(&HeldGate::raised).size());
  EXPECT_TRUE(gate_.read(&HeldGate::cancelled).empty());
  EXPECT_FALSE(output_.reply(2, milliseconds(0)));
  EXPECT_EQ(2, gate_.read(&HeldGate::performed));
}

TEST_F(MCPBridgeTest, ACancellationOfAnUnknownOrFinishedCallIsIgnored) {
  MCPBridge bridge(server_, writer_);
  bridge.feed(toolCall(1, "request_approval"));
  ASSERT_TRUE(gate_.waitRaised(1));
  gate_.approve("r1");
  ASSERT_TRUE(output_.reply(1));
  bridge.feed(cancellation(1));
  bridge.feed(cancellation("never sent"));
  // The id's type counts: 1 is not "1".
  bridge.feed(toolCall(2, "request_approval"));
  ASSERT_TRUE(gate_.waitRaised(2));
  bridge.feed(cancellation("2"));
  bridge.feed(R"({"jsonrpc":"2.0","method":"notifications/cancelled"})");
  bridge.feed(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"reason":"none named"}})");
  gate_.approve("r2");
  ASSERT_TRUE(output_.reply(2));
  EXPECT_TRUE(gate_.read(&HeldGate::cancelled).empty());
  EXPECT_EQ(2u, output_.all().size());
}

TEST_F(MCPBridgeTest, TheEndOfInputWithdrawsTheWaitingCallAndRaisesNothingQueued) {
  MCPBridge bridge(server_, writer_);
  bridge.feed(toolCall(1, "authenticated_request"));
  bridge.feed(toolCall(2, "authenticated_request"));
  bridge.feed(toolCall(3, "list_credentials"));
  ASSERT_TRUE(gate_.waitRaised(1));
  bridge.close();
  EXPECT_TRUE(bridge.ended(kPatience));
  EXPECT_EQ((std::vector<std::string>{"r1"}), gate_.read(&HeldGate::cancelled));
  EXPECT_EQ(1u, gate_.read(&HeldGate::raised).size());
  EXPECT_EQ(0, gate_.read(&HeldGate::performed));
  // A client that still reads is told each call's end; a listing raises
  // nothing and is still given.
  const auto first = output_.reply(1);
  ASSERT_TRUE(first);
  EXPECT_EQ("cancelled r1", text(*first));
  ASSERT_TRUE(output_.reply(2));
  EXPECT_EQ("cancelled", text(*output_.reply(2)));
  ASSERT_TRUE(output_.reply(3));
  EXPECT_EQ(1, gate_.read(&HeldGate::listed));
  // Lines after the end are not read.
  bridge.feed(R"({"jsonrpc":"2.0","id":9,"method":"ping"})");
  EXPECT_FALSE(output_.reply(9, milliseconds(0)));
}

TEST_F(MCPBridgeTest, ACallApprovedAfterItWasCancelledPerformsNothing) {
  // The cancel could not reach the request (the gate lost it): the
  // approval arrives all the same, and the withdrawal stops the perform.
  class LostCancels final : public Gate {
   public:
    Answer ask(const std::string&, const json&, const std::optional<std::string>&, Withdrawal&) override { return {}; }
    Sent send(const std::string&, const std::string&, const std::string&, const std::optional<json>&,
              const std::optional<json>&, const std::optional<std::string>&, Withdrawal& withdrawal) override {
      EXPECT_TRUE(withdrawal.raised("r1"));
      std::unique_lock lock(mutex);
      raised = true;
      changed.notify_all();
      changed.wait(lock, [&] { return approved; });
      lock.unlock();
      Sent sent;
      sent.requestID = "r1";
      sent.state = withdrawal.commit() ? Verdict::approved : Verdict::cancelled;
      performed = sent.state == Verdict::approved;
      return sent;
    }
    SignedIn signIn(const std::string&, const std::optional<std::string>&, const std::optional<std::string>&,
                    Withdrawal&) override {
      return {};
    }
    std::vector<json> credentials() override { return {}; }
    void cancel(const std::string&) override {}

    std::mutex mutex;
    std::condition_variable changed;
    bool raised = false;
    bool approved = false;
    bool performed = false;
  } gate;
  MCPServer server(gate);
  MCPBridge bridge(server, writer_);
  bridge.feed(toolCall(1, "authenticated_request"));
  {
    std::unique_lock lock(gate.mutex);
    ASSERT_TRUE(gate.changed.wait_for(lock, kPatience, [&] { return gate.raised; }));
  }
  bridge.feed(cancellation(1));
  {
    std::lock_guard lock(gate.mutex);
    gate.approved = true;
    gate.changed.notify_all();
  }
  bridge.close();
  ASSERT_TRUE(bridge.ended(kPatience));
  EXPECT_FALSE(gate.performed);
  EXPECT_TRUE(output_.all().empty());
}

// PerformingGate runs one brokered call "r1" in the steps a cancel may land
// between: raised, approved, committed, performing, answered. Each step
// waits for the test to let it past.
class PerformingGate final : public Gate {
 public:
  enum Step { raised, approved, performing, answered };

  Answer ask(const std::string&, const json&, const std::optional<std::string>&, Withdrawal&) override { return {}; }
  Sent send(const std::string&, const std::string&, const std::string&, const std::optional<json>&,
            const std::optional<json>&, const std::optional<std::string>&, Withdrawal& withdrawal) override {
    Sent sent;
    sent.requestID = "r1";
    sent.state = Verdict::cancelled;
    if (!withdrawal.raised("r1")) {
      return sent;
    }
    reach(raised);
    if (!pass(approved, withdrawal, !approvalWins) || !withdrawal.commit()) {
      return sent;
    }
    reach(performing);
    pass(answered, withdrawal, false);
    std::lock_guard lock(mutex_);
    ++performed;
    sent.state = Verdict::approved;
    sent.status = 201;
    sent.body = "issue 7 opened";
    return sent;
  }
  SignedIn signIn(const std::string&, const std::optional<std::string>&, const std::optional<std::string>&,
                  Withdrawal&) override {
    return {};
  }
  std::vector<json> credentials() override { return {}; }
  void cancel(const std::string& requestID) override {
    std::lock_guard lock(mutex_);
    cancelled.push_back(requestID);
    changed_.notify_all();
  }

  // waitFor waits until the call has reached `step`.
  bool waitFor(Step step) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return reached_ >= step; });
  }
  // let lets the call past `step`.
  void let(Step step) {
    std::lock_guard lock(mutex_);
    let_ = std::max(let_, static_cast<int>(step));
    changed_.notify_all();
  }
  template <typename T>
  T read(T PerformingGate::*member) {
    std::lock_guard lock(mutex_);
    return this->*member;
  }

  std::vector<std::string> cancelled;
  int performed = 0;
  // The approval is read before the withdrawal is looked at, as a poll
  // answered "approved" the moment the agent gave up.
  bool approvalWins = false;

 private:
  void reach(Step step) {
    std::lock_guard lock(mutex_);
    reached_ = step;
    changed_.notify_all();
  }
  // pass waits to be let past `step`; a withdrawal stops the wait when
  // `stoppable`, as the service's cancel wakes a held poll.
  bool pass(Step step, const Withdrawal& withdrawal, bool stoppable = true) {
    std::unique_lock lock(mutex_);
    while (let_ < step) {
      if (stoppable && withdrawal.withdrawn()) {
        return false;
      }
      changed_.wait_for(lock, std::chrono::milliseconds(5));
    }
    return true;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int reached_ = -1;
  int let_ = -1;
};

TEST_F(MCPBridgeTest, ACancelBeforeTheCallWentOutWithdrawsItAndOneAfterKeepsItsAnswer) {
  using Step = PerformingGate::Step;
  const struct {
    const char* why;
    Step reached;        // where the call is when the cancel lands
    Step approvedAfter;  // the phone's approval lands after the cancel
    bool answered;       // the agent is told the upstream's answer
  } kCases[] = {
      {"before the approval: withdrawn, nothing goes out", Step::raised, Step::raised, false},
      {"between the approval and the commit: withdrawn all the same", Step::raised, Step::approved, false},
      {"during the perform: it went out, and its answer is written", Step::performing, Step::performing, true},
      {"after the answer: ignored", Step::answered, Step::answered, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    PerformingGate gate;
    gate.approvalWins = c.approvedAfter == Step::approved;
    MCPServer server(gate);
    Output output;
    LineWriter writer(output.put());
    MCPBridge bridge(server, writer);
    bridge.feed(toolCall(1, "authenticated_request"));
    ASSERT_TRUE(gate.waitFor(Step::raised));
    if (c.reached >= Step::performing) {
      gate.let(Step::approved);
      ASSERT_TRUE(gate.waitFor(Step::performing));
    }
    if (c.reached == Step::answered) {
      gate.let(Step::answered);
      ASSERT_TRUE(output.reply(1));
    }
    bridge.feed(cancellation(1));
    if (c.approvedAfter == Step::approved) {
      ASSERT_TRUE(bridge.settle(kPatience));
      gate.let(Step::approved);
    }
    gate.let(Step::answered);
    // The agent's next call, answered at once now.
    bridge.feed(toolCall(2, "authenticated_request"));
    const auto next = output.reply(2);
    ASSERT_TRUE(next);
    bridge.close();
    ASSERT_TRUE(bridge.ended(kPatience));
    const auto reply = output.reply(1, milliseconds(0));
    const json& content = (*next)["result"]["content"];
    if (c.answered) {
      ASSERT_TRUE(reply);
      EXPECT_EQ("upstream 201\nissue 7 opened", text(*reply));
      EXPECT_EQ(2, gate.read(&PerformingGate::performed));
      EXPECT_TRUE(gate.read(&PerformingGate::cancelled).empty());
    } else {
      EXPECT_FALSE(reply);
      EXPECT_EQ(1, gate.read(&PerformingGate::performed));
      EXPECT_EQ((std::vector<std::string>{"r1"}), gate.read(&PerformingGate::cancelled));
    }
    // A call given up after it went out is told again with the next result,
    // whose client still listens; one answered before its cancel is not.
    if (c.reached == Step::performing) {
      ASSERT_EQ(2u, content.size());
      EXPECT_EQ(std::string(MCPBridge::kLate) + "1: upstream 201\nissue 7 opened", content[0]["text"]);
    } else {
      EXPECT_EQ(1u, content.size());
    }
    EXPECT_EQ("upstream 201\nissue 7 opened", content.back()["text"]);
    // Nothing was said of the call twice.
    int lines = 0;
    for (const auto& message : output.all()) {
      lines += message.contains("id") && message["id"] == 1 ? 1 : 0;
    }
    EXPECT_EQ(c.answered ? 1 : 0, lines);
  }
}

TEST_F(MCPBridgeTest, ProgressCountsUpWhileACallWithATokenWaitsAndStopsAtItsReply) {
  const struct {
    const char* why;
    json token;
  } kCases[] = {
      {"a text token", "tok-1"},
      {"a number token", 42},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    World world;
    HeldGate& gate = world.gate;
    Output& output = world.output;
    MCPBridge bridge(world.server, world.writer, {milliseconds(20), milliseconds(20)});
    bridge.feed(toolCall(1, "authenticated_request", {{"progressToken", c.token}}));
    ASSERT_TRUE(gate.waitRaised(1));
    ASSERT_TRUE(
        output.line([](const json& message) { return isProgress(message) && message["params"]["progress"] == 3; }));
    gate.approve("r1");
    ASSERT_TRUE(output.reply(1));
    // Whatever the ticker had in hand when the reply went is never written after it.
    std::this_thread::sleep_for(milliseconds(100));
    const auto lines = output.all();
    const auto reply =
        std::find_if(lines.begin(), lines.end(), [](const json& message) { return message.contains("id"); });
    ASSERT_NE(lines.end(), reply);
    EXPECT_TRUE(std::none_of(reply + 1, lines.end(), isProgress));
    int expected = 1;
    for (auto note = lines.begin(); note != reply; ++note) {
      ASSERT_TRUE(isProgress(*note)) << note->dump();
      EXPECT_EQ(
          json({{"jsonrpc", "2.0"},
                {"method", "notifications/progress"},
                {"params", {{"progressToken", c.token}, {"progress", expected++}, {"message", MCPBridge::kWaiting}}}}),
          *note);
    }
  }
}

TEST_F(MCPBridgeTest, TheFirstProgressNoteComesSoonWhateverTheRhythmAfterIt) {
  // A client that gives up after a few seconds unless it hears progress
  // must hear the first note long before the slow rhythm's first beat,
  // whether the call runs or waits its turn.
  MCPBridge bridge(server_, writer_, {milliseconds(20), std::chrono::hours(1)});
  bridge.feed(toolCall(1, "request_approval", {{"progressToken", "running"}}));
  bridge.feed(toolCall(2, "request_approval", {{"progressToken", "queued"}}));
  ASSERT_TRUE(gate_.waitRaised(1));
  for (const char* token : {"running", "queued"}) {
    SCOPED_TRACE(token);
    const auto note = output_.line(
        [&](const json& message) { return isProgress(message) && message["params"]["progressToken"] == token; });
    ASSERT_TRUE(note);
    EXPECT_EQ(1, (*note)["params"]["progress"]);
  }
  gate_.approve("r1");
  ASSERT_TRUE(gate_.waitRaised(2));
  gate_.approve("r2");
  ASSERT_TRUE(output_.reply(2));
  const auto lines = output_.all();
  EXPECT_EQ(2, std::count_if(lines.begin(), lines.end(), isProgress));
}

TEST_F(MCPBridgeTest, ACallWithoutATokenGetsNoProgressAndACancelledOneNoMore) {
  MCPBridge bridge(server_, writer_, {milliseconds(10), milliseconds(10)});
  bridge.feed(toolCall(1, "request_approval"));
  bridge.feed(toolCall(2, "request_approval", {{"progressToken", json::object()}}));
  bridge.feed(toolCall(3, "request_approval", {{"progressToken", "t"}}));
  ASSERT_TRUE(gate_.waitRaised(1));
  std::this_thread::sleep_for(milliseconds(60));
  gate_.approve("r1");
  ASSERT_TRUE(gate_.waitRaised(2));
  std::this_thread::sleep_for(milliseconds(60));
  gate_.approve("r2");
  ASSERT_TRUE(output_.reply(2));
  // The third call, waiting its turn with a token, is the only one told.
  auto lines = output_.all();
  EXPECT_TRUE(std::all_of(lines.begin(), lines.end(), [](const json& message) {
    return !isProgress(message) || message["params"]["progressToken"] == "t";
  }));

  ASSERT_TRUE(output_.line(isProgress));
  bridge.feed(cancellation(3));
  // A note that passed its check before the cancel may still be on its
  // way out, as it may be on the pipe; the ping's answer comes after it.
  bridge.feed(R"({"jsonrpc":"2.0","id":99,"method":"ping"})");
  ASSERT_TRUE(output_.reply(99));
  const auto noted = output_.all().size();
  std::this_thread::sleep_for(milliseconds(60));
  EXPECT_EQ(noted, output_.all().size());
  bridge.close();
  ASSERT_TRUE(bridge.ended(kPatience));
  EXPECT_EQ(noted, output_.all().size());
}

TEST_F(MCPBridgeTest, LinesFromEveryThreadReachTheOutputWhole) {
  MCPBridge bridge(server_, writer_, {milliseconds(1), milliseconds(1)});
  bridge.feed(toolCall(0, "request_approval", {{"progressToken", "t"}}));
  ASSERT_TRUE(gate_.waitRaised(1));
  std::thread answering([&] { gate_.approve("r1"); });
  for (int i = 1; i <= 200; ++i) {
    bridge.feed(json({{"jsonrpc", "2.0"}, {"id", i}, {"method", "ping"}}).dump());
  }
  answering.join();
  ASSERT_TRUE(output_.reply(0));
  ASSERT_TRUE(output_.reply(200));
  for (const auto& line : output_.raw()) {
    ASSERT_EQ(line.size() - 1, line.find('\n')) << line;
    EXPECT_TRUE(json::accept(line)) << line;
  }
}

TEST_F(MCPBridgeTest, CallsPastTheQueuesBoundAreRefusedAtOnce) {
  // Calls that may ask the person wait behind the one that waits for the
  // phone; listings wait behind the one a stalled service holds. Each queue
  // has its own bound.
  const struct {
    const char* why;
    const char* tool;
  } kCases[] = {
      {"calls for the phone", "request_approval"},
      {"listings", "list_credentials"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    World world;
    HeldGate& gate = world.gate;
    Output& output = world.output;
    const bool listing = std::string(c.tool) == "list_credentials";
    if (listing) {
      gate.stall();
    }
    MCPBridge bridge(world.server, world.writer);
    bridge.feed(toolCall(0, c.tool));
    ASSERT_TRUE(listing ? gate.waitBlocked(1) : gate.waitRaised(1));
    const int last = static_cast<int>(MCPBridge::kMaxQueued + 1);
    for (int i = 1; i <= last; ++i) {
      bridge.feed(toolCall(i, c.tool));
    }
    const auto refused = output.reply(last);
    ASSERT_TRUE(refused);
    EXPECT_EQ(MCPServer::result(last, MCPServer::said(MCPBridge::kTooMany, true)), *refused);
    // The listings go on once the service answers; the queued calls end
    // at the end of input.
    if (listing) {
      gate.unstall();
    }
    bridge.close();
    ASSERT_TRUE(output.reply(last - 1));
    ASSERT_TRUE(bridge.ended(kPatience));
    EXPECT_EQ(listing ? last : 0, gate.read(&HeldGate::listed));
    EXPECT_EQ(listing ? 0u : 1u, gate.read(&HeldGate::raised).size());
  }
}

TEST_F(MCPBridgeTest, AListingWhileACallWaitsForThePhoneIsAnsweredAtOnce) {
  MCPBridge bridge(server_, writer_);
  bridge.feed(toolCall(1, "request_approval"));
  ASSERT_TRUE(gate_.waitRaised(1));
  bridge.feed(toolCall(2, "list_credentials"));
  const auto listed = output_.reply(2);
  ASSERT_TRUE(listed);
  EXPECT_FALSE((*listed)["result"]["isError"].get<bool>());
  EXPECT_EQ(0u, text(*listed).rfind("the store is empty", 0)) << text(*listed);
  EXPECT_FALSE(output_.reply(1, milliseconds(0)));
  gate_.approve("r1");
  ASSERT_TRUE(output_.reply(1));
  bridge.close();
  ASSERT_TRUE(bridge.ended(kPatience));
  EXPECT_EQ(1, gate_.read(&HeldGate::listed));
}

TEST_F(MCPBridgeTest, ACallWaitingItsTurnHearsProgressWhenItCarriesAToken) {
  MCPBridge bridge(server_, writer_, {milliseconds(20), milliseconds(20)});
  bridge.feed(toolCall(1, "request_approval"));
  bridge.feed(toolCall(2, "authenticated_request", {{"progressToken", "queued"}}));
  bridge.feed(toolCall(3, "request_signin"));
  ASSERT_TRUE(gate_.waitRaised(1));
  ASSERT_TRUE(
      output_.line([](const json& message) { return isProgress(message) && message["params"]["progress"] == 3; }));
  // Still waiting its turn: only the first call has been raised.
  EXPECT_EQ(1u, gate_.read(&HeldGate::raised).size());
  gate_.approve("r1");
  ASSERT_TRUE(gate_.waitRaised(2));
  // Its count goes on while it runs.
  ASSERT_TRUE(
      output_.line([](const json& message) { return isProgress(message) && message["params"]["progress"] == 5; }));
  gate_.approve("r2");
  ASSERT_TRUE(output_.reply(2));
  ASSERT_TRUE(gate_.waitRaised(3));
  std::this_thread::sleep_for(milliseconds(100));
  gate_.approve("r3");
  ASSERT_TRUE(output_.reply(3));

  const auto lines = output_.all();
  const auto second =
      std::find_if(lines.begin(), lines.end(), [](const json& message) { return message.value("id", json()) == 2; });
  ASSERT_NE(lines.end(), second);
  EXPECT_TRUE(std::none_of(second + 1, lines.end(), isProgress));
  int expected = 1;
  for (const auto& message : lines) {
    if (isProgress(message)) {
      EXPECT_EQ(json({{"progressToken", "queued"}, {"progress", expected++}, {"message", MCPBridge::kWaiting}}),
                message["params"]);
    }
  }
}

TEST_F(MCPBridgeTest, ACancelWhileTheServiceStallsDoesNotHoldTheReader) {
  MCPBridge bridge(server_, writer_);
  bridge.feed(toolCall(1, "authenticated_request"));
  ASSERT_TRUE(gate_.waitRaised(1));
  gate_.stall();
  // The agent's lines come from a thread of their own, so a reader held by
  // the stalled cancel fails the test rather than hanging it.
  std::thread agent([&] {
    bridge.feed(cancellation(1));
    bridge.feed(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
  });
  EXPECT_TRUE(gate_.waitBlocked(1));
  EXPECT_EQ(json({{"jsonrpc", "2.0"}, {"id", 2}, {"result", json::object()}}), output_.reply(2));
  gate_.unstall();
  agent.join();
  ASSERT_TRUE(gate_.waitCancelled(1));
  EXPECT_EQ((std::vector<std::string>{"r1"}), gate_.read(&HeldGate::cancelled));
  bridge.close();
  ASSERT_TRUE(bridge.ended(kPatience));
  EXPECT_FALSE(output_.reply(1, milliseconds(0)));
  EXPECT_EQ(0, gate_.read(&HeldGate::performed));
}

TEST_F(MCPBridgeTest, AnOutputNobodyReadsWithdrawsEveryCallAndEndsTheBridge) {
  const struct {
    const char* why;
    bool approve;  // the failed line is the waiting call's own reply, not a ping's
    std::vector<std::string> cancelled;
    int performed;
  } kCases[] = {
      {"a ping's answer", false, {"r1"}, 0},
      {"the reply of a call approved meanwhile", true, {}, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    World world;
    HeldGate& gate = world.gate;
    Output& output = world.output;
    std::mutex mutex;
    int told = 0;
    MCPBridge bridge(world.server, world.writer, MCPBridge::kProgress, [&] {
      std::lock_guard lock(mutex);
      ++told;
    });
    bridge.feed(toolCall(1, "authenticated_request"));
    bridge.feed(toolCall(2, "authenticated_request"));
    ASSERT_TRUE(gate.waitRaised(1));
    output.close();
    if (c.approve) {
      gate.approve("r1");
    } else {
      bridge.feed(R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
    }
    ASSERT_TRUE(bridge.ended(kPatience));
    EXPECT_EQ(c.cancelled, gate.read(&HeldGate::cancelled));
    // The queued call was never raised, and nothing was tried after the
    // first line that failed.
    EXPECT_EQ(1u, gate.read(&HeldGate::raised).size());
    EXPECT_EQ(c.performed, gate.read(&HeldGate::performed));
    EXPECT_EQ(1, output.refused());
    {
      std::lock_guard lock(mutex);
      EXPECT_EQ(1, told);
    }
    // The bridge has ended: later lines are not read.
    bridge.feed(toolCall(4, "request_approval"));
    EXPECT_EQ(1u, gate.read(&HeldGate::raised).size());
  }
}

TEST_F(MCPBridgeTest, ServeReadsUntilTheEndAndWithdrawsWhatItLeaves) {
  std::istringstream in(toolCall(1, "authenticated_request") + "\n" + R"({"jsonrpc":"2.0","id":2,"method":"ping"})" +
                        "\n" + toolCall(3, "request_approval"));
  {
    MCPBridge bridge(server_, writer_);
    bridge.serve(in);
    EXPECT_TRUE(bridge.ended(kPatience));
  }
  EXPECT_EQ(0, gate_.read(&HeldGate::performed));
  ASSERT_TRUE(output_.reply(2));
  // The last line had no newline: never read.
  EXPECT_FALSE(output_.reply(3, milliseconds(0)));
}

// The bridge answers a line too long to read under the id LongLineId finds
// at its ends.
TEST(LongLineIdTest, TheIdIsATopLevelMemberAtEitherEnd) {
  const struct {
    const char* why;
    std::string head;
    std::string tail;
    json id;
  } kCases[] = {
      {"first", R"({"id":1,"method":"tools/call","params":{"a":"xxxx)", R"(xxx"}})", 1},
      {"after other members", R"( { "jsonrpc" : "2.0" , "id" : "x-1" , "params":[1,{"a":"}"}],"y)", "", "x-1"},
      {"after a value holding braces and escaped quotes", R"({"a":{"b":["}",{"c":"\"}"}]},"id":-2.5e3,"p)", "",
       -2500.0},
      {"last", R"({"method":"tools/call","params":{"a":"xx)", R"(xx"},"jsonrpc":"2.0","id":12})", 12},
      {"last, a text with an escaped quote", "", R"(x"},"id":"a\"b"})", "a\"b"},
      {"last, a text with an escaped backslash", "", R"(x"},"id":"a\\"})", "a\\"},
      {"last, with blanks and a line's carriage return", "", "x\"} , \"id\" :  42 }\r", 42},
      {"the start's first, when both ends show one", R"({"id":1,"p":"xx)", R"(xx","id":2})", 1},
      {"a value cut where the start ends", R"({"id":1)", R"(xx})", nullptr},
      {"a start cut before its id, and a nested id last", R"({"method":"x","params":{"a":"xx)", R"(x","id":3}})",
       nullptr},
      {"an id inside a text that ends the line", "", R"(x","note":"y,\"id\":4})", nullptr},
      {"a quote whose backslashes reach the cut", "", R"(\\"id":5})", nullptr},
      {"an id that is null", R"({"id":null,"p":"xx)", R"(x","id":null})", nullptr},
      {"an id that is an object", R"({"id":{"n":1},"p":"x)", "", nullptr},
      {"an id too large for a double", "", R"(x","id":1e999})", nullptr},
      {"not an object", R"(["id",1,"x)", R"(x",{"id":1}])", nullptr},
      {"an id spelled with an escape", R"({"\u0069d":1,"p":"x)", R"(x","\u0069d":1})", nullptr},
      {"nothing", "", "", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.id, LongLineId::of(c.head, c.tail));
  }
}

}  // namespace
}  // namespace vellacort::service
