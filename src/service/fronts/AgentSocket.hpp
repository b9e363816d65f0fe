#pragma once
// AgentSocket is the service's only local door: one AF_UNIX stream socket,
// Home::kSocketFile in the home, through which agents (directly or through
// the MCP bridge), the terminal commands and the desktop app reach the
// service. It admits only peers running as the service's own user or as
// root, names every peer by its executable and its process (pid and start
// time), cuts each connection's bytes into lines, and answers every
// non-empty line with one line: "hello" and the two roles, "ping", the
// agent ops and, in the role "admin", the admin ops.
//
// A message is one JSON object followed by a newline, both ways. Replies
// are compact JSON with sorted keys: {"ok": true, ...} or exactly
// {"ok": false, "error": <sentence>}. A subscribed connection also gets the
// service's live events as lines of their own, between replies.
//
// Threads: one accept thread ("vc.agents") while listening, and one thread
// per open connection ("vc.agent") for the connection's life; a thread
// whose connection ended may wait a while to take the next one. Only a
// connection's own thread writes to it: an event for a subscriber is put on
// that peer's short queue and its thread is woken, so an emitter never
// waits for a subscriber that stops reading; a subscriber whose queue
// fills is dropped and its connection closed.
//
// The door stays open under pressure: at most kMaxConnections connections
// are open at once, at most kMaxPerProcess of them from one process (by the
// kernel's word of who connected). The last kAdminPlaces places are kept
// for hellos in the role "admin": an agent hello that finds every other
// place taken by agents is told so and closed. A connection must say hello
// within kHelloDeadline of being accepted, or it is told so and closed.
// Every caller says hello at once, so a connection that has not is the one
// to give way: when every place is taken, the connection that has waited
// longest for its hello is told so and closed, and the new one takes its
// place; only when every place has said hello is the new one told so and
// closed at once. Connections that say nothing therefore never keep the
// app and the terminal commands out, however many processes open them. The
// journal says "socket-refused" why=full, why=process or why=silent (a
// connection made way) once per burst. An accept that fails for a passing
// shortage (descriptors, memory, buffers) or a connection that went away
// before it was taken is retried after a short back-off instead of ending
// the accept thread.
//
// A request raised here belongs to the process that raised it, whatever
// role its hello named: only a connection of that very process may poll,
// redeem, perform, install or cancel it (to any other it does not exist),
// and a subscriber in the role "agent" hears only the events of its own
// process's requests. When that process has ended, its requests that wait
// for the phone or for their approval to be used are withdrawn as its
// cancel would withdraw them: a look follows the close of a process's last
// connection, and while any such request is open a thread ("vc.departed")
// looks every kDepartureLook. A connection that closes never withdraws
// anything of a process that still runs.
//
// Ops are rows of one table (name, the role it needs, handler) that serves
// both the dispatch and the role check: "ping" and the agent ops are open to
// both roles, the admin ops only to the role "admin".
//
// Its members are defined by idea: AgentSocket.cpp listens, accepts and runs
// the connection threads; AgentSocketPeer.cpp is the peer and its queue;
// AgentSocketOps.cpp answers lines (hello, dispatch, the agent ops);
// AgentSocketAdmin.cpp holds the admin ops.
//
// Locks: `mutex_` guards the listener and the running flag, `peersMutex_`
// the set of open connections, `departuresMutex_` what the departures
// thread waits on; each Peer has its own. None is held across
// a blocking call, and none is taken while another is held, except that a
// Peer's lock is taken under `peersMutex_` to read its role, to make it give
// way and to shut connections down when the socket is destroyed, and the
// connection threads' pool (`workers_`) takes its own under `peersMutex_`
// when it is handed a connection.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/KeptWorkers.hpp"
#include "platform/PeerCredentials.hpp"
#include "platform/ProcessInfo.hpp"
#include "service/base/AgentProcess.hpp"
#include "service/base/AgentProtocol.hpp"
#include "service/core/Asker.hpp"
#include "service/core/Store.hpp"
#include "service/fronts/KeptAnswers.hpp"

