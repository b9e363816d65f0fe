// LineClient's promises: a closed connection reads as the end and a line
// the server left unfinished is dropped; a send the socket refuses is a
// failure of the test, and a call then gives a null reply; every read is
// bounded, and nothing within the wait is a failure, never the end.
#include "support/LineClient.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/UnixSocket.hpp"
#include "support/TempDir.hpp"

namespace vellacort::testing {
namespace {

using nlohmann::json;
namespace UnixSocket = platform::UnixSocket;

// Server listens at a socket in a fresh folder and accepts one client; the
// test writes the server's side itself, so nothing runs on another thread.
class Server {
 public:
  Server() {
    const auto address = UnixSocket::address(path().string());
    listener_ = UnixSocket::open();
    if (!address || ::bind(listener_, reinterpret_cast<const sockaddr*>(&address->address), address->length) != 0 ||
        ::listen(listener_, 1) != 0) {
      ADD_FAILURE() << "the test server could not listen";
    }
  }
  ~Server() {
    end();
    ::close(listener_);
  }
  std::filesystem::path path() const { return dir_.path() / "s.sock"; }
  // accept takes the client that connected.
  void accept() { served_ = ::accept(listener_, nullptr, nullptr); }
  void write(std::string_view bytes) { EXPECT_TRUE(UnixSocket::sendAll(served_, bytes)); }
  // end closes the server's side of the connection.
  void end() {
    if (served_ >= 0) {
      ::close(served_);
      served_ = -1;
    }
  }

 private:
  TempDir dir_;
  int listener_ = -1;
  int served_ = -1;
};

TEST(LineClientTest, ReadsLinesThenTheEndAndDropsAnUnfinishedLine) {
  const struct {
    const char* why;
    std::string sent;
    std::vector<std::optional<std::string>> lines;
  } kCases[] = {
      {"two lines in one write", "a\nb\n", {"a", "b", std::nullopt}},
      {"an empty line", "\n", {"", std::nullopt}},
      {"a line left unfinished at the end", "a\nb", {"a", std::nullopt}},
      {"nothing before the end", "", {std::nullopt}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    Server server;
    LineClient client(server.path());
    ASSERT_TRUE(client.connected());
    server.accept();
    server.write(c.sent);
    server.end();
    for (const auto& want : c.lines) {
      EXPECT_EQ(want, client.line());
    }
  }
}

TEST(LineClientTest, RepliesNullOnceTheConnectionEnded) {
  Server server;
  LineClient client(server.path());
  server.accept();
  server.write("{\"ok\":true}\n");
  server.end();
  EXPECT_EQ(json({{"ok", true}}), client.reply());
  EXPECT_EQ(json(), client.reply());
}

TEST(LineClientTest, NothingWithinTheWaitIsAFailureNotTheEnd) {
  Server server;
  LineClient client(server.path());
  server.accept();
  server.write("unfinished");
  std::optional<std::string> got = "untouched";
  EXPECT_NONFATAL_FAILURE(got = client.line(std::chrono::milliseconds(0)), "no line and no end of the connection");
  EXPECT_EQ(std::nullopt, got);
  // The unfinished line is still there to be completed.
  server.write(" now\n");
  EXPECT_EQ("unfinished now", client.line());
}

TEST(LineClientTest, ASendTheSocketRefusesIsAFailureAndACallGivesNull) {
  Server server;
  LineClient client(server.path());
  server.accept();
  server.end();
  bool sent = true;
  EXPECT_NONFATAL_FAILURE(sent = client.send("x\n"), "the socket would not take 2 bytes");
  EXPECT_FALSE(sent);
  json reply = "untouched";
  EXPECT_NONFATAL_FAILURE(reply = client.call({{"op", "ping"}}), "the socket would not take");
  EXPECT_EQ(json(), reply);
}

TEST(LineClientTest, NoServerMeansNotConnected) {
  TempDir dir;
  EXPECT_FALSE(LineClient(dir.path() / "nobody.sock").connected());
}

}  // namespace
}  // namespace vellacort::testing
