// The LAN door of a running service against strangers: many addresses
// holding and refilling its places while the phone's approval comes in
// slowly, and wrong recovery codes that lock the phone's recovery, which
// the journal and the status then say.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "phone/URLError.hpp"
#include "service/base/Journal.hpp"
#include "service/base/RefusalLog.hpp"
#include "service/road/Recovery.hpp"
#include "support/Child.hpp"
#include "support/PlaceHolders.hpp"
#include "support/RawClient.hpp"
#include "support/RoadStack.hpp"
#include "support/SentenceOf.hpp"
#include "support/TestPaths.hpp"

namespace vellacort::e2e {
namespace {

using nlohmann::json;
using testing::sentenceOf;

// SlowLink is the phone's network from one loopback address: each call is
// one connection from `from`, and while `slow` holds a body goes out in
// five pieces, 75 ms apart, as a phone on Wi-Fi sends its approval.
class SlowLink : public phone::HTTPClient {
 public:
  explicit SlowLink(std::string from) : from_(std::move(from)) {}

  std::atomic<bool> slow{false};
  std::atomic<std::size_t> largest{0};  // the largest body sent slowly

  phone::HTTPResponse send(const std::string& url, std::optional<std::span<const std::uint8_t>> body, double) override {
    // "http://127.0.0.1:<port>/<path>"
    const std::size_t colon = url.find(':', 7);
    const std::size_t slash = url.find('/', colon);
    const int port = std::stoi(url.substr(colon + 1, slash - colon - 1));
    const std::string path = url.substr(slash);
    const std::string text = body ? std::string(body->begin(), body->end()) : std::string();
    std::string head = std::string(body ? "POST " : "GET ") + path + " HTTP/1.1\r\nhost: 127.0.0.1\r\n";
    if (body) {
      head += "content-type: application/json\r\ncontent-length: " + std::to_string(text.size()) + "\r\n";
    }
    head += "\r\n";
    try {
      service::RawClient client(port, from_.c_str());
      if (slow.load() && body) {
        largest = std::max(largest.load(), text.size());
        client.send(head);
        const std::size_t piece = text.size() / 5 + 1;
        for (std::size_t at = 0; at < text.size(); at += piece) {
          if (at > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(75));
          }
          client.send(std::string_view(text).substr(at, piece));
        }
      } else {
        client.send(head + text);
      }
      const service::RawClient::Answer answer = client.answer();
      if (answer.status == 0) {
        throw phone::URLError(phone::URLError::networkConnectionLost, "the connection was closed");
      }
      return {answer.status, answer.raw.substr(answer.head.size() + 4)};
    } catch (const std::runtime_error& e) {
      if (dynamic_cast<const phone::URLError*>(&e) != nullptr) {
        throw;
      }
      throw phone::URLError(phone::URLError::cannotConnectToHost, e.what());
    }
  }

 private:
  const std::string from_;
};

class DoorTest : public RoadStack {
 protected:
  // status is what `vellacort-service status` prints for this home.
  std::string status() {
    Child child({testing::serviceBinary(), "status"}, {{"VELLACORT_HOME", home().string()}});
    const std::string out = child.rest();
    EXPECT_EQ(0, child.finish()) << out;
    return out;
  }
};

TEST_F(DoorTest, ManyAddressesHoldingEveryPlaceNeverKeepOutThePhonesSlowApproval) {
  KitPhone phone;
  SlowLink link("127.0.0.2");
  phone.through(link);
  pair(phone);
  const int port = service().listenPort();

  // More addresses than the door has places, each holding one.
  testing::PlaceHolders holders(port, 80, "127.0.2.");
  ASSERT_TRUE(holders.waitOpened(200)) << "the holders never filled the door";

  service::Fields fields;
  fields.set("reason", "deploy to staging");
  for (int call = 0; call < 10; ++call) {
    SCOPED_TRACE("approval " + std::to_string(call));
    const auto raised = service().raise({.operation = "deploy.run", .fields = fields});
    const auto request = phone.next();
    ASSERT_TRUE(request);
    link.slow = true;
    EXPECT_NO_THROW(phone.approve(*request));
    link.slow = false;
    EXPECT_EQ(service::RequestState::approved, service().request(raised.id)->state);
  }
  EXPECT_GT(link.largest.load(), 4096u) << "the approval went out in pieces too small to show anything";
}

TEST_F(DoorTest, WrongRecoveryCodesLockThePhonesRecoveryAndTheJournalAndStatusSaySo) {
  KitPhone owner;
  const std::vector<std::string> codes = pair(owner).recoveryCodes;

  // A stranger on the LAN guesses codes for the phone's record, then
  // codes naming no record.
  KitPhone stranger("phone-a", "Stranger");
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ("that code will not open this computer",
              sentenceOf<phone::RequestError>([&] { stranger.recover(address(), "aaaaa-aaaaa", i < 10); }));
  }
  // Each try of the phone's is a line, so the lock is seen coming; of the
  // codes naming no record, the first is a line and the rest are counted.
  const auto refused = journaled("recovery-refused");
  ASSERT_EQ(11u, refused.size());
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_NE(std::string::npos, refused[i].find("recovery-refused device=phone-a from=127.0.0.1 why=wrong-code"));
  }
  EXPECT_NE(std::string::npos, refused.back().find("recovery-refused device=- from=127.0.0.1 why=wrong-code"));
  ASSERT_EQ(1u, journaled("recovery-locked").size());
  EXPECT_NE(std::string::npos,
            journaled("recovery-locked")[0].find("recovery-locked device=phone-a from=127.0.0.1 until=forgotten"));
  ASSERT_EQ(1u, journaled("recovery-paused").size());
  // The pause's end, fifteen minutes after it began a moment ago.
  const std::string paused = journaled("recovery-paused")[0];
  const std::int64_t latest = clock_.nowSeconds() + service::Recovery::blindPauseSeconds;
  bool ended = false;
  for (std::int64_t until = latest - 60; until <= latest; ++until) {
    ended = ended || paused.ends_with("recovery-paused from=127.0.0.1 until=" + service::Journal::stamp(until));
  }
  EXPECT_TRUE(ended) << paused;

  // The owner's true code no longer opens the record, with its id or without.
  owner.loseKeys();
  EXPECT_EQ("that code will not open this computer",
            sentenceOf<phone::RequestError>([&] { owner.recover(address(), codes[0], true); }));
  EXPECT_EQ("that code will not open this computer",
            sentenceOf<phone::RequestError>([&] { owner.recover(address(), codes[0], false); }));
  const auto later = journaled("recovery-refused");
  ASSERT_EQ(13u, later.size());
  EXPECT_NE(std::string::npos, later[11].find("why=locked"));
  EXPECT_NE(std::string::npos, later[12].find("why=paused"));
  EXPECT_EQ(1u, journaled("recovery-locked").size()) << "a lock is journaled once";
  EXPECT_EQ(1u, journaled("recovery-paused").size()) << "a pause is journaled once";

  // The terminal's status says both, and what the person can do.
  const std::string said = status();
  EXPECT_NE(std::string::npos, said.find("recovery locked by wrong codes")) << said;
  EXPECT_EQ(std::string::npos, said.find("recovery codes left")) << said;
  EXPECT_NE(std::string::npos, said.find("forget it and pair it again")) << said;
  EXPECT_NE(std::string::npos, said.find("recovery  paused until ")) << said;
}