namespace vellacort::service {

class Service;

class AgentSocket {
 public:
  // maxLine: the most bytes that may wait unconsumed in a connection's read
  // buffer. One op is one line; a longer one is refused, never buffered.
  static constexpr std::size_t maxLine = AgentProtocol::maxLine;
  // kReadSize: a connection reads at most this much at a time.
  static constexpr std::size_t kReadSize = 8192;
  // kBacklog: connections the kernel may hold before they are accepted.
  static constexpr int kBacklog = 16;
  // kLongestHold: the most seconds a "poll" may hold its connection.
  static constexpr std::int64_t kLongestHold = 10;
  // kLookMillis: how often a held "poll" looks at the store when nothing
  // wakes it sooner (an expiry, a removal).
  static constexpr int kLookMillis = 20;
  // kMaxQueuedEvents: event lines that may wait for one subscriber; a
  // subscriber this far behind is not reading and is dropped.
  static constexpr std::size_t kMaxQueuedEvents = 256;
  // kIdleWorkers: connection threads that may wait for the next connection
  // once theirs ended; kIdleLinger: how long one waits before it ends.
  static constexpr std::size_t kIdleWorkers = 4;
  static constexpr std::chrono::seconds kIdleLinger{60};
  // kMaxProcessName: characters of an executable's name kept for a peer.
  static constexpr std::size_t kMaxProcessName = 48;
  // kMaxConnections: open connections served at once. Each costs a thread
  // and two descriptors, so the cap keeps one caller that opens and never
  // closes from starving the whole process of descriptors.
  static constexpr std::size_t kMaxConnections = 256;
  // kMaxPerProcess: open connections of one process. The bridge opens one
  // per tool call and a held poll keeps its own for at most kLongestHold,
  // so an agent at work holds a handful; one process may not hold them all.
  static constexpr std::size_t kMaxPerProcess = 32;
  // kAdminPlaces: places of kMaxConnections that only a hello in the role
  // "admin" may take, so the app and the terminal commands get in while
  // agents hold every other place.
  static constexpr std::size_t kAdminPlaces = 8;
  // kHelloDeadline: how long a connection may stay open before its first
  // hello, on the service's clock. Every caller says hello as its first
  // line, at once.
  static constexpr std::chrono::milliseconds kHelloDeadline{5000};
  // kHelloLook: how often a connection that has not said hello yet looks at
  // the clock for its deadline.
  static constexpr std::chrono::milliseconds kHelloLook{200};
  // kFirstBackoff, kLongestBackoff: after an accept failed for a shortage,
  // the accept thread waits kFirstBackoff, doubling on each further
  // failure up to kLongestBackoff, so it neither spins on a queued peer it
  // cannot take nor stays away long once connections have ended.
  static constexpr std::chrono::milliseconds kFirstBackoff{10};
  static constexpr std::chrono::milliseconds kLongestBackoff{1000};
  // kDepartureLook: while a request raised here waits for the phone or for
  // its agent to use the approval, how often the socket looks whether the
  // process that raised it still runs. An agent killed outright says
  // nothing, and one may hold no connection while it waits.
  static constexpr std::chrono::milliseconds kDepartureLook{1000};
  // kFullSentence is what a connection over the cap is told before it is
  // closed; kProcessFullSentence what one over its process's cap is told;
  // kAgentsFullSentence what an agent hello is told when only the admin's
  // places are left; kNoHelloSentence what a connection is told when its
  // hello did not come in time.
  static constexpr const char* kFullSentence = "too many connections are open to the service — try again shortly";
  static constexpr const char* kProcessFullSentence =
      "this process already has too many connections open to the service — close one and try again";
  static constexpr const char* kAgentsFullSentence =
      "agents hold every connection the service keeps for them — try again shortly";
  static constexpr const char* kNoHelloSentence =
      "no hello came within 5 seconds of connecting — the connection is closed";
  // kMadeWaySentence is what a connection is told when it had not said
  // hello yet and a newer one needed its place.
  static constexpr const char* kMadeWaySentence =
      "every connection to the service was taken and this one had not said hello — it is closed to make way";

