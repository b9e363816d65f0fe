/*
 * Drives a SocketGate against a scripted service and checks both the ops it sends and the verdicts
 * it reports. A call raises a request, polls until the service decides, then redeems the approval
 * or has the request performed; a sign-in also lists the credentials before and after, to see its
 * session arrive. The script, the gate and its naps share one fake clock, so waits of many seconds
 * run at once and end at exact times. Each test loads the replies in the order the gate will ask
 * for them, and an op past the end of the script fails the test. The last tests withdraw a call at
 * different points and check what still goes out.
 */
#include "service/client/SocketGate.hpp"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/JsonWriter.hpp"
#include "service/base/AgentProtocol.hpp"

#include "service/base/ServiceError.hpp"
#include "support/FakeClock.hpp"
#include "support/SentenceOf.hpp"

namespace vellacort::service {
namespace {

using nlohmann::json;
using testing::sentenceOf;

constexpr const char* kPath = "/home/v/vellacort.sock";
constexpr const char* kDown = "nothing is listening at /home/v/vellacort.sock — is the service running?";
// The gate puts its own words before the sentence the transport threw, so an expected failure is
// both parts joined.
const std::string kUnreachable = std::string("vellacort is not reachable at ") + kPath + ": " + kDown;

// Step is one scripted exchange: the reply, or the failure sentence of a
// connection that could not be made, and how long the service held it.
struct Step {
  json reply;
  std::string failure;
  double held = 0;
  // What else happens while the service holds this op, such as the agent
  // giving up.
  std::function<void()> during = {};
};

Step answer(json reply, double held = 0) { return {std::move(reply), "", held}; }
// The reply stays null because call throws before it would return it.
Step unreachable() { return {json(), kDown, 0}; }
// pending is the service holding a poll for the whole wait the gate asks.
Step pending() { return answer({{"ok", true}, {"state", "pending"}}, SocketGate::kPollHold); }
Step decided(const char* state) { return answer({{"ok", true}, {"state", state}}); }

// ScriptedService plays the serving process: it answers each op with the
// next step, moving the clock by the time the step was held.
class ScriptedService final : public SocketGate::Transport {
 public:
  explicit ScriptedService(FakeClock& clock) : clock_(clock) {}

  // Plays one step per op, in a fixed order: record the op, take the step, move the clock, run
  // what happens meanwhile, then throw or reply.
  json call(const std::string& path, const std::string& client, const json& op) override {
    EXPECT_EQ(kPath, path);
    EXPECT_EQ("claude", client);
    // Recorded before anything can throw, so an op whose connection fails still counts in sent.
    sent.push_back(op);
    if (steps.empty()) {
      ADD_FAILURE() << "an op past the script: " << op.dump();
      throw ServiceError::internalFailure("the script ended");
    }
    // The step is copied and removed before during runs, so an op sent from inside during, such as
    // a cancel, takes the next step and not this one again.
    Step step = steps.front();
    steps.pop_front();
    // The clock moves first, so during sees the time at the end of the hold, and a failure also
    // comes only after the hold.
    clock_.advance(step.held);
    if (step.during) {
      step.during();
    }
    if (!step.failure.empty()) {
      throw ServiceError::refused(step.failure);
    }
    return step.reply;
  }

  std::deque<Step> steps;
  std::vector<json> sent;

 private:
  // A reference to the fixture's clock, which must outlive this service.
  FakeClock& clock_;
};

// Members are built in the order they are declared, and that order is needed here: the service
// refers to clock_, and gate_ takes both the service and the clock.
class SocketGateTest : public ::testing::Test {
 protected:
  // Replaces whatever steps were left but keeps the ops already sent, so a test that loops over
  // cases and looks at sent must clear it itself.
  void script(std::initializer_list<Step> steps) { service_->steps.assign(steps.begin(), steps.end()); }
  const std::vector<json>& sent() const { return service_->sent; }
  std::int64_t now() const { return clock_.nowSeconds(); }
  // The expiry is 300 s after the fake time at which the step is built, not the time at which it
  // is played.
  json raised(const char* id = "r1") {
    return {{"ok", true}, {"request_id", id}, {"summary", "send mail to ann"}, {"expires_at", now() + 300}};
  }

