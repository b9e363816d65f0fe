// The agent door's costs as an agent meets them:
//  - one socket call as the MCP bridge makes it (connect, hello, one op,
//    close) against a running socket server, beside a bare Unix-socket echo
//    (connect, one line there and back, close) served with a thread per
//    connection, and on the accepting thread itself, in the same run;
//  - `vellacort-service mcp` from spawn to its answer to "initialize",
//    beside the spawn of a trivial C++ program compiled at the start of the
//    run (or /bin/true when no compiler is at hand);
//  - a status call while 0, 255 or 1,000 other connections are open, and
//    1,000 connections opened one after another (the socket serves 256 at
//    once and refuses the rest);
//  - the resident memory of an idle `vellacort-service serve`.
// The service program is looked for beside this benchmark's build tree
// (../src/vellacort-service), or at VELLACORT_SERVICE_BINARY.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/UnixSocket.hpp"
#include "service/client/Admin.hpp"
#include "service/program/Runtime.hpp"
#include "support/TempDir.hpp"

extern char** environ;

namespace {

using namespace vellacort::service;
namespace UnixSocket = vellacort::platform::UnixSocket;
namespace fs = std::filesystem;
using vellacort::testing::TempDir;

std::string serviceBinary() {
  if (const char* given = std::getenv("VELLACORT_SERVICE_BINARY")) {
    return given;
  }
  return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" / "vellacort-service").string();
}

// loopback is the service's settings for every in-process service here:
// its LAN listener, which nothing here measures, on any free loopback port,
// so a service already serving on this computer does not stop the run.
Config loopback() {
  Config config = Config::defaults();
  config.listen = {"127.0.0.1"};
  config.listenPort = 0;
  return config;
}

// ---- One socket call ----

void BM_SocketCall(benchmark::State& state) {
  TempDir dir;
  Runtime runtime(Home(dir.path()), loopback());
  runtime.start();
  const nlohmann::json op = state.range(0) == 0 ? nlohmann::json{{"op", "ping"}}
                                                : nlohmann::json{{"op", "poll"}, {"id", "r0000000000000000"}};
  for (auto _ : state) {
    Admin admin(runtime.socketPath(), std::string("bench"), "agent");
    benchmark::DoNotOptimize(admin.call(op));
  }
  runtime.stop();
}
BENCHMARK(BM_SocketCall)->Arg(0)->Arg(1)->ArgName("poll")->UseRealTime();

// The server's own work for one call, without the socket: the hello line
// (answered with the status dictionary) and one op.
void BM_HandleHelloAndOp(benchmark::State& state) {
  TempDir dir;
  Runtime runtime(Home(dir.path()), loopback());
  for (auto _ : state) {
    auto peer = std::make_shared<AgentSocket::Peer>(-1, "bench", std::nullopt);
    benchmark::DoNotOptimize(runtime.agents().handle(R"({"op":"hello","client":"bench"})", *peer));
    benchmark::DoNotOptimize(runtime.agents().handle(R"({"op":"poll","id":"r0000000000000000"})", *peer));
    runtime.service().callerGoodbye(std::string("bench"), "bench");
  }
}
BENCHMARK(BM_HandleHelloAndOp);

// EchoServer answers each line with itself. Inline, it serves each
// connection on its accepting thread: the least a Unix-socket round trip
// costs, with nothing handed to another thread. Otherwise it starts one
// thread per connection, the socket server's own shape without its work.
class EchoServer {
 public:
  EchoServer(const std::string& path, bool inlined) {
    listener_ = UnixSocket::open();
    auto address = UnixSocket::address(path);
    ::bind(listener_, reinterpret_cast<const sockaddr*>(&address->address), address->length);
    ::listen(listener_, 16);
    acceptor_ = std::thread([this, inlined] {
      for (;;) {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
          return;
        }
        if (inlined) {
          echo(fd);
        } else {
          std::thread([fd] { echo(fd); }).detach();
        }
      }
    });
  }
  static void echo(int fd) {
    char buffer[8192];
    for (;;) {
      long got = UnixSocket::receive(fd, buffer, sizeof buffer);
      if (got <= 0 || !UnixSocket::sendAll(fd, std::string_view(buffer, static_cast<std::size_t>(got)))) {
        break;
      }
    }
    ::close(fd);
  }
  ~EchoServer() {
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
  }

 private:
  int listener_ = -1;
  std::thread acceptor_;
};

