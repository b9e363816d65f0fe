#include "service/program/Commands.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "kit/JsonReader.hpp"
#include "kit/JsonValues.hpp"
#include "kit/JsonWriter.hpp"
#include "kit/Text.hpp"
#include "platform/CurlMemory.hpp"
#include "platform/Decimal.hpp"
#include "platform/FileLimit.hpp"
#include "platform/Files.hpp"
#include "platform/FolderLock.hpp"
#include "platform/SessionEvents.hpp"
#include "service/base/Config.hpp"
#include "service/base/Ids.hpp"
#include "service/base/ServiceError.hpp"
#include "service/client/Admin.hpp"
#include "service/client/LineWriter.hpp"
#include "service/client/MCPBridge.hpp"
#include "service/client/MCPServer.hpp"
#include "service/client/QR.hpp"
#include "service/client/SocketGate.hpp"
#include "service/program/AgentWatch.hpp"
#include "service/program/Program.hpp"
#include "service/program/Runtime.hpp"
#include "service/program/StartHurry.hpp"
#include "service/program/StatusLines.hpp"
#include "service/road/FreePort.hpp"

namespace vellacort::service::Commands {

namespace {

using kit::JsonValues::text;
using kit::JsonValues::textOr;
using nlohmann::json;

// kInitLabelWidth, kBannerLabelWidth: the label columns of init's lines
// and of serve's banner.
constexpr std::size_t kInitLabelWidth = 13;
constexpr std::size_t kBannerLabelWidth = 10;
// kPairLook: how often `pair` asks how the pairing window stands.
constexpr std::chrono::milliseconds kPairLook{500};
// How long the MCP bridge waits, once its input has ended and its
// withdrawals are out, for the call it was running to stop: a withdrawn
// call ends as soon as its cancel lands.
constexpr std::chrono::milliseconds kMcpEndGrace{1000};

void print(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

void printJson(const json& value) { print(kit::JsonWriter::show(value)); }

// printReply prints the service's reply to an admin op and gives the exit
// status that tells a script whether the service did it: 3 when it refused.
int printReply(const json& reply) {
  printJson(reply);
  return kit::JsonValues::flag(reply, "ok") == true ? 0 : 3;
}

// waitForStop waits on the main thread for SIGTERM, SIGINT or SIGHUP, meanwhile
// ending every standing approval when the machine sleeps or a session of
// this user locks.
void waitForStop(const sigset_t& stopping, Runtime& runtime) {
  const int signals = ::signalfd(-1, &stopping, SFD_CLOEXEC);
  if (signals < 0) {
    // Without a descriptor the signals are still blocked and pending for
    // this thread; wait for them directly, without the bus.
    int which = 0;
    while (::sigwait(&stopping, &which) != 0) {
    }
    return;
  }
  Service& service = runtime.service();
  std::unique_ptr<platform::SessionEvents> session;
  try {
    session = platform::SessionEvents::open([&service](platform::SessionEvents::Event event) {
      service.endAllowances(event == platform::SessionEvents::Event::sleep ? "sleep" : "lock");
    });
  } catch (const platform::SessionEventsError& error) {
    service.record("session-events", {{"state", "off"}, {"why", error.what()}});
  }
  for (;;) {
    // The bus may hold messages it read while answering something else;
    // they are handled before every wait.
    if (session && !session->process()) {
      service.record("session-events", {{"state", "off"}, {"why", "the system bus closed"}});
      session.reset();
    }
    pollfd watched[2] = {{signals, POLLIN, 0}, {-1, 0, 0}};
    int timeout = -1;
    if (session) {
      watched[1] = {session->fd(), session->events(), 0};
      timeout = session->timeoutMillis();
    }
    const int ready = ::poll(watched, 2, timeout);
    if (ready < 0 && errno != EINTR) {
      break;
    }
    if (ready > 0 && (watched[0].revents & POLLIN)) {
      signalfd_siginfo info{};
      [[maybe_unused]] ssize_t got = ::read(signals, &info, sizeof info);
      break;
    }
  }
  ::close(signals);
}

}  // namespace

std::optional<std::int64_t> wholeNumber(std::string_view text) { return platform::Decimal::readSigned(text); }

json adminOp(const std::vector<std::string>& arguments) {
  json op = json::object();
  op["op"] = arguments.size() > 2 ? arguments[2] : "";
  for (std::size_t i = 3; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const std::size_t equals = argument.find('=');
    if (equals == std::string::npos) {
      continue;
    }
    const std::string key = argument.substr(0, equals);
    const std::string valueText = argument.substr(equals + 1);
    json value;
    bool read = false;
    if (!valueText.empty() && (valueText.front() == '{' || valueText.front() == '[')) {
      try {
        value = kit::JsonReader::read(valueText);
        read = true;
      } catch (const kit::JsonReadError&) {
        // Not JSON after all: the text itself is sent.
      }
    }
    if (!read) {
      if (auto number = wholeNumber(valueText)) {
        value = *number;
      } else {
        value = valueText;
      }
    }
    op[key] = std::move(value);
  }
  return op;
}

std::int64_t journalCount(const std::vector<std::string>& arguments) {
  constexpr std::int64_t kDefaultLines = 40;
  if (arguments.size() < 3) {
    return kDefaultLines;
  }
  return wholeNumber(arguments[2]).value_or(kDefaultLines);
}

std::string clientName(const std::vector<std::string>& arguments) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "--client") {
      return i + 1 < arguments.size() ? arguments[i + 1] : "";
    }
  }
  return "";
}