  // Limits bounds what the open connections may hold; tests shrink them.
  struct Limits {
    std::size_t maxConnections = kMaxConnections;
    std::size_t perProcess = kMaxPerProcess;
    std::size_t adminPlaces = kAdminPlaces;
  };

  // fitted is `limits` with its places cut so that they, the LAN door's
  // `doorPlaces` (each counted twice, as the door counts them) and half of
  // the files the door leaves to the rest of the service fit within
  // `openFiles` (the soft limit on open descriptors): at a limit of 64 the
  // agents could otherwise hold every descriptor the door's phone needs.
  // The admin's places are at most half of them, one process's at most
  // half of the rest; never below kFewestPlaces, never above `limits`.
  static constexpr std::size_t kFewestPlaces = 4;
  static Limits fitted(Limits limits, std::uint64_t openFiles, std::size_t doorPlaces, std::size_t otherFiles);

  // Peer is one accepted connection: who is at the other end, the role and
  // client its hello gave, its event subscription, and the queue of event
  // lines waiting for its thread. Its lock guards everything that changes.
  class Peer : public std::enable_shared_from_this<Peer> {
   public:
    // Peer takes `fd` (-1 for a peer that is not a connection, in tests);
    // the connection's thread closes it with close(). `pid` is the process
    // that connected, as the kernel tells it (0 when it cannot). `order` is
    // its place in the order connections were taken: a later one's is
    // higher.
    Peer(int fd, std::string process, std::optional<AgentProcess> agentProcess, std::int32_t pid = 0,
         std::uint64_t order = 0);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    int fd() const { return fd_; }
    std::int32_t pid() const { return pid_; }
    std::uint64_t order() const { return order_; }
    // process is the peer's executable name; may be empty.
    const std::string& process() const { return process_; }
    const std::optional<AgentProcess>& agentProcess() const { return agentProcess_; }
    // agentName is the name an op records as the asking agent: the
    // executable's name, or "-" when it is empty.
    std::string agentName() const { return process_.empty() ? "-" : process_; }

    std::optional<std::string> role() const;
    std::optional<std::string> client() const;
    // greet sets the role and client and tells whether this was the
    // connection's first hello.
    bool greet(std::string role, std::optional<std::string> client);
    // countedClient is the client the first hello named: the one `Callers`
    // counted this connection under, which a later hello naming another
    // client does not change, so the goodbye is told the same name.
    std::optional<std::string> countedClient() const;
    // subscription is the token of this peer's event sink, while subscribed.
    std::optional<std::int64_t> subscription() const;
    void setSubscription(std::optional<std::int64_t> token);
    // takeSubscription gives the token and clears it.
    std::optional<std::int64_t> takeSubscription();

    // post queues one event line for the connection's thread and wakes it;
    // it never blocks. When the queue is full the peer is dropped: its
    // queue is emptied and its connection shut down, so its thread ends.
    // A line posted to a closed or dropped peer is thrown away.
    void post(std::string line);
    // takeQueued gives the waiting event lines, oldest first, and empties
    // the queue.
    std::deque<std::string> takeQueued();
    // wakeFd becomes readable when a line was posted.
    int wakeFd() const { return wake_; }
    // dropped is whether the peer fell too far behind and was cut off.
    bool dropped() const;
    // turnAway marks the connection to be closed once the reply to its
    // current line is written; turnedAway tells whether it was.
    void turnAway();
    bool turnedAway() const;

    // evict tells the peer `line` without waiting and shuts its connection
    // down, so its thread ends; the peer is marked evicted first. Once
    // closed or evicted, it does nothing.
    void evict(std::string_view line);
    bool evicted() const;

    // shutdown stops both directions of the connection, so its thread's
    // read or write returns; the descriptor stays open until close().
    void shutdown();
    // close closes the connection's descriptor under the lock and marks
    // the peer closed; no later shutdown or post touches the descriptor,
    // which the system may already have handed to another connection.
    void close();