void BM_BareEcho(benchmark::State& state) {
  TempDir dir;
  const std::string path = (dir.path() / "echo.sock").string();
  EchoServer server(path, state.range(0) == 1);
  auto address = UnixSocket::address(path);
  const std::string line = "{\"op\":\"ping\"}\n";
  for (auto _ : state) {
    int fd = UnixSocket::open();
    UnixSocket::connect(fd, *address);
    UnixSocket::sendAll(fd, line);
    char buffer[64];
    std::size_t got = 0;
    while (got < line.size()) {
      long n = UnixSocket::receive(fd, buffer, sizeof buffer);
      if (n <= 0) {
        break;
      }
      got += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }
}
BENCHMARK(BM_BareEcho)->Arg(0)->Arg(1)->ArgName("inline")->UseRealTime();

// ---- Many connections at once ----

// Greeted is one raw connection to the socket that sent its hello and read
// the one line the service answered it with: the hello's reply when it was
// served, or the refusal of a connection over the cap.
struct Greeted {
  int fd = -1;
  bool served = false;
};

Greeted greet(const UnixSocket::Address& address) {
  Greeted out;
  out.fd = UnixSocket::open();
  if (out.fd < 0 || !UnixSocket::connect(out.fd, address)) {
    return out;
  }
  UnixSocket::sendAll(out.fd, "{\"op\":\"hello\",\"client\":\"bench\"}\n");
  std::string line;
  char buffer[4096];
  while (line.find('\n') == std::string::npos) {
    const long n = UnixSocket::receive(out.fd, buffer, sizeof buffer);
    if (n <= 0) {
      break;
    }
    line.append(buffer, static_cast<std::size_t>(n));
  }
  out.served = line.find("\"scope\"") != std::string::npos;
  return out;
}

// A status call on the app's kept admin connection while `range` other
// connections are open (each greeted; those over the cap were refused).
// Crowd is a started service with the app's kept admin connection, and the
// other connections a benchmark opens to it.
struct Crowd {
  Crowd() : runtime(Home(dir.path()), loopback()) {
    runtime.start();
    admin = std::make_unique<Admin>(runtime.socketPath(), std::nullopt, "admin");
    address = *UnixSocket::address(runtime.socketPath());
  }
  ~Crowd() {
    closeAll();
    admin.reset();
    runtime.stop();
  }
  // closeAll closes every connection but the admin's and waits until the
  // socket has seen them go, so the next round starts with none open.
  void closeAll() {
    for (const auto& connection : open) {
      if (connection.fd >= 0) {
        ::close(connection.fd);
      }
    }
    open.clear();
    while (runtime.agents().connections() > 1) {
      std::this_thread::yield();
    }
  }
  // add opens `count` more connections and gives how many were served.
  std::size_t add(std::int64_t count) {
    std::size_t served = 0;
    for (std::int64_t i = 0; i < count; ++i) {
      open.push_back(greet(address));
      served += open.back().served ? 1 : 0;
    }
    return served;
  }

  TempDir dir;
  Runtime runtime;
  std::unique_ptr<Admin> admin;
  UnixSocket::Address address;
  std::vector<Greeted> open;
};

void BM_StatusWhileConnectionsOpen(benchmark::State& state) {
  Crowd crowd;
  const std::size_t served = crowd.add(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(crowd.admin->call({{"op", "status"}}));
  }
  state.counters["served"] = static_cast<double>(served);
  state.counters["refused"] = static_cast<double>(crowd.open.size() - served);
}
BENCHMARK(BM_StatusWhileConnectionsOpen)
    ->Arg(0)
    ->Arg(255)
    ->Arg(1000)
    ->ArgName("open")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// 1,000 connections opened one after another, each saying hello and
// reading its answer, while the admin connection is kept; then a status
// call on it, still answered with all of them open.
void BM_ThousandConnectionsOpened(benchmark::State& state) {
  Crowd crowd;
  std::size_t served = 0;
  for (auto _ : state) {
    served += crowd.add(1000);
    benchmark::DoNotOptimize(crowd.admin->call({{"op", "status"}}));
    state.PauseTiming();
    crowd.closeAll();
    state.ResumeTiming();
  }
  state.counters["served_per_round"] = static_cast<double>(served) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ThousandConnectionsOpened)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- Spawning the MCP bridge ----

pid_t spawn(const std::vector<std::string>& arguments, int in, int out, const std::vector<std::string>& extraEnv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0) {
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  }
  if (out >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  }
  std::vector<char*> argv;
  for (const auto& a : arguments) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<std::string> envStrings(extraEnv);
  for (char** e = environ; *e != nullptr; ++e) {
    envStrings.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& e : envStrings) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void BM_McpInitialize(benchmark::State& state) {
  TempDir dir;
  const std::string binary = serviceBinary();
  const std::vector<std::string> env{"VELLACORT_HOME=" + (dir.path() / "home").string()};
  const std::string initialize =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"
      "\n";
  for (auto _ : state) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      state.SkipWithError("no pipes");
      break;
    }
    pid_t pid = spawn({binary, "mcp"}, in[0], out[1], env);
    ::close(in[0]);
    ::close(out[1]);
    [[maybe_unused]] ssize_t written = ::write(in[1], initialize.data(), initialize.size());
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0 || std::string_view(buffer, static_cast<std::size_t>(n)).find('\n') != std::string_view::npos) {
        break;
      }
    }
    state.PauseTiming();
    ::close(in[1]);
    ::close(out[0]);
    ::waitpid(pid, nullptr, 0);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_McpInitialize)->UseRealTime()->Unit(benchmark::kMillisecond);

