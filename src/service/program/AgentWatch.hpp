#pragma once
// AgentWatch is the `mcp` command's watch over the ways its agent can go
// away other than by ending the bridge's input: SIGINT, SIGTERM or SIGHUP
// (a Ctrl-C in the agent's terminal reaches its whole process group, the
// bridge included), and the agent closing the reading end of the bridge's
// output, seen on the output itself or told by the bridge when a line
// could not be written. Each ends the session as the end of input does:
// every running or queued call is withdrawn and the withdrawals are sent
// before the process ends, a signal's process then dying of that signal
// and a deserted one exiting with 0. The withdrawals never wait on the
// output: an agent that stopped reading cannot hold them back. Once they
// are out the calls get a short grace to write what they can; a second
// signal cuts the grace short, but never the withdrawals. The withdrawals
// get kWithdrawals at most, so a service that hangs (stopped, say) cannot
// keep the process from ending: past it the process ends all the same,
// and what it left is the service's to withdraw, as for any agent process
// that ends.
//
// One thread waits on the signals (through a signalfd, so they must be
// blocked in every thread: block is called before any thread starts), the
// output's hang-up and a wake-up. A signal ignored when the program
// started (nohup, trap '' HUP) stays ignored: it is never blocked.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "service/client/MCPBridge.hpp"

namespace vellacort::service {

class AgentWatch {
 public:
  // How often the ending looks for a second signal while the calls end.
  static constexpr std::chrono::milliseconds kLook{20};
  // The longest the ending waits for the withdrawals to reach the service:
  // far longer than they take, far shorter than the socket's own limits
  // (about 70 s). With the calls' grace after it, the process ends within
  // a few seconds of the first signal.
  static constexpr std::chrono::milliseconds kWithdrawals{3000};

  // block blocks those of the three signals not ignored in the calling
  // thread, which every thread it starts inherits, and gives their set.
  static sigset_t block();

  // AgentWatch watches `leaving` (from block) and the descriptor `output`;
  // made on the thread that blocked them, before any other starts.
  AgentWatch(const sigset_t& leaving, int output);
  // The destructor stops the watch if it still runs, and joins it.
  ~AgentWatch();
  AgentWatch(const AgentWatch&) = delete;
  AgentWatch& operator=(const AgentWatch&) = delete;

  // start watches for `bridge`, which must outlive the watch, giving its
  // calls `grace` to end once their withdrawals are out.
  void start(MCPBridge& bridge, std::chrono::milliseconds grace);
  // outputGone is the bridge's word that its output lost its reader; from
  // any thread.
  void outputGone();
  // stop ends the watch and joins it. A signal taken meanwhile still ends
  // the process, within the join.
  void stop();

 private:
  void watch(MCPBridge& bridge, std::chrono::milliseconds grace);
  [[noreturn]] void end(MCPBridge& bridge, std::chrono::milliseconds grace, int signal);
  void wake();

  const sigset_t leaving_;
  const int output_;
  int signals_ = -1;  // the signalfd
  int wakeup_ = -1;   // an eventfd
  std::atomic<bool> stopping_{false};
  std::atomic<bool> gone_{false};
  std::thread thread_;
};

}  // namespace vellacort::service