  FakeClock clock_;
  Withdrawal none_;
  std::shared_ptr<ScriptedService> service_ = std::make_shared<ScriptedService>(clock_);
  std::vector<double> naps_;
  // The nap handed to the gate does not sleep: it notes the length and moves the fake clock, so a
  // loop that naps until a deadline still reaches it.
  SocketGate gate_{kPath, "claude", service_, clock_, [this](double seconds) {
                     naps_.push_back(seconds);
                     clock_.advance(seconds);
                   }};
};

TEST_F(SocketGateTest, AServiceThatIsDownIsReportedByEveryOperation) {
  script({unreachable()});
  EXPECT_EQ((Answer{Verdict::failed, "", "", kUnreachable}), gate_.ask("mail.send", json::object(), "why", none_));

  // The one step was used up by the call before, so each call needs a fresh script.
  script({unreachable()});
  Sent sent = gate_.send("gh", "GET", "https://api.github.com/user", std::nullopt, std::nullopt, std::nullopt, none_);
  EXPECT_EQ(Verdict::failed, sent.state);
  EXPECT_EQ("", sent.requestID);
  EXPECT_EQ(kUnreachable, sent.why);

  // The sign-in looks for the session's earlier row first; that failure
  // alone is not reported.
  script({unreachable(), unreachable()});
  SignedIn signedIn = gate_.signIn("https://example.com", "example", std::nullopt, none_);
  EXPECT_EQ((SignedIn{Verdict::failed, "", "", {}, std::nullopt, false, kUnreachable}), signedIn);

  script({unreachable()});
  // Listing credentials has no verdict to return, so here the same sentence arrives in a
  // GateError.
  EXPECT_EQ(kUnreachable, sentenceOf<GateError>([&] { gate_.credentials(); }));
}

// The gate passes fields on without reading them, whatever their JSON type; only null is changed,
// to an empty object. The reason goes at the top of the op and is left out when none is given.
TEST_F(SocketGateTest, AskCarriesTheFieldsAsGivenAndTheReasonBesideThem) {
  const struct {
    const char* why;
    json fields;
    std::optional<std::string> reason;
    json sentFields;
  } kCases[] = {
      {"a reason", {{"to", "ann"}}, "x", {{"to", "ann"}}},
      // The service refuses a reason in the fields that is not the one given.
      {"the fields' own reason too", {{"to", "ann"}, {"reason", "y"}}, "x", {{"to", "ann"}, {"reason", "y"}}},
      {"no reason", {{"to", "ann"}}, std::nullopt, {{"to", "ann"}}},
      {"no fields", nullptr, "x", json::object()},
      // Fields that are no object go as given, for the service to refuse.
      {"fields written as JSON text", "{\"to\": \"ann\"}", "x", "{\"to\": \"ann\"}"},
      {"a list of pairs", json::array({json::array({"to", "ann"})}), "x", json::array({json::array({"to", "ann"})})},
      {"a number", 5, "x", 5},
      {"a flag", false, std::nullopt, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    service_->sent.clear();
    // A refusal ends the call after its first op, so sent holds the request alone.
    script({answer({{"ok", false}, {"error", "no"}})});
    gate_.ask("mail.send", c.fields, c.reason, none_);
    ASSERT_EQ(1u, sent().size());
    json op = {{"op", "request"}, {"operation", "mail.send"}, {"fields", c.sentFields}};
    if (c.reason) {
      op["reason"] = *c.reason;
    }
    EXPECT_EQ(op, sent()[0]);
  }
}

// The wait of 5 in each poll asks the service to hold the op, so the gate needs no nap between
// polls. Two pending answers lead to five ops: the request, three polls and the redeem.
TEST_F(SocketGateTest, AskPollsUntilDecidedThenRedeems) {
  script({answer(raised()), pending(), pending(), decided("approved"), answer({{"ok", true}, {"state", "approved"}})});
  EXPECT_EQ((Answer{Verdict::approved, "r1", "send mail to ann", ""}),
            gate_.ask("mail.send", {{"to", "ann"}}, "x", none_));
  const json poll = {{"op", "poll"}, {"id", "r1"}, {"wait", 5}};
  ASSERT_EQ(5u, sent().size());
  EXPECT_EQ(poll, sent()[1]);
  EXPECT_EQ(poll, sent()[3]);
  EXPECT_EQ((json{{"op", "redeem"}, {"id", "r1"}}), sent()[4]);
}

// A denial still carries the id and the summary. The script ends at the poll, so a redeem would
// fail the test in call as well as in the count.
TEST_F(SocketGateTest, AskThatIsNotApprovedIsNeverRedeemed) {
  script({answer(raised()), decided("denied")});
  EXPECT_EQ((Answer{Verdict::denied, "r1", "send mail to ann", ""}),
            gate_.ask("mail.send", json::object(), "x", none_));
  EXPECT_EQ(2u, sent().size());
}

// A request counts as taken only with ok as a real true and an id that is text. Anything else
// fails with the service's error, or with "refused" when it gave none, and the result carries no
// id.
TEST_F(SocketGateTest, ARequestTheServiceDoesNotTakeFailsWithItsSentence) {
  const struct {
    const char* why;
    json reply;
    const char* sentence;
  } kCases[] = {
      {"the service says why", {{"ok", false}, {"error", "no operation named"}}, "no operation named"},
      {"ok but no id", {{"ok", true}}, "refused"},
      {"an id that is not text", {{"ok", true}, {"request_id", 5}}, "refused"},
      {"ok as text", {{"ok", "true"}, {"request_id", "r1"}}, "refused"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    script({answer(c.reply)});
    EXPECT_EQ((Answer{Verdict::failed, "", "", c.sentence}),
              gate_.ask("mail.send", json::object(), std::nullopt, none_));
    // ask and send raise their requests with different ops but must read the reply alike, so the
    // same reply is played again for send.
    script({answer(c.reply)});
    EXPECT_EQ(c.sentence, gate_.send("gh", "GET", "https://x.y", std::nullopt, std::nullopt, std::nullopt, none_).why);
  }
}

// Once the request was approved, the id stays in the result even if the redeem fails, while the
// summary is left empty.
TEST_F(SocketGateTest, AFailedRedeemAfterApprovalKeepsTheRequestId) {
  const struct {
    const char* why;
    Step redeem;
    std::string sentence;
  } kCases[] = {
      {"the service went away", unreachable(), kUnreachable},
      {"the service says why", answer({{"ok", false}, {"error", "that approval was already spent"}}),
       "that approval was already spent"},
      {"no reason given", answer({{"ok", false}}), "could not redeem"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    script({answer(raised()), decided("approved"), c.redeem});
    EXPECT_EQ((Answer{Verdict::failed, "r1", "", c.sentence}), gate_.ask("mail.send", json::object(), "x", none_));
  }
}

// Four states map to a verdict of their own: approved, denied, expired and cancelled. Any other
// text fails, with the service's why if it sent one and else with the state named. The word
// "failed" is a verdict but not a state, so it fails as unexpected too.
TEST_F(SocketGateTest, WaitMapsEveryPollAnswer) {
  const struct {
    const char* why;
    Step poll;
    Verdict verdict;
    std::string sentence;
  } kCases[] = {
      {"approved", decided("approved"), Verdict::approved, ""},
      {"denied", decided("denied"), Verdict::denied, ""},
      {"expired", decided("expired"), Verdict::expired, ""},
      {"cancelled", decided("cancelled"), Verdict::cancelled, ""},
      {"already taken", decided("taken"), Verdict::failed, "unexpected state taken"},
      {"forgotten", decided("unknown"), Verdict::failed, "unexpected state unknown"},
      {"withdrawn by the agent", decided("withdrawn"), Verdict::failed, "unexpected state withdrawn"},
      {"withdrawn as its phone left",
       answer({{"ok", true}, {"state", "withdrawn"}, {"why", "the phone that approved that request was forgotten"}}),
       Verdict::failed, "the phone that approved that request was forgotten"},
      {"a verdict that is no state", decided("failed"), Verdict::failed, "unexpected state failed"},
      {"refused with a reason", answer({{"ok", false}, {"error", "no request named"}}), Verdict::failed,
       "no request named"},
      {"ok without a state", answer({{"ok", true}}), Verdict::failed, "the poll failed"},
      {"a state that is not text", answer({{"ok", true}, {"state", 1}}), Verdict::failed, "the poll failed"},
      {"the service went away", unreachable(), Verdict::failed, kUnreachable},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    script({c.poll});
    // The expiry lies 300 s ahead, so the result comes from the poll's answer and not from the
    // time running out.
    auto [verdict, why] = gate_.wait("r1", now() + 300, none_);
    EXPECT_EQ(c.verdict, verdict);
    EXPECT_EQ(c.sentence, why);
  }
}

TEST_F(SocketGateTest, WaitGivesUpThirtySecondsPastTheExpiry) {
  // Each poll is held 5 s. The limit is 60 + 30 s away: a "pending" at
  // exactly the limit still polls again, the first one past it ends.
  const std::int64_t start = now();
  // More steps than the gate should use, so that its own limit ends the wait and not the end of
  // the script.
  for (int i = 0; i < 30; ++i) {
    service_->steps.push_back(pending());
  }
  auto [verdict, why] = gate_.wait("r1", start + 60, none_);
  EXPECT_EQ(Verdict::expired, verdict);
  EXPECT_EQ("", why);
  // The 18th poll ends at 90 s, exactly the limit, and is followed by another; the 19th ends at 95
  // s, past it.
  EXPECT_EQ(19u, sent().size());
  EXPECT_EQ(start + 95, now());
}

// The wait is held to the boot clock: the computer's clock set back or
// forward during it neither keeps the agent waiting past the request's end
// nor gives up on a call the phone may still answer.
TEST_F(SocketGateTest, WaitGivesUpThirtySecondsPastTheExpiryWhateverTheWallClockDoes) {
  const double kSteps[] = {-86400, -3600, 3600, 86400};
  for (const double step : kSteps) {
    SCOPED_TRACE("the clock set " + std::to_string(step) + " s");
    service_->sent.clear();
    service_->steps.clear();
    // The start is read from the boot clock because the wall clock jumps during the loop and could
    // not measure the 95 s.
    const std::int64_t start = clock_.bootSeconds();
    service_->steps.push_back(pending());
    // The jump happens inside the first poll, after the gate has worked out its limit. A limit
    // kept in wall time would end the wait at that poll with the clock an hour forward, and keep
    // it polling far too long with the clock an hour back.
    service_->steps.back().during = [&] { clock_.stepWall(step); };
    for (int i = 0; i < 30; ++i) {
      service_->steps.push_back(pending());
    }
    // The expiry is given in wall time, as the service gives it, so the gate must turn it into
    // time left before the clock is moved.
    auto [verdict, why] = gate_.wait("r1", now() + 60, none_);
    EXPECT_EQ(Verdict::expired, verdict);
    EXPECT_EQ(19u, sent().size());
    EXPECT_EQ(start + 95, clock_.bootSeconds());
  }
}

// A missing expires_at does not mean waiting forever: one pending answer is enough to end the call
// as expired. The id is kept, and nothing is performed.
TEST_F(SocketGateTest, ARequestWithoutAnExpiryEndsAtItsFirstPendingPoll) {
  script({answer({{"ok", true}, {"request_id", "r7"}}), pending()});
  Sent sent = gate_.send("gh", "GET", "https://api.github.com/user", std::nullopt, std::nullopt, std::nullopt, none_);
  EXPECT_EQ((Sent{Verdict::expired, "r7", 0, "", false, false, ""}), sent);
  EXPECT_EQ(2u, this->sent().size());
}

// Headers and body appear in the request only when given, and go with the JSON type they came in:
// the body "{}" stays a string and is not parsed, while an object stays an object.
TEST_F(SocketGateTest, SendBuildsTheRequestFromWhatIsGiven) {
  const struct {
    const char* why;
    std::optional<json> headers;
    std::optional<json> body;
    std::optional<std::string> reason;
    json op;
  } kCases[] = {
      {"only what is required, and a reason at the top",
       std::nullopt,
       std::nullopt,
       "check the repo",
       {{"op", "proxy.request"},
        {"operation", "http.request"},
        {"reason", "check the repo"},
        {"request", {{"secret", "gh"}, {"method", "GET"}, {"url", "https://api.github.com/user"}}}}},
      {"headers and a body, no reason",
       json{{"Accept", "application/json"}},
       "{}",
       std::nullopt,
       {{"op", "proxy.request"},
        {"operation", "http.request"},
        {"request",
         {{"secret", "gh"},
          {"method", "GET"},
          {"url", "https://api.github.com/user"},
          {"headers", {{"Accept", "application/json"}}},
          {"body", "{}"}}}}},
      {"headers and a body of any shape, for the service to read or refuse",
       json::array({"Accept: application/json"}),
       json{{"a", 1}},
       std::nullopt,
       {{"op", "proxy.request"},
        {"operation", "http.request"},
        {"request",
         {{"secret", "gh"},
          {"method", "GET"},
          {"url", "https://api.github.com/user"},
          {"headers", json::array({"Accept: application/json"})},
          {"body", {{"a", 1}}}}}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    service_->sent.clear();
    // The refusal stops the call before any poll, so the one op sent is the request under test.
    script({answer({{"ok", false}})});
    gate_.send("gh", "GET", "https://api.github.com/user", c.headers, c.body, c.reason, none_);
    ASSERT_EQ(1u, sent().size());
    EXPECT_EQ(c.op, sent()[0]);
  }
}

// The verdict follows ok in the answer to the perform, not the upstream's status. When that
// connection breaks, the gate cannot know whether the call went out, so it polls once more:
// "taken" with performed set brings the kept answer, and anything else here leaves the failure of
// the perform.
TEST_F(SocketGateTest, AnApprovedSendIsPerformedAndReportsTheUpstream) {
  const struct {
    const char* why;
    Step perform;
    Sent expected;
    // The poll after a perform whose connection was lost.
    std::vector<Step> then = {};
  } kCases[] = {
      {"every key",
       answer({{"ok", true}, {"status", 201}, {"body", "made"}, {"truncated", true}, {"redirected", true}}),
       {Verdict::approved, "r1", 201, "made", true, true, ""}},
      {"a body withheld",
       answer({{"ok", true}, {"status", 200}, {"body", "[withheld]"}, {"withheld", true}}),
       {Verdict::approved, "r1", 200, "[withheld]", false, false, "", true}},
      {"keys of the wrong type count as absent",
       answer({{"ok", true}, {"status", "201"}, {"body", 5}, {"truncated", "yes"}, {"withheld", "yes"}}),
       {Verdict::approved, "r1", 0, "", false, false, ""}},
      {"a status past the signed range is absent",
       answer({{"ok", true}, {"status", 18446744073709551615ULL}}),
       {Verdict::approved, "r1", 0, "", false, false, ""}},
      {"not performed, with a reason",
       answer({{"ok", false}, {"error", "that request is denied"}}),
       {Verdict::failed, "r1", 0, "", false, false, "that request is denied"}},
      {"not performed, without a reason",
       answer({{"ok", false}}),
       {Verdict::failed, "r1", 0, "", false, false, "the call did not go out"}},
      {"the service went away",
       unreachable(),
       {Verdict::failed, "r1", 0, "", false, false, kUnreachable},
       {unreachable()}},
      {"the connection was lost before the call went out",
       unreachable(),
       {Verdict::failed, "r1", 0, "", false, false, kUnreachable},
       {answer({{"ok", true}, {"state", "approved"}})}},
      {"the connection was lost after the call went out: the service kept its answer",
       unreachable(),
       {Verdict::approved, "r1", 201, "made", false, false, ""},
       {answer({{"ok", true}, {"state", "taken"}, {"performed", true}, {"status", 201}, {"body", "made"}})}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    service_->sent.clear();
    script({answer(raised()), decided("approved"), c.perform});
    // The extra poll's answer must follow the perform in the script, since steps are played
    // strictly in order.
    service_->steps.insert(service_->steps.end(), c.then.begin(), c.then.end());
    EXPECT_EQ(c.expected, gate_.send("gh", "POST", "https://api.github.com/repos", std::nullopt, "{}", "x", none_));
    // Request, poll and perform are three ops, and a lost connection adds exactly one. Nothing is
    // performed a second time, which could repeat a POST.
    ASSERT_EQ(3 + c.then.size(), sent().size());
    EXPECT_EQ((json{{"op", "proxy.perform"}, {"id", "r1"}}), sent()[2]);
    if (!c.then.empty()) {
      // This poll has no wait in it, unlike the ones that wait for a decision: it asks how things
      // stand now.
      EXPECT_EQ((json{{"op", "poll"}, {"id", "r1"}}), sent().back());
    }
    // A step left over would mean the gate stopped before it had asked all it should.
    EXPECT_TRUE(service_->steps.empty());
  }
}

// With no secret given, the session's name is the site's host in lower case, while the site itself
// goes to the service as written.
TEST_F(SocketGateTest, SignInKeepsTheSessionUnderTheSiteHostAndWaitsForItToArrive) {
  // The listing taken before the request sets the time to beat. A row stamped 100 is the old
  // session, so the same listing after the redeem does not count as arrival, and the one stamped
  // 200 does.
  const json before = {{"ok", true}, {"credentials", {{{"name", "mail.example.com"}, {"signed_in_at", 100}}}}};
  const json same = before;
  // The row named "other" has the latest time of all and comes first, so a gate that looked at
  // times without matching the name would take the wrong row.
  const json arrived = {{"ok", true},
                        {"credentials",
                         {{{"name", "other"}, {"signed_in_at", 900}},
                          {{"name", "mail.example.com"},
                           {"signed_in_at", 200},
                           {"hosts", {"mail.example.com", "example.com"}},
                           {"expires_by", 1700003600}}}}};
  script(
      {answer(before), answer(raised()), decided("approved"), answer({{"ok", true}}), answer(same), answer(arrived)});
  SignedIn result = gate_.signIn("https://Mail.Example.COM/login?next=1", std::nullopt, "read the inbox", none_);
  EXPECT_EQ(
      (SignedIn{
          Verdict::approved, "r1", "mail.example.com", {"mail.example.com", "example.com"}, 1700003600, true, ""}),
      result);
  // The listing is op 0, so the sign-in request is op 1.
  EXPECT_EQ(
      (json{{"op", "signin.request"}, {"site", "https://Mail.Example.COM/login?next=1"}, {"reason", "read the inbox"}}),
      sent()[1]);
  // One nap of a second lies between the listing that showed the old row and the one that showed
  // the new.
  EXPECT_EQ(std::vector<double>{1.0}, naps_);
}

// An empty secret is not the same as none: it still goes into the op. It does not serve as a name,
// though, so the earlier listing is made for the host.
TEST_F(SocketGateTest, SignInWithAnEmptySecretStillSendsItAndNamesTheHost) {
  script({answer({{"ok", true}, {"credentials", json::array()}}), answer({{"ok", false}, {"error", "stop here"}})});
  SignedIn result = gate_.signIn("https://example.com", "", std::nullopt, none_);
  EXPECT_EQ((SignedIn{Verdict::failed, "", "", {}, std::nullopt, false, "stop here"}), result);
  EXPECT_EQ((json{{"op", "signin.request"}, {"site", "https://example.com"}, {"secret", ""}}), sent()[1]);
}

// Without a name there is no row to look for, so the earlier listing is skipped and the request is
// the first op. Even an accepted request then fails as refused, and it is neither polled nor
// redeemed.
TEST_F(SocketGateTest, SignInWithNoUsableNameIsRefusedEvenWhenTheServiceTookIt) {
  // An http site has no sign-in host, and no secret was given.
  script({answer(raised())});
  SignedIn result = gate_.signIn("http://example.com", std::nullopt, "x", none_);
  EXPECT_EQ((SignedIn{Verdict::failed, "", "", {}, std::nullopt, false, "refused"}), result);
  ASSERT_EQ(1u, sent().size());
  EXPECT_EQ("signin.request", sent()[0]["op"]);
}

// A secret that is not empty names the session in place of the host. A denial keeps that name but
// ends the call at the poll, with no redeem and no search for the session.
TEST_F(SocketGateTest, SignInThatIsNotApprovedNamesTheSession) {
  script({answer({{"ok", true}, {"credentials", json::array()}}), answer(raised()), decided("denied")});
  EXPECT_EQ((SignedIn{Verdict::denied, "r1", "work-mail", {}, std::nullopt, false, ""}),
            gate_.signIn("https://example.com", "work-mail", std::nullopt, none_));
}

// The approval stands although the session never shows, so the verdict is approved with arrived
// false and no sentence.
TEST_F(SocketGateTest, SignInWhoseSessionNeverArrivesSaysSoAfterTheGrace) {
  const json unchanged = {{"ok", true}, {"credentials", {{{"name", "example.com"}, {"signed_in_at", 100}}}}};
  script({answer(unchanged), answer(raised()), decided("approved"), answer({{"ok", true}})});
  // Forty listings are more than the grace uses, so the gate ends the search and not the script.
  for (int i = 0; i < 40; ++i) {
    service_->steps.push_back(answer(unchanged));
  }
  const std::int64_t start = now();
  SignedIn result = gate_.signIn("https://example.com", std::nullopt, std::nullopt, none_);
  EXPECT_EQ((SignedIn{Verdict::approved, "r1", "example.com", {}, std::nullopt, false, ""}), result);
  // No step here is held, so the clock moves only by the naps: 30 naps of one second make the 30
  // s.
  EXPECT_EQ(start + 30, now());
  EXPECT_EQ(30u, naps_.size());
}

// Without an earlier time to compare with, the row stamped 100 counts as new at the first look, so
// no nap is needed. With a listing that had shown 100 before, the same row would be the old
// session.
TEST_F(SocketGateTest, SignInCountsAnyTimeAsNewWhenTheEarlierListingFailed) {
  script({unreachable(), answer(raised()), decided("approved"), answer({{"ok", true}}),
          answer({{"ok", true}, {"credentials", {{{"name", "example.com"}, {"signed_in_at", 100}}}}})});
  SignedIn result = gate_.signIn("https://example.com", std::nullopt, std::nullopt, none_);
  EXPECT_TRUE(result.arrived);
  EXPECT_TRUE(naps_.empty());
}

// The earlier listing has no credentials key, which does not stop the sign-in. From the approval
// on, a failure keeps both id and name, unlike a request that was refused outright.
TEST_F(SocketGateTest, SignInRedeemFailuresKeepTheIdAndTheName) {
  script({answer({{"ok", true}}), answer(raised()), decided("approved"), answer({{"ok", false}})});
  EXPECT_EQ((SignedIn{Verdict::failed, "r1", "example.com", {}, std::nullopt, false, "could not redeem"}),
            gate_.signIn("https://example.com", std::nullopt, std::nullopt, none_));
}

// The secrets list is used only when credentials has no usable rows, and the two are never merged.
// A reply with neither gives an empty list, not an error.
TEST_F(SocketGateTest, CredentialsPreferTheCredentialRows) {
  const json row = {{"name", "gh"}, {"hosts", {"api.github.com"}}};
  const json old = {{"name", "old"}};
  const struct {
    const char* why;
    json reply;
    std::vector<json> rows;
  } kCases[] = {
      {"both lists", {{"ok", true}, {"credentials", {row}}, {"secrets", {old}}}, {row}},
      {"only the secrets", {{"ok", true}, {"secrets", {old}}}, {old}},
      {"credentials that are not objects", {{"ok", true}, {"credentials", {1}}, {"secrets", {old}}}, {old}},
      {"neither", {{"ok", true}}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    script({answer(c.reply)});
    EXPECT_EQ(c.rows, gate_.credentials());
  }
}

// The service's own error is thrown when there is one, and a fixed sentence otherwise.
TEST_F(SocketGateTest, CredentialsRefusedThrowWithTheServiceSentence) {
  const struct {
    json reply;
    const char* sentence;
  } kCases[] = {
      {{{"ok", false}, {"error", "the store could not be read"}}, "the store could not be read"},
      {{{"ok", false}}, "the store would not list"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.sentence);
    script({answer(c.reply)});
    EXPECT_EQ(c.sentence, sentenceOf<GateError>([&] { gate_.credentials(); }));
  }
}

// "GH" is listed first, so a match that ignored case would return the wrong row, and "g" shows
// that the start of a name is not enough. The row comes back whole, with keys the gate does not
// use.
TEST_F(SocketGateTest, RowMatchesTheNameExactly) {
  const json reply = {{"ok", true}, {"credentials", {{{"name", "GH"}}, {{"name", "gh"}, {"n", 2}}}}};
  script({answer(reply)});
  EXPECT_EQ((json{{"name", "gh"}, {"n", 2}}), gate_.row("gh"));
  script({answer(reply)});
  EXPECT_EQ(std::nullopt, gate_.row("g"));
}

TEST_F(SocketGateTest, ACallTooLongForOneLineIsRefusedInWordsThatSaySoAndNeverSent) {
  // Each control character is written as six bytes.
  const std::string body(AgentProtocol::maxLine / 6 + 1, '\x01');
  // The expected size is that of the whole op as written, not of the body, and the 1 added counts
  // the end of the line.
  const std::size_t bytes =
      kit::JsonWriter::write(
          {{"op", "proxy.request"},
           {"operation", "http.request"},
           {"request", {{"secret", "gh"}, {"method", "POST"}, {"url", "https://api.github.com/x"}, {"body", body}}}})
          .size() +
      1;
  const Sent refused =
      gate_.send("gh", "POST", "https://api.github.com/x", std::nullopt, json(body), std::nullopt, none_);
  EXPECT_EQ(Verdict::failed, refused.state);
  EXPECT_EQ("this call is " + std::to_string(bytes) +
                " bytes as the one line that takes it to the service, over the 1048576 a line holds: its body, "
                "headers or fields are too long once written as JSON",
            refused.why);
  // An approval request is held to the same limit. Only the start of its sentence is checked,
  // since its op has another size.
  const Answer answer = gate_.ask("note.keep", {{"text", body}}, std::nullopt, none_);
  EXPECT_EQ(Verdict::failed, answer.state);
  EXPECT_TRUE(answer.why.starts_with("this call is ")) << answer.why;
  // The size is checked before the transport is called, so the service never sees the op and no
  // request is left open there.
  EXPECT_TRUE(sent().empty());
}

// ---- A call the agent gives up ----

TEST_F(SocketGateTest, AWithdrawnSendIsCancelledOnTheServiceAndNeverGoesUpstream) {
  // withdrawing is the agent giving up while the service holds an op.
  std::optional<Withdrawal> withdrawal;
  // Captures the optional by reference, so it acts on the Withdrawal that is in place when the
  // step is played, although the steps are built before there is one.
  const auto withdrawing = [&] { withdrawal->withdraw(); };
  const json cancelOp = {{"op", "cancel"}, {"id", "r1"}};
  const Step cancelled = answer({{"ok", true}, {"state", "cancelled"}});
  const Step performed = answer({{"ok", true}, {"status", 200}, {"body", "sent"}});
  const struct {
    const char* why;
    bool before;  // withdrawn before the call began
    std::vector<Step> steps;
    std::vector<std::string> ops;
    Verdict verdict;
  } kCases[] = {
      {"before anything was raised", true, {}, {}, Verdict::cancelled},
      {"while the request was being raised",
       false,
       {Step{raised(), "", 0, withdrawing}, cancelled},
       {"proxy.request", "cancel"},
       Verdict::cancelled},
      {"while the poll was held",
       false,
       {answer(raised()), Step{decided("cancelled").reply, "", 1, withdrawing}, cancelled},
       {"proxy.request", "poll", "cancel"},
       Verdict::cancelled},
      {"as the approval landed: the cancel is refused, and nothing is performed",
       false,
       {answer(raised()), Step{decided("approved").reply, "", 1, withdrawing},
        answer({{"ok", false}, {"error", "that request was already approved"}})},
       {"proxy.request", "poll", "cancel"},
       Verdict::cancelled},
      {"after the call went out: it cannot be taken back",
       false,
       {answer(raised()), decided("approved"), Step{performed.reply, "", 0, withdrawing}},
       {"proxy.request", "poll", "proxy.perform"},
       Verdict::approved},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    service_->sent.clear();
    service_->steps.assign(c.steps.begin(), c.steps.end());
    // A fresh Withdrawal for each case, as the one before it has been withdrawn. Its callback has
    // the gate send the cancel op for the id.
    withdrawal.emplace([this](const std::string& id) { gate_.cancel(id); });
    if (c.before) {
      withdrawal->withdraw();
    }
    const Sent sent = gate_.send("gh", "POST", "https://api.github.com/repos", std::nullopt, "{}", "x", *withdrawal);
    EXPECT_EQ(c.verdict, sent.state);
    std::vector<std::string> ops;
    for (const auto& op : this->sent()) {
      ops.push_back(op["op"]);
      // The service must be told the id of this very request, also where the withdrawal came while
      // the request was still being raised and its id had not yet arrived.
      if (op["op"] == "cancel") {
        EXPECT_EQ(cancelOp, op);
      }
    }
    EXPECT_EQ(c.ops, ops);
    // Where a cancel is expected, this also shows that its reply was taken from the script.
    EXPECT_TRUE(service_->steps.empty());
  }
}

TEST_F(SocketGateTest, AWithdrawnApprovalOrSignInIsNeitherRedeemedNorWaitedFor) {
  Withdrawal withdrawal([this](const std::string& id) { gate_.cancel(id); });
  // The poll says approved, but the withdrawal came while it was held, so the next op is the
  // cancel, whose refusal changes nothing: no redeem follows.
  script({answer(raised()), Step{decided("approved").reply, "", 1, [&] { withdrawal.withdraw(); }},
          answer({{"ok", false}, {"error", "that request was already approved"}})});
  EXPECT_EQ((Answer{Verdict::cancelled, "r1", "send mail to ann", ""}),
            gate_.ask("mail.send", json::object(), "x", withdrawal));
  ASSERT_EQ(3u, sent().size());
  EXPECT_EQ("cancel", sent()[2]["op"]);

  // A sign-in redeemed before its agent left stops looking for the session.
  service_->sent.clear();
  // A second Withdrawal, since the first has already been withdrawn.
  Withdrawal signing([this](const std::string& id) { gate_.cancel(id); });
  script({answer({{"ok", true}, {"credentials", json::array()}}), answer(raised()), decided("approved"),
          Step{{{"ok", true}}, "", 0, [&] { signing.withdraw(); }}});
  const SignedIn signedIn = gate_.signIn("https://example.com", "example", std::nullopt, signing);
  EXPECT_EQ(Verdict::approved, signedIn.state);
  EXPECT_FALSE(signedIn.arrived);
  // The four are the earlier listing, the request, the poll and the redeem. No cancel follows, and
  // no second listing.
  EXPECT_EQ(4u, sent().size());
  EXPECT_TRUE(naps_.empty());
}

}  // namespace
}  // namespace vellacort::service