// A stranger on the LAN with nothing of the phone's sends refused
// recoveries as fast as the door answers. The journal grows by a line and
// a count a minute, not a line a refusal, and a newcomer from another
// address is still journaled at once.
TEST_F(DoorTest, AFloodOfRefusedRecoveriesFromOneAddressAddsABoundedNumberOfLines) {
  KitPhone owner;
  pair(owner);
  const auto journalBytes = [&] { return std::filesystem::file_size(home() / service::Journal::kFileName); };
  const auto before = journalBytes();
  const std::size_t linesBefore = service().journal().tail(100000).size();

  KitPhone stranger("phone-z", "Stranger");
  constexpr int kFlood = 10'000;
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < kFlood; ++i) {
    ASSERT_THROW(stranger.recover(address(), "aaaaa-aaaaa", true), phone::RequestError) << i;
  }
  const auto minutes =
      std::chrono::duration_cast<std::chrono::minutes>(std::chrono::steady_clock::now() - started).count();

  // One first line, and one count for every minute the flood went on past.
  const auto flood = journaled("recovery-refused");
  ASSERT_GE(flood.size(), 1u);
  EXPECT_LE(flood.size(), static_cast<std::size_t>(minutes) + 2);
  EXPECT_NE(std::string::npos, flood.front().find("recovery-refused device=phone-z from=127.0.0.1 why=no-phone"));
  EXPECT_LE(service().journal().tail(100000).size() - linesBefore, static_cast<std::size_t>(minutes) + 2);
  EXPECT_LT(journalBytes() - before, 200u * (static_cast<std::uintmax_t>(minutes) + 2));

  // A newcomer on another address, in the same window, is seen at once.
  KitPhone newcomer("phone-y", "Newcomer");
  SlowLink link("127.0.0.3");
  newcomer.through(link);
  EXPECT_THROW(newcomer.recover(address(), "aaaaa-aaaaa", true), phone::RequestError);
  const auto seen = journaled("recovery-refused");
  ASSERT_EQ(flood.size() + 1, seen.size());
  EXPECT_NE(std::string::npos, seen.back().find("recovery-refused device=phone-y from=127.0.0.3 why=no-phone"));

  // The window's end counts the rest of the flood: nothing is lost from
  // the tally, however the minutes fell.
  clock_.jump(service::RefusalLog::kWindowSeconds + 1);
  EXPECT_THROW(newcomer.recover(address(), "aaaaa-aaaaa", true), phone::RequestError);
  std::uint64_t counted = 0;
  std::size_t firsts = 0;
  for (const auto& line : journaled("recovery-refused")) {
    if (line.find("from=127.0.0.1 ") == std::string::npos) {
      continue;
    }
    const auto at = line.find(" count=");
    if (at == std::string::npos) {
      ++firsts;
    } else {
      counted += std::stoull(line.substr(at + 7));
    }
  }
  EXPECT_EQ(1u, firsts);
  EXPECT_EQ(static_cast<std::uint64_t>(kFlood - 1), counted);
}

}  // namespace
}  // namespace vellacort::e2e