std::string clientForm(std::string_view given) {
  std::string form;
  for (const char c : given) {
    if (c >= 'A' && c <= 'Z') {
      form.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-') {
      form.push_back(c);
    } else if (!form.empty() && form.back() != '-') {
      form.push_back('-');
    }
  }
  const std::size_t first = form.find_first_not_of("._-");
  form.erase(0, first == std::string::npos ? form.size() : first);
  if (form.size() > Ids::kMaxClient) {
    form.resize(Ids::kMaxClient);
  }
  while (!form.empty() && form.back() == '-') {
    form.pop_back();
  }
  return form;
}

std::string padded(std::string_view label, std::size_t width) {
  std::string out(label);
  if (out.size() < width) {
    out.append(width - out.size(), ' ');
  }
  return out;
}

std::vector<std::string> banner(Runtime& runtime) {
  Service& service = runtime.service();
  return {
      "vellacort " + service.config().daemonID + " on " + kit::Text::joined(runtime.addresses(), ", ") + ":" +
          std::to_string(service.listenPort()),
      padded("agents", kBannerLabelWidth) + runtime.socketPath(),
      padded("phones", kBannerLabelWidth) + std::to_string(service.devices().count()) + " paired, " +
          std::to_string(service.secrets().all().size()) + " secrets known",
  };
}

int init(const Program::Invocation& invocation) {
  const Home& home = invocation.home;
  // The computer's keys are made here: never in a folder another user could swap.
  home.checkReach();
  home.ensure();
  // Files of an older form of the service; nothing writes them any more.
  for (const char* old : {"tokens.json", "agent.token", "app.token"}) {
    std::error_code ignored;
    std::filesystem::remove(home.file(old), ignored);
  }
  // A config.json that exists but cannot be read throws here: it may hold
  // a port and daemon id the phones know, so it is never replaced.
  // Nor is one that is there but no configuration run on defaults: the
  // computer would print a daemon id the phones never knew.
  const bool absent = !Config::isPresent(home);
  Config config = Config::loadChecked(home);
  if (absent) {
    config.listenPort = FreePort::pick(static_cast<int>(config.listenPort), FreePort::kTries);
    config.save(home);
    config = Config::load(home);
  }
  Runtime runtime(home, config);
  if (!invocation.hasFlag("--quiet") && ::isatty(STDOUT_FILENO) == 1) {
    print(padded("home", kInitLabelWidth) + home.path().string());
    print(padded("daemon id", kInitLabelWidth) + config.daemonID);
    print(padded("fingerprint", kInitLabelWidth) + runtime.service().fingerprint());
    print(padded("port", kInitLabelWidth) + std::to_string(config.listenPort));
    print(padded("socket", kInitLabelWidth) + runtime.socketPath());
    print("");
    print("Then: vellacort-service serve, and vellacort-service pair.");
  }
  return 0;
}

