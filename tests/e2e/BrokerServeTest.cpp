// Screens brokered calls through the real vellacort-service: a home made by
// `init`, a prepared "secrets.json", no phone paired, and an agent on the
// socket asking "proxy.request". Every screening refusal must come back
// word for word, and a call that passes every check must stop only at the
// missing phone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/Child.hpp"
#include "support/LineClient.hpp"

namespace vellacort::service {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const std::string kDash = " \u2014 ";

// Program runs the service program on a home, its output piped.
class Program {
 public:
  Program(const fs::path& home, const std::vector<std::string>& arguments) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
      return;
    }
    std::vector<std::string> all{VELLACORT_SERVICE_BINARY};
    all.insert(all.end(), arguments.begin(), arguments.end());
    const vellacort::e2e::ExecPlan plan(std::move(all), {{"VELLACORT_HOME", home.string()}});
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDERR_FILENO);
      plan.exec();
    }
    ::close(null);
    ::close(out[1]);
    out_ = out[0];
  }
  ~Program() {
    if (pid_ > 0 && !finished_) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // line is the next line of standard output, or nothing at its end.
  std::optional<std::string> line() {
    for (;;) {
      if (const auto newline = buffered_.find('\n'); newline != std::string::npos) {
        std::string out = buffered_.substr(0, newline);
        buffered_.erase(0, newline + 1);
        return out;
      }
      char chunk[4096];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        return std::nullopt;
      }
      buffered_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  int finish() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    finished_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool finished_ = false;
  std::string buffered_;
};

class BrokerServeTest : public ::testing::Test {
 protected:
  BrokerServeTest() {
    std::string pattern = (fs::temp_directory_path() / "vc-broker-e2e-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    home_ = root_ / "home";
  }
  ~BrokerServeTest() override {
    serving_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // serve makes the home, keeps the listener on the loopback address,
  // writes `secrets` as the announced secrets and serves.
  void serve(const std::string& secrets) {
    ASSERT_EQ(0, Program(home_, {"init"}).finish());
    std::ifstream in(home_ / "config.json");
    json config = json::parse(in);
    config["listen"] = json::array({"127.0.0.1"});
    // A port the system picks, so tests running side by side never meet on one.
    config["listen_port"] = 0;
    std::ofstream(home_ / "config.json", std::ios::trunc) << config.dump(2);
    std::ofstream(home_ / "secrets.json", std::ios::trunc) << secrets;
    serving_ = std::make_unique<Program>(home_, std::vector<std::string>{"serve"});
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(serving_->line());
    }
  }

  fs::path root_;
  fs::path home_;
  std::unique_ptr<Program> serving_;
};

TEST_F(BrokerServeTest, EveryScreeningRefusalComesBackWordForWord) {
  serve(R"([{"hosts":["api.github.com"],"kind":"bearer","name":"github","rules":[],"updatedAt":1700000000},)"
        R"({"hosts":[" "],"kind":"bearer","name":"nohost","rules":[],"updatedAt":1700000000},)"
        R"({"hosts":["api.ruled.test"],"kind":"bearer","name":"ruled",)"
        R"("rules":[{"hosts":["api.ruled.test"],"methods":["GET"],"paths":["/v1"]}],"updatedAt":1700000000},)"
        R"({"hosts":["www.example.test"],"kind":"cookie","name":"tampered","rules":[],"updatedAt":1700000000,)"
        R"("userAgent":"Mozilla\r\nX-Injected: 1"}])");
  testing::LineClient agent(home_ / "vellacort.sock");
  ASSERT_TRUE(agent.connected());
  ASSERT_EQ("agent", agent.call({{"op", "hello"}, {"client", "e2e"}})["scope"]);

  const json get = {{"method", "GET"}, {"url", "https://api.github.com/user"}, {"secret", "github"}};
  const auto with = [&get](const std::string& key, json value) {
    json out = get;
    out[key] = std::move(value);
    return out;
  };
  const struct {
    const char* why;
    json op;
    std::string sentence;
  } kCases[] = {
      {"an unknown operation", {{"operation", "no.such"}, {"request", get}}, "no such operation"},
      {"no request", json::object(), "the request is an object with method, url, headers and body"},
      {"an extra key",
       {{"request", with("timeout", 5)}},
       "a request is body, headers, method, secret, url and nothing else" + kDash + "not timeout"},
      {"no secret",
       {{"request", {{"method", "GET"}, {"url", "https://api.github.com/"}}}},
       "http.request needs the name of the credential to attach" + kDash +
           "the ones you may ask for, and where each may be sent, come back from a credentials listing"},
      {"a secret nobody announced", {{"request", with("secret", "stripe")}}, "no credential called stripe"},
      {"a secret the file could not keep", {{"request", with("secret", "tampered")}}, "no credential called tampered"},
      {"a secret with no host",
       {{"request", with("secret", "nohost")}},
       "nothing says where nohost may be sent, so it cannot be attached to a request; a credential is only ever "
       "spent on a host the phone pinned"},
      {"no method",
       {{"request", {{"url", "https://api.github.com/"}, {"secret", "github"}}}},
       "http.request sends GET or POST or PUT or PATCH or DELETE, and no method was named"},
      {"no url", {{"request", with("url", nullptr)}}, "the url is missing or implausibly long"},
      {"a port out of range", {{"request", with("url", "https://api.github.com:99999/")}}, "that is not a usable url"},
      {"plain http", {{"request", with("url", "http://api.github.com/")}}, "http.request speaks https, not http"},
      {"a password",
       {{"request", with("url", "https://me:pw@api.github.com/")}},
       "credentials in the url are not how this works"},
      {"a fragment",
       {{"request", with("url", "https://api.github.com/#top")}},
       "a fragment never reaches the server, so it has no business in something the user approves"},
      {"a space",
       {{"request", with("url", "https://api.github.com/a b")}},
       "the path has a space or a control character in it" + kDash +
           "percent-encode it, so what the user reads is what goes on the wire"},
      {"a dot segment",
       {{"request", with("url", "https://api.github.com/a/%2E%2e/admin")}},
       "that is not a usable url"},
      {"headers as text", {{"request", with("headers", "x")}}, "headers are an object of names to text"},
      {"a bad header name", {{"request", with("headers", {{"X_Y", "1"}})}}, "header name not usable: X_Y"},
      {"two spellings",
       {{"request", with("headers", {{"Accept", "a"}, {"ACCEPT", "b"}})}},
       "accept is named twice, and two spellings of one header are two requests"},
      {"the transport's header",
       {{"request", with("headers", {{"Host", "x"}})}},
       "host belongs to the transport, not to the caller"},
      {"a long value",
       {{"request", with("headers", {{"X-A", std::string(1025, 'a')}})}},
       "x-a: expected text under 1024 characters"},
      {"a split header",
       {{"request", with("headers", {{"X-A", "a\r\nB: c"}})}},
       "x-a: control characters in a header value are how one header becomes two"},
      {"the credential's header",
       {{"request", with("headers", {{"Authorization", "Bearer x"}})}},
       "authorization is the broker's to fill" + kDash + "send it empty, or leave it out"},
      {"a body that is not text",
       {{"request", with("body", 3)}},
       "the body is text" + kDash + "encode bytes yourself, so the encoding is part of what the user approves"},
      {"a body too large", {{"request", with("body", std::string(131073, 'b'))}}, "the body is over 131072 bytes"},
      {"another host",
       {{"request", with("url", "https://evil.example/")}},
       "the github credential may only reach api.github.com" + kDash + "not evil.example"},
      {"a method the pins lack",
       {{"request", with("method", "HEAD")}},
       "the github credential sends GET or POST or PUT or PATCH or DELETE, not HEAD"},
      {"outside the rules",
       {{"request", {{"method", "GET"}, {"url", "https://api.ruled.test/v2"}, {"secret", "ruled"}}}},
       "the ruled credential may do GET on api.ruled.test under /v1" + kDash + "not GET api.ruled.test/v2"},
      {"a mail with no gmail secret",
       {{"operation", "mail.send"},
        {"request", {{"method", "POST"}, {"url", "https://gmail.googleapis.com/gmail/v1/users/me/messages/send"}}}},
       "mail.send attaches the gmail credential and no phone here holds one" + kDash +
           "write one on your phone, pinned to gmail.googleapis.com, sign into the provider there, or name another "
           "with `secret`"},
      {"a reason with a tab", {{"request", get}, {"reason", "a\tb"}}, "reason has control characters in it"},
      {"everything in order", {{"request", get}, {"reason", "read my profile"}}, "no phone is paired with this Mac"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    json op = c.op;
    op["op"] = "proxy.request";
    EXPECT_EQ((json{{"ok", false}, {"error", c.sentence}}), agent.call(op));
  }
}

}  // namespace
}  // namespace vellacort::service