   private:
    const int fd_;
    const std::string process_;
    const std::optional<AgentProcess> agentProcess_;
    const std::int32_t pid_;
    const std::uint64_t order_;
    int wake_ = -1;  // an eventfd; -1 when one could not be made

    mutable std::mutex mutex_;  // guards everything below
    std::optional<std::string> role_;
    std::optional<std::string> client_;
    std::optional<std::string> countedClient_;
    std::optional<std::int64_t> subscription_;
    std::deque<std::string> queue_;
    bool dropped_ = false;
    bool turnedAway_ = false;
    bool evicted_ = false;
    bool closed_ = false;
  };

  // Nap pauses a held "poll" between two looks at the store; it returns
  // early when `AgentSocket` is told that a request changed.
  using Nap = std::function<void()>;
  // Accept takes the next connection from the listener: a new descriptor
  // (closed across exec), or -1 with errno set, as accept4 does.
  using Accept = std::function<int(int listener)>;
  // Identify reads who is at the other end of an accepted connection, as
  // platform::PeerCredentials::of does.
  using Identify = std::function<std::optional<platform::PeerCredentials>(int fd)>;

  // AgentSocket keeps the service (which must outlive it) and the socket
  // file's path. It opens nothing. `processes` names the peers; `nap`
  // replaces the pause of a held poll, `limits` the bounds on open
  // connections, `accept` the system's accept and `identify` the kernel's
  // word of who connected, for tests. The hello deadline is read on the
  // service's clock.
  AgentSocket(Service& service, std::string path,
              const platform::ProcessInfo& processes = platform::ProcessInfo::system(), Nap nap = nullptr);
  AgentSocket(Service& service, std::string path, const platform::ProcessInfo& processes, Nap nap, Limits limits,
              Accept accept = nullptr, Identify identify = nullptr);
  // The destructor stops listening, shuts down every open connection, and
  // waits until each connection's thread has ended.
  ~AgentSocket();
  AgentSocket(const AgentSocket&) = delete;
  AgentSocket& operator=(const AgentSocket&) = delete;

  // start binds and listens on the path and starts the accept thread; it
  // returns once listening. It never takes the socket of a service that
  // still answers there. Failures are ServiceError::internalFailure: "the
  // socket path is longer than a unix socket may be"; "another service is
  // already listening at <path>" (nothing is touched); "could not make the
  // socket"; "could not bind <path> (<reason>) — something may already be
  // running"; "could not listen on <path>".
  void start();
  // refuseIfTaken fails as start would, without touching anything, when
  // the path is too long or another service still answers there: the
  // service checks it before opening its other doors, and opens this one
  // last, so nothing answers on the socket for a service whose start is
  // still to fail.
  void refuseIfTaken() const;
  // stop stops accepting: it shuts the listener down so a blocked accept
  // returns, waits for the accept thread, closes the listener and removes
  // the socket file when it is still the one start made. Open connections
  // are not touched. Calling it again does nothing.
  void stop();

  const std::string& path() const { return path_; }
  bool running() const;
  // connections is the number of connections open now, served or waiting
  // for a thread; one that made way no longer counts.
  std::size_t connections();

  // handle answers one line from `peer`; it never throws: every failure
  // becomes an error reply. A ServiceError or PairError gives its own
  // sentence; any other error gives Unanswered::kSentence, and its text goes
  // to the journal only.
  nlohmann::json handle(std::string_view line, Peer& peer);
  // undelivered is told that `reply`, handle's answer to `line`, could not
  // be written to `peer`'s connection. A brokered call's answer is then
  // kept (KeptAnswers) for the raising process's next "poll" of the
  // request: the call went out and cannot be made again.
  void undelivered(std::string_view line, const nlohmann::json& reply, const Peer& peer);
  // dispatch runs the op `op` with the request `object` for a greeted
  // peer; it throws what the op throws, "that needs the admin role" for an
  // admin op when `role` is not "admin", and "no such op" for a name the
  // op table lacks.
  nlohmann::json dispatch(const std::string& op, const nlohmann::json& object, const std::string& role,
                          const std::optional<std::string>& client, Peer& peer);
  // admin runs one of the admin ops; the caller has checked the role. Any
  // other name is "no such op".
  nlohmann::json admin(const std::string& op, const nlohmann::json& object);
  // opened is the reply to an op that raised `request`.
  nlohmann::json opened(const StoredRequest& request) const;
  // changed wakes every held "poll" so it looks at the store at once; the
  // socket calls it itself when a request is decided or cancelled.
  void changed();