namespace {

// holdHome locks the home's service lock for the life of the service: a
// second service of the home would answer its phones with the same keys,
// write its files beside it and, with the socket file gone or in another
// network namespace, serve unseen. Refused when another holds it; a lock
// the file system cannot take at all leaves the service running unguarded,
// as it ran before the lock.
std::optional<platform::FolderLock> holdHome(const Home& home) {
  const std::filesystem::path folder = home.file(Home::kServiceLock);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::nullopt;
  }
  int failure = 0;
  auto held = platform::FolderLock::take(folder, &failure);
  if (!held && failure == EWOULDBLOCK) {
    const auto holder = platform::FolderLock::holder(folder);
    Program::die("another service of this home is already running" +
                 (holder ? " (process " + std::to_string(*holder) + ")" : std::string()) + ": end it first");
  }
  return held;
}

}  // namespace

int serve(const Program::Invocation& invocation) {
  const Home& home = invocation.home;
  if (!Config::isPresent(home)) {
    Program::die("no home yet — run `vellacort-service init` first");
  }
  // A home another user could swap would take the socket, the journal and
  // the keys' file names with it while the service runs.
  home.checkReach();
  // A damaged configuration is refused, never served on defaults: those
  // are a new daemon id and every interface, and the paired phones would
  // be cut off without a word.
  Config config = Config::loadChecked(home);
  auto held = holdHome(home);
  // Memory holds credential values while the service runs; no core file
  // may carry them off.
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  // Nor may another process of this user read it through ptrace or /proc.
  ::prctl(PR_SET_DUMPABLE, 0);
  // Blocked before any thread starts, so every thread inherits the mask
  // and only the main thread's wait sees the two signals.
  sigset_t stopping;
  sigemptyset(&stopping);
  sigaddset(&stopping, SIGTERM);
  sigaddset(&stopping, SIGINT);
  // A hangup (the terminal or the session that started it went away) is a
  // stop like any other: the journal says "stopped" and the socket file goes.
  sigaddset(&stopping, SIGHUP);
  ::pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
  // libcurl's wiping allocators, set while this is the only thread.
  platform::CurlMemory::install();
  // A session's low soft limit on open files would leave the LAN door no
  // room for the phone beside strangers; the door is sized to what is left.
  platform::FileLimit::raise();

  Runtime runtime(home, std::move(config));
  {
    const StartHurry hurried(stopping, runtime);
    runtime.start();
  }
  if (!invocation.hasFlag("--quiet")) {
    for (const auto& line : banner(runtime)) {
      print(line);
    }
    std::fflush(stdout);
  }
  waitForStop(stopping, runtime);
  runtime.stop();
  // The stop has let go of the port, the socket and the home's files; the
  // lock goes with them, before the process ends, because a thread held in
  // a cloud drive that hangs keeps the process alive until the drive
  // answers, and a new service of the home must be able to start meanwhile.
  held.reset();
  std::fflush(stdout);
  // Connections still open end with the process; nothing is torn down
  // under their threads.
  std::_Exit(0);
}

std::optional<PairEnd> pairEnding(const json& reply) {
  if (textOr(reply, "state", "none") != "none") {
    return std::nullopt;
  }
  const std::string ended = textOr(reply, "ended", "");
  if (ended == "confirming") {
    return std::nullopt;  // the right code came; the record is being stored
  }
  if (ended == "paired") {
    return PairEnd{"\npaired.", 0};
  }
  if (ended == "wrong code") {
    return PairEnd{"\nthe phone picked another code, so nothing was paired.", 1};
  }
  if (ended == "cancelled") {
    return PairEnd{"\nthe window was cancelled.", 1};
  }
  if (ended == "failed") {
    const std::string why = textOr(reply, "why", "");
    return PairEnd{"\nthe pairing could not be finished" + (why.empty() ? std::string() : " (" + why + ")") +
                       "; open a new window to try again.",
                   1};
  }
  return PairEnd{"\nthe window closed.", 1};
}