// trivialProgram compiles `int main() {}` once, so the baseline is a C++
// program linked as C++ programs are; without a compiler it is /bin/true.
const std::string& trivialProgram() {
  static const std::string program = [] {
    const std::string path = (fs::temp_directory_path() / "vc-bench-trivial").string();
    const std::string command = "printf 'int main() { return 0; }\\n' | c++ -O2 -x c++ - -o " + path + " 2>/dev/null";
    return std::system(command.c_str()) == 0 ? path : std::string("/bin/true");
  }();
  return program;
}

void BM_TrivialSpawn(benchmark::State& state) {
  const std::string& program = trivialProgram();
  state.SetLabel(program == "/bin/true" ? "/bin/true" : "int main() {}, c++ -O2");
  for (auto _ : state) {
    pid_t pid = spawn({program}, -1, -1, {});
    ::waitpid(pid, nullptr, 0);
  }
}
BENCHMARK(BM_TrivialSpawn)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- An idle service ----

// memoryKilobytes reads one figure of /proc/<pid>/<file>: "VmRSS:" from
// status; "Pss:" or "Private_Dirty:" from smaps_rollup.
long memoryKilobytes(pid_t pid, const char* file, std::string_view key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key)) {
      return std::strtol(line.c_str() + key.size(), nullptr, 10);
    }
  }
  return -1;
}

void BM_IdleServeResident(benchmark::State& state) {
  TempDir dir;
  const std::string binary = serviceBinary();
  const std::vector<std::string> env{"VELLACORT_HOME=" + (dir.path() / "home").string()};
  pid_t init = spawn({binary, "init", "--quiet"}, -1, -1, env);
  ::waitpid(init, nullptr, 0);
  // The listener on the loopback address at a port the system picks as it
  // binds, so a service on this computer or another run beside this one
  // never holds the port it would take.
  const fs::path configFile = dir.path() / "home" / "config.json";
  nlohmann::json config = nlohmann::json::parse(std::ifstream(configFile));
  config["listen"] = nlohmann::json::array({"127.0.0.1"});
  config["listen_port"] = 0;
  std::ofstream(configFile, std::ios::trunc) << config.dump(2);
  long resident = -1;
  long proportional = -1;
  long privateDirty = -1;
  for (auto _ : state) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
      state.SkipWithError("no pipes");
      break;
    }
    pid_t pid = spawn({binary, "serve"}, -1, out[1], env);
    ::close(out[1]);
    // The banner's three lines come once it listens.
    int newlines = 0;
    char buffer[512];
    while (newlines < 3) {
      ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) {
        break;
      }
      for (ssize_t i = 0; i < n; ++i) {
        newlines += buffer[i] == '\n' ? 1 : 0;
      }
    }
    // One hello, as the app's first look would make.
    { Admin admin(Home(dir.path() / "home")); }
    resident = memoryKilobytes(pid, "status", "VmRSS:");
    proportional = memoryKilobytes(pid, "smaps_rollup", "Pss:");
    privateDirty = memoryKilobytes(pid, "smaps_rollup", "Private_Dirty:");
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    ::close(out[0]);
  }
  // Most resident pages are shared libraries' code (libcrypto, libstdc++,
  // ICU), shared with every other process that maps them; PSS charges each
  // its share, and the dirty private pages are the service's own.
  state.counters["rss_kB"] = static_cast<double>(resident);
  state.counters["pss_kB"] = static_cast<double>(proportional);
  state.counters["private_dirty_kB"] = static_cast<double>(privateDirty);
}
BENCHMARK(BM_IdleServeResident)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