  // admits is whether a peer with `credentials` may use the socket of a
  // service running as `ownUID`: its own user or root; never one whose
  // credentials could not be read.
  static bool admits(const std::optional<platform::PeerCredentials>& credentials, uid_t ownUID);
  // processName is the name of the executable of the peer of the connected
  // socket `fd`: "" when its pid cannot be read.
  static std::string processName(int fd, const platform::ProcessInfo& processes = platform::ProcessInfo::system());
  // nameFor is the name of process `pid` whose executable is at `path`:
  // "" when pid is below 1; "pid-<pid>" when the path is unknown or empty;
  // otherwise the path's last component, cut to 48 characters, with every
  // white space and "=" turned into "-" (the name goes into key=value
  // journal lines).
  static std::string nameFor(std::int32_t pid, const std::optional<std::string>& path);

 private:
  // Changes is what a held poll waits on; events reach it from any thread.
  struct Changes {
    std::mutex mutex;  // guards generation and closing
    std::condition_variable signal;
    std::uint64_t generation = 0;
    bool closing = false;
  };

  // Call is one op's request as its handler sees it. `peer` is nothing only
  // when admin() runs an admin op, and no admin op looks at it.
  struct Call {
    const nlohmann::json& object;
    const std::string& role;
    const std::optional<std::string>& client;
    Peer* peer;
  };
  // OpRole is the role an op needs: any greeted peer, or the admin.
  enum class OpRole { agent, admin };
  // Op is one row of the op table.
  struct Op {
    std::string_view name;
    OpRole role;
    nlohmann::json (AgentSocket::*handler)(const Call&);
  };
  // findOp is the op table's row named `name`, or nothing.
  static const Op* findOp(std::string_view name);
  // failure is the reply that carries `sentence` as a refusal.
  static nlohmann::json failure(const std::string& sentence);

  // Pressure is how the caps met a new connection: `why` is the journal's
  // word for it and `seen` its bit in a burst's record of what was
  // journaled, `pid` the process the journal names, and `sentence` what
  // the new connection is told before it is closed, or none when another
  // that had not said hello made way for it.
  struct Pressure {
    const char* why;
    unsigned seen;
    std::int32_t pid;
    const char* sentence;
  };

  void acceptLoop();
  // admit makes the peer of the accepted connection `fd` and hands it to a
  // connection thread, or closes it. `journaled` holds the `seen` bits of
  // what the journal was told in the burst of pressure under way (0 when
  // there is none); it gives those of the burst after this connection.
  unsigned admit(int fd, unsigned journaled);
  // pressure finds a place for a connection of process `pid`, making the
  // oldest connection that has not said hello give way when every place is
  // taken; nothing when a place was free.
  std::optional<Pressure> pressure(std::int32_t pid);
  // settle takes `peer`'s hello in `role` with `client`, and tells whether
  // it was the connection's first. Checked and taken under the lock of the
  // open connections, so two agent hellos cannot both take the last place
  // outside the admin's: one of them is refused with kAgentsFullSentence;
  // and a connection is either greeted or made to give way, never both.
  bool settle(Peer& peer, const std::string& role, std::optional<std::string> client);
  // forget takes `peer` out of the open connections and its process's
  // count; the caller holds `peersMutex_`.
  void forget(const std::shared_ptr<Peer>& peer);
  // backOff waits `wait` after a failed accept, or less when stop is
  // called; false once the socket is no longer running.
  bool backOff(std::chrono::milliseconds wait);
  // serve serves one connection to its end, on a connection thread; its
  // hello is due by `helloBy` on the service's steady clock.
  void serve(std::shared_ptr<Peer> peer, std::int64_t helloBy);
  void cleanUp(Peer& peer);
  // watchDepartures has the departures thread look now, and keep looking
  // while raised requests are open; from any thread.
  void watchDepartures();
  // lookForDepartures is the departures thread: it waits, without waking,
  // until there is something to watch, then withdraws the open requests of
  // processes that have ended every kDepartureLook.
  void lookForDepartures();
  nlohmann::json greet(const nlohmann::json& object, Peer& peer);