int pair(const Program::Invocation& invocation) {
  Admin admin(invocation.home);
  json opened = admin.call({{"op", "pair.open"}});
  const std::string* link = text(opened, "url");
  if (!link) {
    Program::die(textOr(opened, "error", "could not open a window"));
  }
  print(QR::render(*link, 2));
  print("");
  print(*link);
  print("");
  print("Scan that with the Vellacort app. When it has offered its key");
  print("this will print the one code of three to tap.");
  std::fflush(stdout);
  bool shown = false;
  for (;;) {
    const json reply = admin.call({{"op", "pair.status"}});
    const std::string state = textOr(reply, "state", "none");
    if (state == "offered" && !shown) {
      if (const std::string* code = text(reply, "code")) {
        print("");
        print("    tap  " + *code);
        std::fflush(stdout);
        shown = true;
      }
    }
    if (const auto end = pairEnding(reply)) {
      print(end->line);
      return end->status;
    }
    std::this_thread::sleep_for(kPairLook);
  }
}

int status(const Program::Invocation& invocation) {
  Admin admin(invocation.home);
  json reply = admin.call({{"op", "status"}});
  if (invocation.hasFlag("--json")) {
    printJson(reply);
  } else {
    for (const auto& line : StatusLines::render(reply)) {
      print(line);
    }
  }
  return 0;
}

int forget(const Program::Invocation& invocation) {
  if (invocation.arguments.size() < 3) {
    Program::die("forget wants a device id");
  }
  Admin admin(invocation.home);
  return printReply(admin.call({{"op", "device.forget"}, {"id", invocation.arguments[2]}}));
}

int journal(const Program::Invocation& invocation) {
  Admin admin(invocation.home);
  json reply = admin.call({{"op", "journal.tail"}, {"lines", journalCount(invocation.arguments)}});
  for (const auto& line : kit::JsonValues::texts(reply, "lines").value_or(std::vector<std::string>{})) {
    print(line);
  }
  return 0;
}

int admin(const Program::Invocation& invocation) {
  if (invocation.arguments.size() < 3) {
    Program::die("admin wants an op");
  }
  const json op = adminOp(invocation.arguments);
  Admin connection(invocation.home);
  return printReply(connection.call(op));
}

int mcp(const Program::Invocation& invocation) {
  // An agent's configuration may spell its name as the person would
  // ("Claude Code"): the bridge keeps the name's safe form rather than
  // dropping it, so the journal and the app still say who asked, and says
  // so once. A name with nothing to keep is refused, with the rule.
  const std::string given = clientName(invocation.arguments);
  const std::string client = clientForm(given);
  if (!given.empty() && client.empty()) {
    Program::die(std::string("that client name has nothing a client name may hold: ") + kClientRule);
  }
  if (client != given) {
    const std::string note = "vellacort-service: the client name is kept as \"" + client + "\"\n";
    [[maybe_unused]] const int told = platform::Files::writeAll(STDERR_FILENO, note);
  }
  SocketGate gate(invocation.home, client);
  // What the bridge cannot tell the agent goes to the service's journal.
  Journal journal(invocation.home);
  MCPServer server(gate, &journal);
  // An agent that has gone leaves a closed pipe; a reply written to it
  // must fail quietly, so the bridge can withdraw what the agent left
  // before it ends.
  ::signal(SIGPIPE, SIG_IGN);
  // Blocked before the bridge's threads start, so only the watch takes them.
  const sigset_t leaving = AgentWatch::block();
  // Standard output carries JSON-RPC lines only.
  std::ios::sync_with_stdio(false);
  LineWriter writer = LineWriter::to(std::cout);
  AgentWatch watch(leaving, STDOUT_FILENO);
  {
    MCPBridge bridge(server, writer, MCPBridge::kProgress, [&watch] { watch.outputGone(); });
    watch.start(bridge, kMcpEndGrace);
    // However this scope is left, the watch ends before the bridge it watches.
    const struct Stop {
      AgentWatch& watch;
      ~Stop() { watch.stop(); }
    } stop{watch};
    bridge.serve(std::cin);
    // Every withdrawal reaches the service before the process ends.
    bridge.settle();
    const bool ended = bridge.ended(kMcpEndGrace);
    watch.stop();
    if (!ended) {
      // A brokered call that had already gone out when the input ended
      // cannot be taken back, and the agent is not there to read its
      // answer; the service journals what came of it.
      std::cout.flush();
      std::_Exit(0);
    }
  }
  std::cout.flush();
  return 0;
}

}  // namespace vellacort::service::Commands
