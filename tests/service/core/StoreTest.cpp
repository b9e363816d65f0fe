#include "service/core/Store.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <limits>

#include "service/base/ServiceError.hpp"
#include "support/FakeClock.hpp"
#include "support/FakeRandom.hpp"
#include "support/SentenceOf.hpp"
#include "support/TempHome.hpp"

namespace vellacort::service {
namespace {

using testing::sentenceOf;

constexpr std::int64_t kGrace = 600;

class StoreTest : public ::testing::Test {
 protected:
  std::int64_t now() const { return clock_.nowSeconds(); }

  // raise mints and puts a pending request that lives `seconds`.
  StoredRequest raise(Store& store, std::int64_t seconds = 300) {
    StoredRequest request;
    request.id = store.mint();
    request.operation = "http.request";
    request.issuedAt = now();
    request.expiresAt = now() + seconds;
    request.summary = "GET api.example.com";
    store.put(request);
    return request;
  }

  TempHome temp_;
  FakeClock clock_;
  FakeRandom random_;
};

TEST(RequestStateTest, ReadsExactlyTheSevenNames) {
  for (auto state : {RequestState::pending, RequestState::approved, RequestState::denied, RequestState::expired,
                     RequestState::cancelled, RequestState::taken, RequestState::withdrawn}) {
    EXPECT_EQ(state, parseRequestState(toString(state)));
  }
  EXPECT_EQ("cancelled", toString(RequestState::cancelled));
  EXPECT_EQ("withdrawn", toString(RequestState::withdrawn));
  for (const char* text : {"Pending", " pending", "pending ", "", "canceled"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseRequestState(text).has_value());
  }
}

TEST_F(StoreTest, MintsFreshIdsThatSkipHeldAndDecidedOnes) {
  // The fake source's first draw, 00..07, was decided in an earlier run.
  temp_.put("decided.log", "r0001020304050607\n");
  Store store(temp_.home(), kGrace, clock_, random_);
  EXPECT_TRUE(store.wasDecided("r0001020304050607"));
  const StoredRequest first = raise(store);
  EXPECT_EQ("r08090a0b0c0d0e0f", first.id);
  // The next draw repeats a held id, then the decided one, then is new.
  random_.replay({0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07});
  EXPECT_EQ("r1011121314151617", store.mint());
}

TEST_F(StoreTest, SweepsOnReadAndListsPendingOldestFirst) {
  Store store(temp_.home(), kGrace, clock_, random_);
  const auto later = raise(store, 300);
  clock_.advance(-10);
  const auto earlier = raise(store, 320);
  const auto soon = raise(store, 130);
  clock_.advance(10);
  std::vector<std::string> ids;
  for (const auto& r : store.pending()) {
    ids.push_back(r.id);
  }
  EXPECT_EQ((std::vector<std::string>{earlier.id, soon.id, later.id}), ids);

  // `soon` falls due exactly now: a get returns it expired and records it.
  clock_.setMillis((soon.expiresAt) * 1000);
  const auto got = store.get(soon.id);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(RequestState::expired, got->state);
  EXPECT_EQ(soon.expiresAt, got->decidedAt);
  EXPECT_EQ(soon.id + "\n", temp_.contents("decided.log"));
  EXPECT_EQ(2u, store.pending().size());
}

TEST_F(StoreTest, DecidesOnceAndForgetsAcrossARestart) {
  auto store = std::make_unique<Store>(temp_.home(), kGrace, clock_, random_);
  const auto request = raise(*store);
  clock_.advance(5);
  const auto approved = store->decide(request.id, RequestState::approved, "phone-1");
  EXPECT_EQ(RequestState::approved, approved.state);
  EXPECT_EQ("phone-1", approved.deviceID);
  EXPECT_EQ(now(), approved.decidedAt);
  EXPECT_EQ(approved, store->get(request.id));
  EXPECT_EQ("that request was already approved", sentenceOf<ServiceError>(ServiceError::Kind::refused, [&] {
              store->decide(request.id, RequestState::denied, std::nullopt);
            }));
  EXPECT_EQ("no such request", sentenceOf<ServiceError>(ServiceError::Kind::refused, [&] {
              store->decide("r0000000000000000", RequestState::denied, std::nullopt);
            }));

  store = std::make_unique<Store>(temp_.home(), kGrace, clock_, random_);
  EXPECT_TRUE(store->wasDecided(request.id));
  EXPECT_FALSE(store->get(request.id).has_value());
  EXPECT_EQ("no such request", sentenceOf<ServiceError>(ServiceError::Kind::refused, [&] {
              store->decide(request.id, RequestState::approved, "phone-1");
            }));
}

TEST_F(StoreTest, DecidingWithoutADeviceKeepsTheStoredOne) {
  Store store(temp_.home(), kGrace, clock_, random_);
  StoredRequest request = raise(store);
  request.deviceID = "phone-9";
  store.put(request);
  EXPECT_EQ("phone-9", store.decide(request.id, RequestState::cancelled, std::nullopt).deviceID);
}

TEST_F(StoreTest, TakesAnApprovalOnce) {
  Store store(temp_.home(), kGrace, clock_, random_);
  const auto request = raise(store, 300);
  store.decide(request.id, RequestState::approved, "phone-1");
  EXPECT_EQ(RequestState::taken, store.take(request.id).state);
  EXPECT_EQ("that approval was already spent",
            sentenceOf<ServiceError>(ServiceError::Kind::refused, [&] { store.take(request.id); }));
  EXPECT_EQ(RequestState::taken, store.get(request.id)->state);
}

// An approval its agent gave up ends withdrawn, once, and is then neither
// taken nor decided, each refusal saying it was withdrawn.
TEST_F(StoreTest, WithdrawsAnApprovalOnceAndNothingUsesItAfter) {
  Store store(temp_.home(), kGrace, clock_, random_);
  const auto request = raise(store, 300);
  store.decide(request.id, RequestState::approved, "phone-1");
  const StoredRequest withdrawn = store.withdraw(request.id);
  EXPECT_EQ(RequestState::withdrawn, withdrawn.state);
  EXPECT_EQ(withdrawn, *store.get(request.id));
  EXPECT_EQ(request.issuedAt, withdrawn.decidedAt);  // the approval's second, unchanged
  EXPECT_EQ("that request was withdrawn",
            sentenceOf<ServiceError>(ServiceError::Kind::refused, [&] { store.withdraw(request.id); }));
  EXPECT_EQ("that request was withdrawn",
            sentenceOf<ServiceError>(ServiceError::Kind::refused, [&] { store.take(request.id); }));
  EXPECT_EQ("that request was already withdrawn", sentenceOf<ServiceError>(ServiceError::Kind::refused, [&] {
              store.decide(request.id, RequestState::approved, "phone-2");
            }));

  // What it cannot withdraw it refuses as take does.
  const auto pending = raise(store, 300);
  const auto spent = raise(store, 300);
  store.decide(spent.id, RequestState::approved, "phone-1");
  store.take(spent.id);
  const auto stale = raise(store, 200);
  store.decide(stale.id, RequestState::approved, "phone-1");
  EXPECT_EQ("that request is pending",
            sentenceOf<ServiceError>(ServiceError::Kind::refused, [&] { store.withdraw(pending.id); }));
  EXPECT_EQ("that approval was already spent",
            sentenceOf<ServiceError>(ServiceError::Kind::refused, [&] { store.withdraw(spent.id); }));
  EXPECT_EQ("no such request",
            sentenceOf<ServiceError>(ServiceError::Kind::refused, [&] { store.withdraw("r0000000000000000"); }));
  clock_.setMillis((stale.expiresAt + kGrace) * 1000);
  EXPECT_EQ("that approval went stale",
            sentenceOf<ServiceError>(ServiceError::Kind::refused, [&] { store.withdraw(stale.id); }));
  EXPECT_EQ(RequestState::expired, store.get(stale.id)->state);
}

TEST_F(StoreTest, TakeRefusesWithTheStateItFinds) {
  Store store(temp_.home(), kGrace, clock_, random_);
  const auto denied = raise(store);
  store.decide(denied.id, RequestState::denied, std::nullopt);
  const auto overdue = raise(store, 120);
  const auto stale = raise(store, 200);
  store.decide(stale.id, RequestState::approved, "phone-1");

  clock_.advance(120);  // `overdue` is due, but take does not sweep
  EXPECT_EQ("that request is denied",
            sentenceOf<ServiceError>(ServiceError::Kind::refused, [&] { store.take(denied.id); }));
  EXPECT_EQ("that request is pending",
            sentenceOf<ServiceError>(ServiceError::Kind::refused, [&] { store.take(overdue.id); }));
  EXPECT_EQ("no such request",
            sentenceOf<ServiceError>(ServiceError::Kind::refused, [&] { store.take("r0000000000000000"); }));

  clock_.setMillis((stale.expiresAt + kGrace) * 1000);  // exactly expiresAt + grace
  const std::string before = temp_.contents("decided.log");
  EXPECT_EQ("that approval went stale",
            sentenceOf<ServiceError>(ServiceError::Kind::refused, [&] { store.take(stale.id); }));
  // The approval recorded the id already: going stale appends nothing.
  EXPECT_EQ(before, temp_.contents("decided.log"));
  const auto after = store.get(stale.id);
  EXPECT_EQ(RequestState::expired, after->state);
  EXPECT_EQ("phone-1", after->deviceID);
  EXPECT_EQ(stale.issuedAt, after->decidedAt);  // the approval's second, unchanged
}

// A clock that gives each reading of the time of day from a list, so a
// second can pass between the store's sweep and its own test; its boot
// clock reads what the time of day last read.
class SteppingClock : public platform::Clock {
 public:
  explicit SteppingClock(std::deque<std::int64_t> seconds) : seconds_(std::move(seconds)) {}
  std::int64_t nowMillis() const override {
    const std::int64_t s = seconds_.front();
    if (seconds_.size() > 1) {
      seconds_.pop_front();
    }
    last_ = s * 1000;
    return last_;
  }
  std::int64_t bootMillis() const override { return last_; }