  // The agent ops, open to both roles.
  nlohmann::json ping(const Call& call);
  nlohmann::json status(const Call& call);
  nlohmann::json secretList(const Call& call);
  nlohmann::json proxyRequest(const Call& call);
  nlohmann::json proxyPerform(const Call& call);
  nlohmann::json redeem(const Call& call);
  nlohmann::json raiseApproval(const Call& call);
  nlohmann::json signInRequest(const Call& call);
  nlohmann::json tripwireObserve(const Call& call);
  nlohmann::json tripwireOffer(const Call& call);
  nlohmann::json tripwireInstall(const Call& call);
  nlohmann::json poll(const Call& call);
  nlohmann::json cancel(const Call& call);
  nlohmann::json subscribe(const Call& call);
  nlohmann::json unsubscribe(const Call& call);

  // The admin ops.
  nlohmann::json pairOpen(const Call& call);
  nlohmann::json pairStatus(const Call& call);
  nlohmann::json pairCancel(const Call& call);
  nlohmann::json deviceForget(const Call& call);
  nlohmann::json journalTail(const Call& call);
  nlohmann::json pending(const Call& call);
  nlohmann::json nudgeRaise(const Call& call);
  nlohmann::json clients(const Call& call);

  bool pushReady() const;
  void nap();

  Service& service_;
  const std::string path_;
  const platform::ProcessInfo& processes_;
  const Nap nap_;
  const Limits limits_;
  const Accept accept_;
  const Identify identify_;
  const std::shared_ptr<Changes> changes_ = std::make_shared<Changes>();
  KeptAnswers kept_;               // brokered answers whose connection was gone
  std::int64_t decidedToken_ = 0;  // the service events sink that wakes held polls

  mutable std::mutex mutex_;          // guards listener_, running_, acceptor_, boundDevice_, boundInode_
  std::condition_variable stopping_;  // stop was called: a backing-off accept thread ends
  int listener_ = -1;
  bool running_ = false;
  std::thread acceptor_;
  // The socket file start made, so stop never removes a file another
  // process has put at the path since.
  dev_t boundDevice_ = 0;
  ino_t boundInode_ = 0;

  // The connection threads ("vc.agent"); a thread whose connection ended
  // takes the next one, so a run of short calls (one per tool call of the
  // MCP bridge) does not pay for a new thread, its stack and its heap each
  // time.
  platform::KeptWorkers workers_{"vc.agent", kIdleWorkers, kIdleLinger};

  // The departures thread and what it waits on. Its lock is taken alone,
  // and never held while the thread looks.
  std::mutex departuresMutex_;              // guards departures_, looking_, watching_ and quitting_
  std::condition_variable departuresWake_;  // watchDepartures or stop was called
  std::thread departures_;
  bool looking_ = false;   // a look was asked for since the last one began
  bool watching_ = false;  // raised requests may be open
  bool quitting_ = false;  // stop was called; the thread ends

  std::mutex peersMutex_;                         // guards peers_, placesOf_ and closing_
  std::condition_variable peersGone_;             // a connection ended
  std::set<std::shared_ptr<Peer>> peers_;         // open connections, served or waiting
  std::map<std::int32_t, std::size_t> placesOf_;  // open connections per connecting process
  bool closing_ = false;                          // the destructor runs; no new connection starts
  std::uint64_t taken_ = 0;                       // connections taken so far; the accept thread's alone
};

}  // namespace vellacort::service
