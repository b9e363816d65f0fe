#include "service/client/Admin.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/UnixSocket.hpp"
#include "service/base/ServiceError.hpp"
#include "service/broker/CurlUpstream.hpp"
#include "service/fronts/AgentSocket.hpp"
#include "support/OpenDescriptors.hpp"
#include "support/SentenceOf.hpp"
#include "support/TempDir.hpp"

namespace vellacort::service {
namespace {

using nlohmann::json;
using testing::openDescriptors;
using testing::sentenceOf;

// Line is the server's end of one accepted connection.
class Line {
 public:
  explicit Line(int fd) : fd_(fd) {}
  // read gives the next line without its newline, or nothing once the
  // client has closed.
  std::optional<std::string> read() {
    for (;;) {
      auto newline = pending_.find('\n');
      if (newline != std::string::npos) {
        std::string line = pending_.substr(0, newline);
        pending_.erase(0, newline + 1);
        return line;
      }
      char chunk[4096];
      long got = platform::UnixSocket::receive(fd_, chunk, sizeof chunk);
      if (got <= 0) {
        return std::nullopt;
      }
      pending_.append(chunk, static_cast<std::size_t>(got));
    }
  }
  void write(std::string_view bytes) { EXPECT_TRUE(platform::UnixSocket::sendAll(fd_, bytes)); }
  // endWrites tells the client no more bytes come, then waits for it to
  // leave, so nothing it sends meanwhile is refused.
  void endWrites() {
    ::shutdown(fd_, SHUT_WR);
    while (read()) {
    }
  }
  // greet answers the hello, keeping its line.
  void greet(std::string_view reply = "{\"ok\":true,\"scope\":\"agent\"}\n") {
    hello = read().value_or("");
    write(reply);
  }
  std::string hello;

 private:
  int fd_;
  std::string pending_;
};

// listenAt listens at `path` with room for `backlog` connections not yet
// taken (the kernel allows one more).
int listenAt(const std::string& path, int backlog) {
  auto address = platform::UnixSocket::address(path);
  const int listener = platform::UnixSocket::open();
  if (!address || listener < 0 ||
      ::bind(listener, reinterpret_cast<const sockaddr*>(&address->address), address->length) != 0 ||
      ::listen(listener, backlog) != 0) {
    throw std::runtime_error("the test server could not listen at " + path);
  }
  return listener;
}

// OnePeerServer listens at a path from the moment it is made and serves the
// first connection with `script` on its own thread.
class OnePeerServer {
 public:
  OnePeerServer(const std::string& path, std::function<void(Line&)> script) {
    listener_ = listenAt(path, 4);
    thread_ = std::thread([this, script = std::move(script)] {
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) {
        return;
      }
      Line line(fd);
      script(line);
      ::close(fd);
    });
  }
  ~OnePeerServer() { finish(); }
  // finish waits for the script to end; a server nobody connected to stops.
  void finish() {
    if (thread_.joinable()) {
      ::shutdown(listener_, SHUT_RDWR);
      thread_.join();
    }
    if (listener_ >= 0) {
      ::close(listener_);
      listener_ = -1;
    }
  }

 private:
  int listener_ = -1;
  std::thread thread_;
};

// SilentListener listens at a path with room for one connection in its
// queue and never takes one: a service that is stuck.
class SilentListener {
 public:
  explicit SilentListener(const std::string& path) : listener_(listenAt(path, 0)) {}
  ~SilentListener() { ::close(listener_); }

