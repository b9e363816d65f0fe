// Runs the real vellacort-service binary on a temporary home: init, serve,
// and the commands and agents that reach a running service through its
// socket, as a person, the app or an agent would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/UnixSocket.hpp"
#include "service/base/AgentProtocol.hpp"
#include "support/Child.hpp"
#include "support/FifoRelease.hpp"
#include "support/LineClient.hpp"
#include "support/ServeHarness.hpp"
#include "support/TestPaths.hpp"

namespace vellacort::service {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using testing::LineClient;

// What an approval asked of a service with no phone paired comes to.
const char* const kApprovalRefused = "failed (no phone is paired with this computer)";

std::string readAll(int fd) {
  std::string text;
  std::array<char, 4096> buffer{};
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return text;
}

std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Process is one run of the program with its three standard streams piped.
class Process {
 public:
  Process(const fs::path& home, std::vector<std::string> arguments, std::vector<std::string> prefix = {}) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
      return;
    }
    std::vector<std::string> all = prefix;
    all.push_back(testing::serviceBinary());
    all.insert(all.end(), arguments.begin(), arguments.end());
    const vellacort::e2e::ExecPlan plan(std::move(all), {{"VELLACORT_HOME", home.string()}});
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      vellacort::e2e::endsWithParent(parent);
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(err[1], STDERR_FILENO);
      plan.exec();
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  ~Process() {
    closeInput();
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    ::close(err_);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  void write(std::string_view bytes) { ASSERT_TRUE(platform::UnixSocket::sendAll(in_, bytes) || writeAll(bytes)); }
  void closeInput() {
    if (in_ >= 0) {
      ::close(in_);
      in_ = -1;
    }
  }
  // line is the next line of standard output, or nothing at its end.
  std::optional<std::string> line() {
    for (;;) {
      auto newline = buffered_.find('\n');
      if (newline != std::string::npos) {
        std::string out = buffered_.substr(0, newline);
        buffered_.erase(0, newline + 1);
        return out;
      }
      char chunk[4096];
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        return std::nullopt;
      }
      buffered_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  void signal(int number) { ::kill(pid_, number); }
  // finish waits for the exit and collects what is left of both outputs.
  int finish() {
    closeInput();
    rest_ = buffered_ + readAll(out_);
    buffered_.clear();
    err_text_ = readAll(err_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }
  const std::string& out() const { return rest_; }
  const std::string& err() const { return err_text_; }

 private:
  bool writeAll(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(in_, bytes.data(), bytes.size());
      if (n <= 0) {
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  int status_ = -1;
  std::string buffered_, rest_, err_text_;
};

struct ServeOutcome {
  int status;
  std::string out;
  std::string err;
};

class ServeTest : public e2e::ServeHarness {
 protected:
  ServeOutcome run(std::vector<std::string> arguments) {
    Process process(home_, std::move(arguments));
    int status = process.finish();
    return {status, process.out(), process.err()};
  }

  std::vector<std::string> journalEvents() const {
    std::vector<std::string> events;
    std::istringstream in(fileText(home_ / "journal.log"));
    for (std::string line; std::getline(in, line);) {
      events.push_back(line.size() > 20 ? line.substr(20) : line);
    }
    return events;
  }

  json config() const { return json::parse(fileText(home_ / "config.json")); }
};

// ---- init ----

TEST_F(ServeTest, InitMakesTheHomeAndKeysOnceAndASecondInitChangesNothing) {
  fs::create_directories(home_);
  for (const char* old : {"tokens.json", "agent.token", "app.token"}) {
    std::ofstream(home_ / old) << "old";
  }
  ServeOutcome first = run({"init"});
  EXPECT_EQ(0, first.status);
  EXPECT_EQ("", first.out);  // standard output is no terminal here
  EXPECT_EQ("", first.err);
  EXPECT_EQ(0700u, modeOf(home_));
  for (const char* file : {"config.json", "identity.bin", "identity-pq.bin"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(0600u, modeOf(home_ / file));
  }
  for (const char* old : {"tokens.json", "agent.token", "app.token"}) {
    EXPECT_FALSE(fs::exists(home_ / old)) << old;
  }
  const json made = config();
  EXPECT_GE(made["listen_port"].get<int>(), 8645);
  EXPECT_LE(made["listen_port"].get<int>(), 8708);
  EXPECT_TRUE(std::regex_match(made["daemon_id"].get<std::string>(), std::regex("vellacort-[0-9a-f]{8}")));

  const std::string configBytes = fileText(home_ / "config.json");
  const std::string keyBytes = fileText(home_ / "identity.bin");
  const std::string pqBytes = fileText(home_ / "identity-pq.bin");
  EXPECT_EQ(0, run({"init", "--quiet"}).status);
  EXPECT_EQ(configBytes, fileText(home_ / "config.json"));
  EXPECT_EQ(keyBytes, fileText(home_ / "identity.bin"));
  EXPECT_EQ(pqBytes, fileText(home_ / "identity-pq.bin"));
  EXPECT_FALSE(fs::exists(socket()));
}

// runOnTerminal runs the program with standard output on a terminal and
// gives what it printed there.
std::string runOnTerminal(const fs::path& home, std::vector<std::string> arguments) {
  // Looked up before the fork: the first lookup reads a file, which the
  // child of a threaded program had better not start.
  const std::string& binary = testing::serviceBinary();
  int terminal = -1;
  const pid_t parent = ::getpid();
  pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child == 0) {
    vellacort::e2e::endsWithParent(parent);
    ::setenv("VELLACORT_HOME", home.c_str(), 1);
    std::vector<std::string> all{binary};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : all) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  std::string text = readAll(terminal);  // ends with EIO once the child is gone
  ::close(terminal);
  ::waitpid(child, nullptr, 0);
  return std::regex_replace(text, std::regex("\r\n"), "\n");
}

TEST_F(ServeTest, InitOnATerminalSaysWhatTheMacNowIs) {
  const std::string first = runOnTerminal(home_, {"init"});
  const json made = config();
  std::smatch found;
  ASSERT_TRUE(
      std::regex_search(first, found, std::regex("fingerprint  ([0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4})\n")))
      << first;
  EXPECT_EQ("home         " + home_.string() + "\n" + "daemon id    " + made["daemon_id"].get<std::string>() + "\n" +
                "fingerprint  " + found[1].str() + "\n" + "port         " +
                std::to_string(made["listen_port"].get<int>()) + "\n" + "socket       " + socket().string() + "\n" +
                "\n"
                "Then: vellacort-service serve, and vellacort-service pair.\n",
            first);
  EXPECT_EQ(first, runOnTerminal(home_, {"init"}));
  EXPECT_EQ("", runOnTerminal(home_, {"init", "--quiet"}));
}

// ---- serve ----

TEST_F(ServeTest, ServeWithoutAHomeRefusesAndMakesNothing) {
  ServeOutcome outcome = run({"serve"});
  EXPECT_EQ(1, outcome.status);
  EXPECT_EQ("", outcome.out);
  EXPECT_EQ("vellacort-service: no home yet — run `vellacort-service init` first\n", outcome.err);
  EXPECT_FALSE(fs::exists(socket()));
  EXPECT_FALSE(fs::exists(home_ / "identity.bin"));
}

// On defaults a damaged home would get a new daemon id and listen on every
// interface, and its paired phones would be cut off without a word.
TEST_F(ServeTest, ADamagedConfigurationIsRefusedNeverServedOnDefaults) {
  initLoopback();
  const std::string good = fileText(home_ / "config.json");
  const std::string file = (home_ / "config.json").string();
  const struct {
    const char* why;
    std::string bytes;
    const char* what;
  } kCases[] = {
      {"one byte of garbage", "x" + good, "it is not JSON"},
      {"a list", "[" + good + "]", "it does not hold a JSON object"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    std::ofstream(home_ / "config.json", std::ios::trunc) << c.bytes;
    const std::string sentence = "vellacort-service: could not read the configuration " + file + " — " + c.what + "\n";
    Process serving(home_, {"serve"});
    // A service that started would print its banner and stay.
    ASSERT_EQ(std::nullopt, serving.line());
    EXPECT_EQ(1, serving.finish());
    EXPECT_EQ(sentence, serving.err());
    EXPECT_FALSE(fs::exists(socket()));

    ServeOutcome init = run({"init"});
    EXPECT_EQ(1, init.status);
    EXPECT_EQ(sentence, init.err);
    EXPECT_EQ(c.bytes, fileText(home_ / "config.json"));
  }
  for (const auto& event : journalEvents()) {
    EXPECT_FALSE(event.starts_with("started")) << event;
  }
}

// A fifo planted at the configuration is refused at once: a start that
// waited for a writer would hold the home and hear no signal.
TEST_F(ServeTest, AFifoAtTheConfigurationIsRefusedWithoutWaiting) {
  initLoopback();
  const fs::path file = home_ / "config.json";
  fs::remove(file);
  ASSERT_EQ(0, ::mkfifo(file.c_str(), 0600));
  Process serving(home_, {"serve"});
  auto finished = std::async(std::launch::async, [&] { return serving.finish(); });
  // Released by a writer, never by a signal, should it wait.
  EXPECT_EQ(1, testing::releasingFifo(finished, file));
  EXPECT_EQ("vellacort-service: could not read the configuration " + file.string() + " — it is not a plain file\n",
            serving.err());
  EXPECT_FALSE(fs::exists(socket()));
  EXPECT_EQ(fs::file_type::fifo, fs::symlink_status(file).type());
}

TEST_F(ServeTest, ServesItsSocketAndStopsInOrderOnSigterm) {
  initLoopback();
  const json made = config();
  const std::vector<std::string> banner = serve();
  // The banner names the port the system picked as the listener bound,
  // the one the status names.
  LineClient asked(socket());
  ASSERT_EQ("admin", asked.call({{"op", "hello"}, {"role", "admin"}, {"client", "e2e"}})["scope"]);
  const int port = asked.call({{"op", "status"}})["listen_port"];
  EXPECT_NE(0, port);
  EXPECT_EQ((std::vector<std::string>{
                "vellacort " + made["daemon_id"].get<std::string>() + " on 127.0.0.1:" + std::to_string(port),
                "agents    " + socket().string(),
                "phones    0 paired, 0 secrets known",
            }),
            banner);
  EXPECT_EQ(0600u, modeOf(socket()));

  LineClient agent(socket());
  ASSERT_TRUE(agent.connected());
  EXPECT_EQ(json({{"ok", false}, {"error", "say hello first"}}), agent.call({{"op", "ping"}}));
  json hello = agent.call({{"op", "hello"}, {"client", "e2e"}});
  EXPECT_EQ("agent", hello["scope"]);
  EXPECT_EQ("e2e", hello["client"]);
  EXPECT_EQ("e2e_tests", hello["agent"]);
  EXPECT_EQ(made["daemon_id"], hello["daemon_id"]);
  EXPECT_EQ(json({{"ok", false}, {"error", "that needs the admin role"}}), agent.call({{"op", "clients"}}));
  // Split writes, then two lines in one write.
  agent.send("{\"op\":\"po");
  agent.send("ll\",\"id\":\"r0000000000000000\"}\n");
  EXPECT_EQ(json({{"ok", true}, {"state", "unknown"}}), agent.reply());
  agent.send("{\"op\":\"ping\"}\n{\"op\":\"subscribe\"}\n");
  EXPECT_EQ(json({{"ok", true}, {"pong", true}}), agent.reply());
  EXPECT_EQ(json({{"ok", true}, {"subscribed", true}}), agent.reply());

  LineClient admin(socket());
  EXPECT_EQ("admin", admin.call({{"op", "hello"}, {"role", "admin"}})["scope"]);
  json clients = admin.call({{"op", "clients"}});
  EXPECT_EQ(true, clients["connected"]);
  EXPECT_EQ(2u, clients["clients"].size());

  LineClient greedy(socket());
  greedy.offer(std::string(service::AgentProtocol::maxLine + 4096, '{'));
  EXPECT_EQ(json({{"ok", false}, {"error", "that line is too long"}}), greedy.reply());
  EXPECT_EQ(std::nullopt, greedy.line());

  serving_->signal(SIGTERM);
  EXPECT_EQ(0, serving_->finish());
  EXPECT_FALSE(fs::exists(socket()));
  const auto events = journalEvents();
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(events.front().starts_with("started listen=127.0.0.1 ")) << events.front();
  EXPECT_EQ("stopped", events.back());
  // The connection that outlived the stop ends with the process.
  EXPECT_EQ(std::nullopt, agent.line());
}

TEST_F(ServeTest, SigintStopsItToo) {
  initLoopback();
  ASSERT_EQ(3u, serve().size());
  serving_->signal(SIGINT);
  EXPECT_EQ(0, serving_->finish());
  EXPECT_FALSE(fs::exists(socket()));
  EXPECT_EQ("stopped", journalEvents().back());
}

// A hangup (the session or terminal that started it went away) stops it as
// SIGTERM does, with its journal's last word.
TEST_F(ServeTest, SighupStopsItCleanly) {
  initLoopback();
  ASSERT_EQ(3u, serve().size());
  serving_->signal(SIGHUP);
  EXPECT_EQ(0, serving_->finish());
  EXPECT_FALSE(fs::exists(socket()));
  EXPECT_EQ("stopped", journalEvents().back());
}

// One service a home: a second serve is refused by the home's lock, which
// names the one that holds it, whatever became of the first's socket (its
// file removed, as a person cleaning up might, or never reached from
// another network namespace); it takes nothing of the first's.
TEST_F(ServeTest, ASecondServeOfTheHomeIsRefusedWhateverBecameOfTheSocket) {
  initLoopback();
  ASSERT_EQ(3u, serve().size());
  const std::string refused = "vellacort-service: another service of this home is already running (process " +
                              std::to_string(serving_->pid()) + "): end it first\n";
  struct stat before {};
  ::stat(socket().c_str(), &before);
  ServeOutcome second = run({"serve"});
  EXPECT_EQ(1, second.status);
  EXPECT_EQ("", second.out);
  EXPECT_EQ(refused, second.err);
  struct stat after {};
  ::stat(socket().c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);
  {
    LineClient client(socket());
    EXPECT_EQ("agent", client.call({{"op", "hello"}})["scope"]);
  }

  fs::remove(socket());
  ServeOutcome third = run({"serve"});
  EXPECT_EQ(1, third.status);
  EXPECT_EQ(refused, third.err);
  EXPECT_FALSE(fs::exists(socket())) << "a second service listens beside the first";

  // Once the first has ended, the home is free to serve again.
  serving_->signal(SIGTERM);
  EXPECT_EQ(0, serving_->finish());
  EXPECT_EQ(3u, serve().size());
}

TEST_F(ServeTest, APeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "running a client as another user needs root";
  }
  if (::access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "setpriv is missing, so no client can run as another user";
  }
  initLoopback();
  ASSERT_EQ(3u, serve().size());
  // Let the other user reach the socket file at all; the service itself
  // must still turn it away.
  fs::permissions(root_, fs::perms::owner_all | fs::perms::others_exec);
  fs::permissions(home_, fs::perms::owner_all | fs::perms::others_exec);
  fs::permissions(socket(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read | fs::perms::others_write);
  Process stranger(home_, {"admin", "ping"},
                   {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
  EXPECT_EQ(1, stranger.finish());
  EXPECT_EQ("", stranger.out());
  // The stranger's own client will not speak to another user's service.
  EXPECT_EQ("vellacort-service: something at " + socket().string() +
                " runs as another user — it is not this user's service, and nothing was sent to it\n",
            stranger.err());
  // The service turns the connection away as it takes it, which may be
  // after the stranger has given up on it.
  bool refused = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!refused && std::chrono::steady_clock::now() < deadline) {
    for (const auto& event : journalEvents()) {
      refused = refused || std::regex_match(event, std::regex("socket-refused uid=[0-9]+ why=uid"));
    }
    if (!refused) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  EXPECT_TRUE(refused);
  EXPECT_NE(std::string::npos, fileText(home_ / "journal.log").find("socket-refused uid=65534 why=uid"));
}

// A home another user could swap is refused before anything is served or
// written there.
TEST_F(ServeTest, ServeRefusesAHomeAnotherUserCouldSwap) {
  const fs::path open = root_ / "open";
  const fs::path home = open / "home";
  const std::map<std::string, std::string> environment{{"VELLACORT_HOME", home.string()}};
  ASSERT_EQ(0, e2e::Child({testing::serviceBinary(), "init", "--quiet"}, environment).finish());
  fs::permissions(open, fs::perms::all);
  e2e::Child serving({testing::serviceBinary(), "serve"}, environment);
  const std::string out = serving.rest();
  EXPECT_EQ(1, serving.finish());
  EXPECT_EQ("", out);
  EXPECT_FALSE(fs::exists(home / "vellacort.sock"));
  EXPECT_EQ(std::string::npos, fileText(home / "journal.log").find("started"));

  // Nor are the computer's keys made in such a place.
  const fs::path other = open / "other";
  e2e::Child init({testing::serviceBinary(), "init", "--quiet"}, {{"VELLACORT_HOME", other.string()}});
  const std::string said = init.rest();
  EXPECT_EQ(1, init.finish());
  EXPECT_EQ("", said);
  EXPECT_FALSE(fs::exists(other));
}

// Every terminal command checks who listens at the home's socket before it
// sends a byte: a listener of another user hears nothing, not even a hello.
TEST_F(ServeTest, TerminalCommandsSendNothingToAnotherUsersSocket) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "a listener of another user needs root";
  }
  constexpr uid_t kNobody = 65534;
  for (fs::path up = root_.parent_path(); up != up.root_path(); up = up.parent_path()) {
    if ((fs::status(up).permissions() & fs::perms::others_exec) == fs::perms::none) {
      GTEST_SKIP() << "run as root, and " << up << " may not be passed through by an ordinary user";
    }
  }
  ASSERT_EQ(0, run({"init", "--quiet"}).status);
  const std::vector<std::vector<std::string>> kCommands = {
      {"status"}, {"journal"}, {"forget", "phone-1"}, {"admin", "status"}, {"pair"}};
  fs::permissions(root_, fs::perms::owner_all | fs::perms::others_exec);
  const fs::path theirs = root_ / "theirs";
  fs::create_directory(theirs);
  ASSERT_EQ(0, ::chown(theirs.c_str(), kNobody, kNobody));
  int told[2];
  ASSERT_EQ(0, ::pipe(told));
  // The stranger listens, says so, takes one connection for each command
  // and reads it to its end, then says how many bytes came in all.
  const pid_t parent = ::getpid();
  const pid_t stranger = ::fork();
  ASSERT_LE(0, stranger);
  if (stranger == 0) {
    ::close(told[0]);
    const auto address = platform::UnixSocket::address((theirs / "s.sock").string());
    const int listener = platform::UnixSocket::open();
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      ::_exit(1);
    }
    // Tied to the test once it is the stranger: a change of user undoes the tie.
    vellacort::e2e::endsWithParent(parent);
    if (!address || listener < 0 ||
        ::bind(listener, reinterpret_cast<const sockaddr*>(&address->address), address->length) != 0 ||
        ::listen(listener, 8) != 0 || ::write(told[1], "l", 1) != 1) {
      ::_exit(1);
    }
    std::size_t heard = 0;
    for (std::size_t taken = 0; taken < kCommands.size(); ++taken) {
      const int peer = ::accept(listener, nullptr, nullptr);
      char chunk[512];
      for (long n; (n = platform::UnixSocket::receive(peer, chunk, sizeof chunk)) > 0;) {
        heard += static_cast<std::size_t>(n);
      }
      ::close(peer);
    }
    const std::string said = std::to_string(heard);
    ::_exit(::write(told[1], said.data(), said.size()) == static_cast<ssize_t>(said.size()) ? 0 : 1);
  }
  ::close(told[1]);
  char ready = 0;
  ASSERT_EQ(1, ::read(told[0], &ready, 1));
  fs::rename(theirs / "s.sock", socket());
  for (const auto& arguments : kCommands) {
    SCOPED_TRACE(arguments.front());
    ServeOutcome outcome = run(arguments);
    EXPECT_EQ(1, outcome.status);
    EXPECT_EQ("vellacort-service: something at " + socket().string() +
                  " runs as another user — it is not this user's service, and nothing was sent to it\n",
              outcome.err);
  }
  EXPECT_EQ("0", readAll(told[0]));
  ::close(told[0]);
  int status = 0;
  ASSERT_EQ(stranger, ::waitpid(stranger, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// ---- Terminal commands ----

TEST_F(ServeTest, TerminalCommandsTalkToTheRunningService) {
  initLoopback();
  ASSERT_EQ(3u, serve().size());

  ServeOutcome status = run({"status"});
  EXPECT_EQ(0, status.status);
  EXPECT_TRUE(status.out.starts_with("daemon    " + config()["daemon_id"].get<std::string>() + " on ")) << status.out;

  ServeOutcome statusJson = run({"status", "--json"});
  EXPECT_EQ(0, statusJson.status);
  json reply = json::parse(statusJson.out);
  EXPECT_EQ(true, reply["ok"]);
  EXPECT_EQ(config()["daemon_id"], reply["daemon_id"]);
  EXPECT_TRUE(reply["tripwire"].contains("enabled"));                        // the admin's full tripwire state
  EXPECT_NE(std::string::npos, statusJson.out.find("\n  \"daemon_id\": "));  // indented, one member a line

  ServeOutcome journal = run({"journal", "0"});
  EXPECT_EQ(0, journal.status);
  ASSERT_FALSE(journal.out.empty());
  EXPECT_EQ(1, std::count(journal.out.begin(), journal.out.end(), '\n'));

  // An id that names no phone is refused, so it never reads as done.
  ServeOutcome forget = run({"forget", "phone-1"});
  EXPECT_EQ(3, forget.status);
  EXPECT_EQ(json({{"ok", false}, {"error", "no phone with that id is paired here"}}), json::parse(forget.out));

  ServeOutcome admin = run({"admin", "journal.tail", "lines=2"});
  EXPECT_EQ(0, admin.status);
  EXPECT_EQ(2u, json::parse(admin.out)["lines"].size());

  ServeOutcome unknown = run({"admin", "frobnicate"});
  EXPECT_EQ(3, unknown.status);
  EXPECT_EQ("{\n  \"error\": \"no such op\",\n  \"ok\": false\n}\n", unknown.out);
  EXPECT_EQ("", unknown.err);

  const struct {
    std::vector<std::string> arguments;
    const char* err;
  } kRefusals[] = {
      {{"forget"}, "vellacort-service: forget wants a device id\n"},
      {{"admin"}, "vellacort-service: admin wants an op\n"},
  };
  for (const auto& c : kRefusals) {
    SCOPED_TRACE(c.arguments.front());
    ServeOutcome outcome = run(c.arguments);
    EXPECT_EQ(1, outcome.status);
    EXPECT_EQ(c.err, outcome.err);
  }
}

TEST_F(ServeTest, TerminalCommandsSayWhenNothingIsListening) {
  ASSERT_EQ(0, run({"init"}).status);
  for (auto arguments : std::vector<std::vector<std::string>>{
           {"status"}, {"journal"}, {"admin", "status"}, {"forget", "phone-1"}, {"pair"}}) {
    SCOPED_TRACE(arguments.front());
    ServeOutcome outcome = run(arguments);
    EXPECT_EQ(1, outcome.status);
    EXPECT_EQ("", outcome.out);
    EXPECT_EQ("vellacort-service: nothing is listening at " + socket().string() + " — is the service running?\n",
              outcome.err);
  }
}

// ---- The MCP bridge ----

TEST_F(ServeTest, TheMcpBridgeAnswersAScriptedSession) {
  initLoopback();
  ASSERT_EQ(3u, serve().size());
  Process mcp(home_, {"mcp", "--client", "e2e"});
  mcp.write(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})"
            "\n");
  mcp.write(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
            "\n");
  mcp.write(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
            "\n");
  mcp.write("{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\n");
  mcp.write(R"({"jsonrpc":"2.0","id":4,"method":"resources/list"})"
            "\n");
  mcp.write(R"({"jsonrpc":"2.0","id":5,"method":"initialize"})"
            "\n");
  mcp.write(R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"request_approval",)"
            R"("arguments":{"operation":"mail.send","reason":"tell Ann","fields":{"to":"ann"}}}})"
            "\n");
  // The replies are read before the input ends: an agent that closes its
  // end gives up the call it left waiting.
  std::vector<json> replies;
  for (int i = 0; i < 6; ++i) {
    const auto line = mcp.line();
    ASSERT_TRUE(line);
    replies.push_back(json::parse(*line));
  }
  mcp.closeInput();
  EXPECT_EQ(0, mcp.finish());
  EXPECT_EQ("", mcp.err());
  EXPECT_EQ("", mcp.out());
  EXPECT_EQ(1, replies[0]["id"]);
  EXPECT_EQ("2025-03-26", replies[0]["result"]["protocolVersion"]);
  EXPECT_EQ(2, replies[1]["id"]);
  std::vector<std::string> tools;
  for (const auto& tool : replies[1]["result"]["tools"]) {
    tools.push_back(tool["name"]);
  }
  EXPECT_EQ(
      (std::vector<std::string>{"request_approval", "authenticated_request", "list_credentials", "request_signin"}),
      tools);
  EXPECT_EQ(json({{"jsonrpc", "2.0"}, {"id", nullptr}, {"error", {{"code", -32700}, {"message", "parse error"}}}}),
            replies[2]);
  EXPECT_EQ(4, replies[3]["id"]);
  EXPECT_EQ(-32601, replies[3]["error"]["code"]);
  EXPECT_EQ("method not found: resources/list", replies[3]["error"]["message"]);
  EXPECT_EQ("2025-06-18", replies[4]["result"]["protocolVersion"]);
  EXPECT_EQ(6, replies[5]["id"]);
  EXPECT_EQ(true, replies[5]["result"]["isError"]);
  EXPECT_EQ(kApprovalRefused, replies[5]["result"]["content"][0]["text"]);

  // The tool call reached the service as an agent of the client "e2e".
  LineClient admin(socket());
  admin.call({{"op", "hello"}, {"role", "admin"}});
  const json clients = admin.call({{"op", "clients"}});
  bool seen = false;
  for (const auto& caller : clients["clients"]) {
    seen = seen || (caller["client"] == "e2e" && caller["scope"] == "agent" && caller["agent"] == "vellacort-service");
  }
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace vellacort::service