 private:
  mutable std::deque<std::int64_t> seconds_;
  mutable std::int64_t last_ = 0;
};

TEST_F(StoreTest, ADecisionThatFindsItsRequestDueLeavesItExpired) {
  const std::int64_t t = 1'700'000'000;
  // put sweeps at t; decide sweeps at t+99, then finds t+100 in its own test.
  SteppingClock clock({t, t + 99, t + 100});
  Store store(temp_.home(), kGrace, clock, random_);
  StoredRequest request;
  request.id = store.mint();
  request.issuedAt = t;
  request.expiresAt = t + 100;
  store.put(request);
  EXPECT_EQ("that request has expired", sentenceOf<ServiceError>(ServiceError::Kind::refused, [&] {
              store.decide(request.id, RequestState::approved, "phone-1");
            }));
  const auto after = store.get(request.id);
  EXPECT_EQ(RequestState::expired, after->state);
  EXPECT_EQ(t + 100, after->decidedAt);
  EXPECT_FALSE(after->deviceID.has_value());
  EXPECT_EQ(request.id + "\n", temp_.contents("decided.log"));
}

TEST_F(StoreTest, KeepsADecidedRequestForTheGraceAndAnHour) {
  Store store(temp_.home(), kGrace, clock_, random_);
  const auto request = raise(store);
  store.decide(request.id, RequestState::denied, std::nullopt);
  const std::int64_t decided = now();
  clock_.setMillis((decided + kGrace + 3600) * 1000);
  EXPECT_TRUE(store.get(request.id).has_value());
  clock_.advance(1);
  EXPECT_FALSE(store.get(request.id).has_value());
  EXPECT_TRUE(store.wasDecided(request.id));
}

TEST_F(StoreTest, ARequestExpiredBySweepIsKeptUntilALaterSweep) {
  Store store(temp_.home(), kGrace, clock_, random_);
  const auto request = raise(store, 120);
  // Far past every bound: the sweep that expires it must still keep it.
  clock_.advance(1'000'000);
  EXPECT_EQ(RequestState::expired, store.get(request.id)->state);
  clock_.advance(kGrace + 3600 + 1);
  EXPECT_FALSE(store.get(request.id).has_value());
}

TEST_F(StoreTest, AHugeGraceNeverWrapsIntoThePast) {
  Store store(temp_.home(), std::numeric_limits<std::int64_t>::max(), clock_, random_);
  const auto request = raise(store, 300);
  store.decide(request.id, RequestState::approved, "phone-1");
  clock_.advance(10'000'000);
  ASSERT_TRUE(store.get(request.id).has_value());
  EXPECT_EQ(RequestState::taken, store.take(request.id).state);
}

TEST_F(StoreTest, RequestsDecidedAtDifferentTimesLeaveEachAtItsOwn) {
  Store store(temp_.home(), kGrace, clock_, random_);
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    ids.push_back(raise(store).id);
  }
  // Decided in the reverse of their ids' order, ten seconds apart.
  for (auto id = ids.rbegin(); id != ids.rend(); ++id) {
    store.decide(*id, RequestState::denied, std::nullopt);
    clock_.advance(10);
  }
  clock_.advance(kGrace + 3600 - 20);  // one second past the first decision's keep
  EXPECT_FALSE(store.get(ids[2]).has_value());
  EXPECT_TRUE(store.get(ids[1]).has_value());
  clock_.advance(10);
  EXPECT_FALSE(store.get(ids[1]).has_value());
  EXPECT_TRUE(store.get(ids[0]).has_value());
}

// However fast requests are decided, the store keeps at most kMaxDecided
// of them, forgetting the earliest decided first; pending ones are not
// counted, and a forgotten id is still never minted again.
TEST_F(StoreTest, KeepsAtMostTheCapOfDecidedRequestsForgettingTheEarliestFirst) {
  Store store(temp_.home(), kGrace, clock_, crypto::Random::system());
  const auto decideNew = [&] {
    const auto request = raise(store);
    store.decide(request.id, RequestState::cancelled, std::nullopt);
    return request.id;
  };
  std::vector<std::string> earliest;
  for (int i = 0; i < 3; ++i) {
    earliest.push_back(decideNew());
  }
  clock_.advance(1);
  const std::string waiting = raise(store).id;
  std::vector<std::string> later;
  for (std::size_t i = 3; i < Store::kMaxDecided; ++i) {
    later.push_back(decideNew());
  }
  for (const auto& id : earliest) {
    EXPECT_TRUE(store.get(id).has_value());
  }
  clock_.advance(1);
  std::vector<std::string> newest;
  for (int i = 0; i < 3; ++i) {
    newest.push_back(decideNew());
  }
  for (const auto& id : earliest) {
    EXPECT_FALSE(store.get(id).has_value());
    EXPECT_TRUE(store.wasDecided(id));
  }
  for (const auto& ids : {later, newest}) {
    for (const auto& id : ids) {
      ASSERT_TRUE(store.get(id).has_value()) << id;
    }
  }
  EXPECT_EQ(RequestState::pending, store.get(waiting)->state);
}

// The pending list travels to the phone in one sealed answer: one agent
// process may keep 64 requests waiting, and all of them together 512.
TEST_F(StoreTest, CapsThePendingRequestsOfOneAgentAndOfAll) {
  const std::string kAgentFull =
      "this agent already has 64 requests waiting for the phone \u2014 let one be answered or cancel one first";
  const std::string kAllFull = "the phone already has 512 requests waiting \u2014 let one be answered first";
  // The counting fake repeats its ids after 32 of them.
  Store store(temp_.home(), kGrace, clock_, crypto::Random::system());
  const auto raiseFor = [&](std::optional<AgentProcess> agent, std::int64_t seconds = 300) {
    StoredRequest request;
    request.id = store.mint();
    request.issuedAt = now();
    request.expiresAt = now() + seconds;
    request.agentProcess = agent;
    store.put(request);
    return request;
  };
  const AgentProcess flooder{100, 1};
  std::vector<StoredRequest> own;
  for (std::size_t i = 0; i < Store::kMaxPendingPerAgent; ++i) {
    own.push_back(raiseFor(flooder, i == 0 ? 120 : 300));
  }
  EXPECT_EQ(kAgentFull, sentenceOf<ServiceError>(ServiceError::Kind::refused, [&] { raiseFor(flooder); }));
  EXPECT_EQ(kAgentFull, sentenceOf<ServiceError>(ServiceError::Kind::refused, [&] { store.admit(flooder); }));
  EXPECT_EQ(Store::kMaxPendingPerAgent, store.pending().size());
  // Putting a held request again is no new request.
  store.put(own[5]);
  // Another process, and a request of no known process, still get in.
  raiseFor(AgentProcess{101, 1});
  raiseFor(std::nullopt);

  // An answer, a cancellation or an expiry makes room again.
  store.decide(own[1].id, RequestState::denied, std::nullopt);
  raiseFor(flooder);
  store.decide(own[2].id, RequestState::cancelled, std::nullopt);
  raiseFor(flooder);
  EXPECT_EQ(kAgentFull, sentenceOf<ServiceError>(ServiceError::Kind::refused, [&] { raiseFor(flooder); }));
  clock_.advance(120);  // own[0] falls due
  store.admit(flooder);
  raiseFor(flooder);

  // Fill the rest of the list from other processes.
  for (std::int32_t pid = 200; store.pending().size() < Store::kMaxPending; ++pid) {
    raiseFor(AgentProcess{pid, 1});
  }
  EXPECT_EQ(kAllFull, sentenceOf<ServiceError>(ServiceError::Kind::refused, [&] { raiseFor(AgentProcess{9999, 1}); }));
  EXPECT_EQ(kAllFull, sentenceOf<ServiceError>(ServiceError::Kind::refused, [&] { raiseFor(std::nullopt); }));
  EXPECT_EQ(kAllFull, sentenceOf<ServiceError>(ServiceError::Kind::refused, [&] { store.admit(std::nullopt); }));
  EXPECT_EQ(Store::kMaxPending, store.pending().size());
  // The agent's own cap is told first: it is what that agent can change.
  EXPECT_EQ(kAgentFull, sentenceOf<ServiceError>(ServiceError::Kind::refused, [&] { raiseFor(flooder); }));
  store.put(own[5]);
}

// A request that ends without an approval keeps only what later calls
// read; its call, fields, signed text, notice and profile are dropped, and
// every later call still answers as it did.
TEST_F(StoreTest, ARequestEndedUnapprovedKeepsOnlyWhatLaterCallsRead) {
  Store store(temp_.home(), kGrace, clock_, random_);
  const auto large = [&] {
    StoredRequest request = raise(store, 120);
    request.fields.set("client", "claude");
    request.fields.set("body_text", std::string(20000, 'b'));
    request.canonical = std::string(150000, 'c');
    request.credentialName = "github";
    request.http = Wire{
        "POST", "https", "api.example.com", 443, "/v1", {{"authorization", ""}}, std::string(100000, 'w'), "github"};
    request.notice = "off profile";
    request.profile = std::string(1000, 'p');
    request.agentProcess = AgentProcess{42, 7};
    store.put(request);
    return request;
  };
  const struct {
    const char* why;
    RequestState state;
    std::function<void(const StoredRequest&)> end;
    const char* untaken;  // the refusal of a take
  } kCases[] = {
      {"denied", RequestState::denied,
       [&](const StoredRequest& r) { store.decide(r.id, RequestState::denied, std::nullopt); },
       "that request is denied"},
      {"cancelled", RequestState::cancelled,
       [&](const StoredRequest& r) { store.decide(r.id, RequestState::cancelled, std::nullopt); },
       "that request is cancelled"},
      {"expired by a sweep", RequestState::expired,
       [&](const StoredRequest& r) {
         clock_.setMillis(r.expiresAt * 1000);
         store.get(r.id);
       },
       "that request is expired"},
      {"an approval gone stale", RequestState::expired,
       [&](const StoredRequest& r) {
         store.decide(r.id, RequestState::approved, "phone-1");
         clock_.setMillis((r.expiresAt + kGrace) * 1000);
         sentenceOf<ServiceError>(ServiceError::Kind::refused, [&] { store.take(r.id); });
       },
       "that request is expired"},
      {"an approval withdrawn", RequestState::withdrawn,
       [&](const StoredRequest& r) {
         store.decide(r.id, RequestState::approved, "phone-1");
         store.withdraw(r.id);
       },
       "that request was withdrawn"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    const StoredRequest before = large();
    c.end(before);
    const std::optional<StoredRequest> after = store.get(before.id);
    ASSERT_TRUE(after.has_value());
    StoredRequest expected = before;
    expected.state = c.state;
    expected.deviceID = after->deviceID;
    expected.decidedAt = after->decidedAt;
    expected.decidedBoot = after->decidedBoot;
    expected.endsAt = after->endsAt;
    expected.fields = Fields();
    expected.fields.set("client", "claude");
    expected.canonical.clear();
    expected.http.reset();
    expected.notice.reset();
    expected.profile.reset();
    EXPECT_EQ(expected, *after);
    EXPECT_TRUE(after->decidedAt.has_value());
    EXPECT_EQ("that request was already " + std::string(toString(c.state)),
              sentenceOf<ServiceError>(ServiceError::Kind::refused,
                                       [&] { store.decide(before.id, RequestState::approved, "phone-1"); }));
    EXPECT_EQ(c.untaken, sentenceOf<ServiceError>(ServiceError::Kind::refused, [&] { store.take(before.id); }));
    EXPECT_TRUE(store.wasDecided(before.id));
  }

  // An approval keeps its call until it is spent, and after.
  const StoredRequest approved = large();
  store.decide(approved.id, RequestState::approved, "phone-1");
  EXPECT_EQ(approved.http, store.get(approved.id)->http);
  EXPECT_EQ(approved.canonical, store.take(approved.id).canonical);
  EXPECT_EQ(approved.http, store.get(approved.id)->http);
}

TEST(UntakableTest, NamesTheStateThatRefusesATake) {
  EXPECT_FALSE(untakable(RequestState::approved).has_value());
  EXPECT_EQ("that approval was already spent", untakable(RequestState::taken));
  EXPECT_EQ("that request was withdrawn", untakable(RequestState::withdrawn));
  EXPECT_EQ("that request is cancelled", untakable(RequestState::cancelled));
  EXPECT_EQ("that request is pending", untakable(RequestState::pending));
}

TEST_F(StoreTest, ReadsTheDecidedLog) {
  const struct {
    const char* why;
    std::string bytes;
    std::vector<std::string> decided;
  } kCases[] = {
      {"empty", "", {}},
      {"no final newline", "ra\nrb", {"ra", "rb"}},
      {"blank lines ignored, nothing trimmed", "\nra\n\n rb \n", {"ra", " rb "}},
      {"not UTF-8 reads as nothing", "ra\n\xFF\n", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    TempHome temp;
    temp.put("decided.log", c.bytes);
    Store store(temp.home(), kGrace, clock_, random_);
    for (const auto& id : c.decided) {
      EXPECT_TRUE(store.wasDecided(id)) << id;
    }
    EXPECT_FALSE(store.wasDecided("rb "));
  }
  TempHome missing;
  EXPECT_FALSE(Store(missing.home(), kGrace, clock_, random_).wasDecided(""));
}

// A crash can cut the file anywhere: every complete id of every prefix is
// still decided, so none is ever minted again.
TEST_F(StoreTest, EveryPrefixOfTheDecidedLogLoads) {
  {
    Store store(temp_.home(), kGrace, clock_, random_);
    for (int i = 0; i < 3; ++i) {
      store.decide(raise(store).id, RequestState::denied, std::nullopt);
    }
  }
  const std::string whole = temp_.contents("decided.log");
  ASSERT_EQ(3 * 18u, whole.size());
  for (std::size_t size = 0; size <= whole.size(); ++size) {
    SCOPED_TRACE(size);
    TempHome cut;
    cut.put("decided.log", whole.substr(0, size));
    Store store(cut.home(), kGrace, clock_, random_);
    for (std::size_t end = 17; end <= size; end += 18) {
      EXPECT_TRUE(store.wasDecided(whole.substr(end - 17, 17)));
    }
    // A new decision lands on a line of its own.
    store.decide(raise(store).id, RequestState::denied, std::nullopt);
    const std::string after = cut.contents("decided.log");
    EXPECT_EQ('\n', after.back());
    EXPECT_EQ(0u, after.find(whole.substr(0, size)));
    const std::size_t lastStart = after.rfind('\n', after.size() - 2);
    EXPECT_EQ(17u, after.size() - 1 - (lastStart == std::string::npos ? 0 : lastStart + 1));
  }
}

// As the service stops, what is still open is withdrawn and remembered; the
// next start tells an agent that asks after it that the service restarted,
// and tells a request decided before the restart (perhaps used then) from
// one withdrawn unused, and either from an id never minted.
TEST_F(StoreTest, WhatWasOpenAtStopIsWithdrawnAndTheNextStartSaysSo) {
  std::string pending;
  std::string approved;
  std::string taken;
  std::string denied;
  std::string stale;
  {
    Store store(temp_.home(), kGrace, clock_, random_);
    pending = raise(store, 3600).id;
    approved = raise(store).id;
    store.decide(approved, RequestState::approved, "phone-1");
    taken = raise(store).id;
    store.decide(taken, RequestState::approved, "phone-1");
    store.take(taken);
    denied = raise(store).id;
    store.decide(denied, RequestState::denied, std::nullopt);
    stale = raise(store, 10).id;
    store.decide(stale, RequestState::approved, "phone-1");
    clock_.advance(10 + kGrace);  // the stale approval's grace has run out

    EXPECT_EQ(2u, store.withdrawAll());
    EXPECT_EQ(RequestState::withdrawn, store.get(pending)->state);
    EXPECT_EQ("that request was withdrawn", sentenceOf<ServiceError>([&] { store.take(approved); }));
    EXPECT_EQ("that request was already withdrawn",
              sentenceOf<ServiceError>([&] { store.decide(pending, RequestState::approved, "phone-1"); }));
    EXPECT_FALSE(store.gone(approved)) << "a request held now is not gone";
    EXPECT_EQ(0u, store.withdrawAll()) << "nothing is withdrawn twice";
  }
  const std::string withdrawn = temp_.contents(Store::kWithdrawnFile);
  EXPECT_NE(std::string::npos, withdrawn.find(pending + "\n"));
  EXPECT_NE(std::string::npos, withdrawn.find(approved + "\n"));
  EXPECT_EQ(36u, withdrawn.size());

  Store after(temp_.home(), kGrace, clock_, random_);
  EXPECT_EQ(Store::kWithdrawnAtStop, after.gone(pending));
  EXPECT_EQ(Store::kWithdrawnAtStop, after.gone(approved));
  EXPECT_EQ(Store::kDecidedBeforeStart, after.gone(taken));
  EXPECT_EQ(Store::kDecidedBeforeStart, after.gone(denied));
  EXPECT_EQ(Store::kDecidedBeforeStart, after.gone(stale));
  EXPECT_FALSE(after.gone("r0000000000000000"));
  EXPECT_EQ("no such request", sentenceOf<ServiceError>([&] { after.take(approved); }));
  // The withdrawn pending request was never decided, yet its id is not
  // minted again.
  EXPECT_TRUE(after.wasDecided(pending));
}

}  // namespace
}  // namespace vellacort::service