 private:
  int listener_ = -1;
};

class AdminTest : public ::testing::Test {
 protected:
  std::string socketPath() const { return (folder_.path() / "vellacort.sock").string(); }
  vellacort::testing::TempDir folder_;
};

TEST_F(AdminTest, HelloNamesTheRoleAndAClientOnlyWhenOneIsGiven) {
  const struct {
    const char* why;
    std::optional<std::string> client;
    const char* role;
    const char* line;
  } kCases[] = {
      {"no client", std::nullopt, "admin", R"({"op":"hello","role":"admin"})"},
      {"an empty client", "", "agent", R"({"op":"hello","role":"agent"})"},
      {"a named client", "claude-code", "agent", R"({"client":"claude-code","op":"hello","role":"agent"})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    std::string seen;
    {
      OnePeerServer server(socketPath(), [&](Line& line) {
        line.greet();
        seen = line.hello;
        line.endWrites();
      });
      Admin admin(socketPath(), c.client, c.role);
    }
    EXPECT_EQ(c.line, seen);
    std::filesystem::remove(socketPath());
  }
}

TEST_F(AdminTest, ARefusedHelloFailsWithTheServiceSentenceAndLeavesNothingOpen) {
  const struct {
    const char* why;
    const char* reply;
    const char* sentence;
  } kCases[] = {
      {"the service says why", "{\"ok\":false,\"error\":\"x\"}\n", "x"},
      {"no reason given", "{\"ok\":false}\n", "the service refused the hello"},
      {"ok written as text", "{\"ok\":\"true\"}\n", "the service refused the hello"},
      {"an error that is not text", "{\"ok\":false,\"error\":5}\n", "the service refused the hello"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    const std::size_t before = openDescriptors();
    {
      OnePeerServer server(socketPath(), [&](Line& line) {
        line.greet(c.reply);
        line.endWrites();
      });
      EXPECT_EQ(c.sentence, sentenceOf<ServiceError>(ServiceError::Kind::refused,
                                                     [&] { Admin admin(socketPath(), std::nullopt, "admin"); }));
    }
    EXPECT_EQ(before, openDescriptors());
    std::filesystem::remove(socketPath());
  }
}

// A client sends nothing to a listener the kernel does not name as one of
// its own user's processes; root's service is not a user's either.
TEST(AdminOwnServiceTest, OnlyAListenerOfTheSameUserIsSpokenTo) {
  const struct {
    const char* why;
    std::optional<platform::PeerCredentials> credentials;
    uid_t own;
    bool spoken;
  } kCases[] = {
      {"the same user", platform::PeerCredentials{1000, 1000, 42}, 1000, true},
      {"root, to root", platform::PeerCredentials{0, 0, 42}, 0, true},
      {"another user", platform::PeerCredentials{1001, 1000, 42}, 1000, false},
      {"root, to a user", platform::PeerCredentials{0, 0, 42}, 1000, false},
      {"a user, to root", platform::PeerCredentials{1000, 1000, 42}, 0, false},
      {"credentials that could not be read", std::nullopt, 1000, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.spoken, Admin::ownService(c.credentials, c.own));
  }
}

TEST_F(AdminTest, NothingListeningIsSaidPlainlyAndLeavesNothingOpen) {
  // A stale socket file that nobody listens on fails the same way as none.
  const std::string stale = (folder_.path() / "stale.sock").string();
  {
    OnePeerServer server(stale, [](Line&) {});
  }
  const std::string kPaths[] = {socketPath(), stale};
  for (const auto& path : kPaths) {
    SCOPED_TRACE(path);
    const std::size_t before = openDescriptors();
    EXPECT_EQ("nothing is listening at " + path + " — is the service running?",
              sentenceOf<ServiceError>(ServiceError::Kind::refused, [&] { Admin admin(path, std::nullopt, "admin"); }));
    EXPECT_EQ(before, openDescriptors());
  }
}

TEST_F(AdminTest, AServiceThatNeverAnswersIsGivenUpOnWithASentence) {
  constexpr std::chrono::milliseconds kShort{50};
  const std::size_t before = openDescriptors();
  {
    // The connection waits in the service's queue: its hello is never
    // answered.
    SilentListener stuck(socketPath());
    EXPECT_EQ("the service did not answer in time — it may be stuck or overloaded",
              sentenceOf<ServiceError>(ServiceError::Kind::internalFailure,
                                       [&] { Admin admin(socketPath(), std::nullopt, "admin", kShort, kShort); }));
  }
  EXPECT_EQ(before, openDescriptors());

  // With the queue full, the connect itself is never taken.
  const std::string full = (folder_.path() / "full.sock").string();
  {
    SilentListener stuck(full);
    const int queued = platform::UnixSocket::open();
    ASSERT_TRUE(platform::UnixSocket::connect(queued, *platform::UnixSocket::address(full)));
    EXPECT_EQ("the service at " + full + " did not take the connection in time — it may be stuck or overloaded",
              sentenceOf<ServiceError>(ServiceError::Kind::internalFailure,
                                       [&] { Admin admin(full, std::nullopt, "admin", kShort, kShort); }));
    ::close(queued);
  }
  EXPECT_EQ(before, openDescriptors());
}

TEST_F(AdminTest, TheWaitsOutlastEveryHoldTheServiceMakesOnPurpose) {
  // A reply the service is still working on is never given up on: not a
  // held poll, not a brokered call waiting out its upstream's deadline.
  EXPECT_GT(Admin::kReplyWait, std::chrono::seconds(AgentSocket::kLongestHold));
  EXPECT_GT(Admin::kReplyWait, CurlUpstream::kDeadline);
}

TEST_F(AdminTest, APathLongerThanASocketMayBeIsNeverConnected) {
  // The limit is 103 bytes: a path of exactly that length works, one byte
  // more fails as if nothing listened there.
  const std::string base = folder_.path().string() + "/";
  ASSERT_LT(base.size() + 10, 103u);
  const std::string fits = base + std::string(103 - base.size(), 's');
  const std::string tooLong = base + std::string(104 - base.size(), 'l');
  ASSERT_EQ(103u, fits.size());
  ASSERT_EQ(104u, tooLong.size());

  {
    OnePeerServer server(fits, [](Line& line) {
      line.greet();
      line.endWrites();
    });
    EXPECT_NO_THROW(Admin(fits, std::nullopt, "agent"));
  }
  EXPECT_EQ("nothing is listening at " + tooLong + " — is the service running?",
            sentenceOf<ServiceError>([&] { Admin admin(tooLong, std::nullopt, "agent"); }));
}

TEST_F(AdminTest, RepliesArriveWholeHoweverTheyAreSplit) {
  // The hello's reply shares a write with the first bytes of the next reply,
  // which must wait in the buffer for the rest of their line.
  std::string op;
  OnePeerServer server(socketPath(), [&](Line& line) {
    line.read();
    line.write("{\"ok\":true}\n{\"ok\":tr");
    op = line.read().value_or("");
    line.write("ue,\"n");
    line.write("\":1}\n");
    line.endWrites();
  });
  {
    Admin admin(socketPath(), std::nullopt, "agent");
    EXPECT_EQ((json{{"ok", true}, {"n", 1}}), admin.call({{"op", "ping"}}));
  }
  server.finish();
  EXPECT_EQ(R"({"op":"ping"})", op);
}

TEST_F(AdminTest, TwoRepliesInOneWriteAnswerTwoCallsWithoutAnotherRead) {
  OnePeerServer server(socketPath(), [](Line& line) {
    line.greet();
    line.read();
    line.write("{\"n\":1,\"ok\":true}\n{\"n\":2,\"ok\":true}\n");
    // Nothing more comes: a second call that read again would find the end.
    line.endWrites();
  });
  Admin admin(socketPath(), std::nullopt, "agent");
  EXPECT_EQ(1, admin.call({{"op", "a"}})["n"]);
  EXPECT_EQ(2, admin.call({{"op", "b"}})["n"]);
  EXPECT_THROW(admin.call({{"op", "c"}}), ServiceError);
}

TEST_F(AdminTest, AReplyLongerThanManyReadsComesBackWhole) {
  const std::string big(1 << 20, 'x');
  OnePeerServer server(socketPath(), [&](Line& line) {
    line.greet();
    line.read();
    line.write("{\"body\":\"" + big + "\",\"ok\":true}\n");
    line.endWrites();
  });
  Admin admin(socketPath(), std::nullopt, "agent");
  json reply = admin.call({{"op", "journal.tail"}});
  EXPECT_EQ(big, reply["body"].get<std::string>());
}

TEST_F(AdminTest, AReplyThatIsNotAnObjectIsUnreadable) {
  const char* kLines[] = {"[1,2]", "42", "not json", "\"text\"", ""};
  for (const char* reply : kLines) {
    SCOPED_TRACE(reply);
    {
      OnePeerServer server(socketPath(), [&](Line& line) {
        line.greet();
        line.read();
        line.write(std::string(reply) + "\n");
        line.endWrites();
      });
      Admin admin(socketPath(), std::nullopt, "agent");
      EXPECT_EQ("the service sent something unreadable",
                sentenceOf<ServiceError>(ServiceError::Kind::internalFailure, [&] {
                  admin.call({{"op", "status"}});
                }));
    }
    std::filesystem::remove(socketPath());
  }
}

TEST_F(AdminTest, AConnectionThatClosesBeforeTheLineEndsFails) {
  const struct {
    const char* why;
    const char* sent;  // what the service writes before closing
  } kCases[] = {
      {"no reply at all", ""},
      {"half a reply", "{\"ok\":tr"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    {
      OnePeerServer server(socketPath(), [&](Line& line) {
        line.greet();
        line.read();
        line.write(c.sent);
      });
      Admin admin(socketPath(), std::nullopt, "agent");
      EXPECT_EQ("the socket closed", sentenceOf<ServiceError>(ServiceError::Kind::internalFailure, [&] {
                  admin.call({{"op", "status"}});
                }));
    }
    std::filesystem::remove(socketPath());
  }
}

TEST_F(AdminTest, ServiceClosingDuringTheHelloFailsWithoutLeavingItOpen) {
  const std::size_t before = openDescriptors();
  {
    OnePeerServer server(socketPath(), [](Line& line) { line.read(); });
    EXPECT_EQ("the socket closed", sentenceOf<ServiceError>([&] { Admin admin(socketPath(), std::nullopt, "admin"); }));
  }
  EXPECT_EQ(before, openDescriptors());
}

TEST_F(AdminTest, TheHomeFormUsesTheHomeSocketInTheAdminRole) {
  std::string hello;
  OnePeerServer server(socketPath(), [&](Line& line) {
    line.greet();
    hello = line.hello;
    line.endWrites();
  });
  { Admin admin{Home(folder_.path())}; }
  server.finish();
  EXPECT_EQ(R"({"op":"hello","role":"admin"})", hello);
}

TEST_F(AdminTest, CallsFromManyThreadsEachGetTheirOwnReply) {
  constexpr int kThreads = 4;
  constexpr int kCalls = 50;
  OnePeerServer server(socketPath(), [](Line& line) {
    line.greet();
    while (auto op = line.read()) {
      json asked = json::parse(*op);
      line.write("{\"n\":" + asked["n"].dump() + ",\"ok\":true}\n");
    }
  });
  Admin admin(socketPath(), std::nullopt, "admin");
  std::vector<std::thread> threads;
  std::vector<int> mismatches(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        const int n = t * 1000 + i;
        try {
          if (admin.call({{"op", "echo"}, {"n", n}})["n"] != n) {
            ++mismatches[t];
          }
        } catch (const std::exception&) {
          ++mismatches[t];
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(0, mismatches[t]) << "thread " << t;
  }
}

}  // namespace
}  // namespace vellacort::service
