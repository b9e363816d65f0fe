#pragma once
// HTTPServer is the phone's door on the local network: plain HTTP/1.1 on
// one TCP port of each listen address, one request per connection, its
// JSON object body handed to the route table with the method and path, and
// the route's answer written back as a JSON object before the connection
// is closed. What may travel in the clear is the route table's business.
//
// It faces the network, so it is bounded everywhere: at most 64
// connections are served at once and at most 8 of them from one peer
// address (a ninth from that address takes the place of that address's
// oldest connection whose request is still arriving, and is closed as soon
// as it is accepted when there is none),
// every read waits at most 15 s, the head must be complete within 10 s of
// its connection and the whole request within 30 s, the body must keep up
// with 8 KiB a second after a grace of 3 s from the head's end, and the
// head and body are size-limited (HTTPRequest).
//
// An address whose call proved it a paired phone's (the route's answer
// says so, and names the phone) stays a phone's address for phoneFor (ten
// minutes, from each such call; at most kMaxPhoneAddresses at once, and at
// most kAddressesPerPhone for one phone: the ones it called from last, so
// whoever delivers a phone's boxes first from many addresses pushes out no
// other phone's address). Strangers, every other
// address, may hold all places but phonePlaces (8, at most a quarter of
// them) together. When a newcomer finds no place, it takes the place of a
// connection whose request is still arriving (head or body), which is
// closed: a stranger takes only a stranger's, a phone a stranger's first;
// of those, one from the address that holds the most places, then one that
// has sent nothing yet, then the oldest. Only when no such request is left
// is the newcomer closed instead. Threads are never started faster than
// they end: with as many connections closed to make room still leaving as
// may be served, a newcomer that would close another waits (a second at
// most) for one of them to end. So no number of strangers' addresses,
// each holding a place and coming back as soon as it is closed, can close
// a phone's call or keep it from a place, however slowly its body comes.
// A phone's first call from a new address is a stranger's: idle holders
// (connected, sending nothing) cannot close it once its first bytes are
// in, but strangers that send bytes too close it as the oldest, as before.
//
// Each place is a descriptor, and a connection closed to make room holds
// its own until its thread ends, so the door can hold twice its places at
// once. Where the process may open few (a soft limit of 64), fitted sizes
// the places to what the limit leaves beside kOtherFiles for the rest of
// the service: a door that ran out would leave the phone's call waiting in
// the kernel's queue, where no rule of the door can reach it, until some
// stranger's connection timed out. Should accept still run short, the
// listener waits a moment before it tries again (the waiting peer stays
// queued, so trying at once would only spin), and says so once through
// the shortage hook.
//
// A connection gives up its place as its answer starts going out, so a
// phone that calls again as soon as it has its answer never finds its last
// call still holding the place.
//
// The runtime builds it over the route table, starts it after the agent
// socket and stops it on shutdown. One accept thread ("vc.http") per
// listening socket and one thread per connection being served
// ("vc.http.peer", kept by platform::KeptWorkers); a thread whose
// connection ended waits a while for the next one (at most kIdleWorkers
// wait), so a run of calls does not pay for a new thread each, which costs
// more than answering the call.
// The mutex guards the listening sockets, the running flag and the served
// connections with their peers and progress, and the addresses that proved
// a phone's; it is never held while accepting, reading, writing or routing
// (only while asking the kernel, without waiting, whether bytes wait). The
// route handler must outlive the server; the destructor waits for every
// thread it started.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Clock.hpp"
#include "platform/KeptWorkers.hpp"
#include "service/road/RouteResult.hpp"

namespace vellacort::service {

class HTTPServer {
 public:
  static constexpr std::size_t kChunk = 8192;  // bytes asked of one read
  static constexpr int kBacklog = 32;
  // kIdleWorkers: connection threads that may wait for the next connection
  // once theirs ended; kIdleLinger: how long one waits before it ends.
  static constexpr std::size_t kIdleWorkers = 8;
  static constexpr std::chrono::seconds kIdleLinger{60};
  // kLeavingWait: how long a newcomer that would close another waits for
  // one of the connections closed to make room to end, when as many are
  // still leaving as may be served, before it is closed instead.
  static constexpr std::chrono::seconds kLeavingWait{1};
  // kMaxPhoneAddresses: addresses remembered as a phone's at once;
  // kAddressesPerPhone: of them, the most one phone's calls may hold.
  static constexpr std::size_t kMaxPhoneAddresses = 16;
  static constexpr std::size_t kAddressesPerPhone = 2;
  // Strangers may always hold all but one in kKeptShare places, however
  // many phonePlaces asks for.
  static constexpr std::size_t kKeptShare = 4;
  // kOtherFiles: descriptors fitted leaves to the rest of the service (its
  // files, the agents' socket, the upstream calls, the cloud folder's
  // watch); kFewestPlaces: the places fitted keeps however low the limit.
  static constexpr std::size_t kOtherFiles = 32;
  static constexpr std::size_t kFewestPlaces = 4;

  // Limits bounds what one peer may cost; tests shorten them.
  struct Limits {
    std::chrono::milliseconds readTimeout{15000};   // longest wait for the next bytes, and for a write
    std::chrono::milliseconds headDeadline{10000};  // longest the head may take to arrive
    std::chrono::milliseconds deadline{30000};      // longest a request may take to arrive, head and body
    std::size_t maxConnections = 64;                // connections served at once
    std::size_t maxPerPeer = 8;                     // connections served at once for one peer address
    std::chrono::milliseconds bodyGrace{3000};      // how far the body may fall behind minBodyRate
    std::size_t minBodyRate = 8192;                 // body bytes a second, from the head's end
    std::size_t phonePlaces = 8;                    // places strangers may not take (at most a quarter)
    std::chrono::milliseconds phoneFor{600000};     // how long an address stays a phone's after its call
  };

  // fitted is `limits` with its places cut to what `openFiles` (the soft
  // limit on open descriptors) leaves once kOtherFiles are set apart, each
  // place counted twice: maxConnections, and maxPerPeer to half of that;
  // never below kFewestPlaces, never above what `limits` gave.
  static Limits fitted(Limits limits, std::uint64_t openFiles);

  // Shortage is told the system's error when accept first runs short of
  // descriptors (EMFILE, ENFILE); it runs on an accept thread.
  using Shortage = std::function<void(int error)>;

  // HTTPServer keeps the route handler, the addresses (dotted IPv4, one
  // listener each, in order) and the port (0: the system picks one as the
  // first address binds, and every other address binds that one too, so a
  // phone needs only one port); nothing is opened. `routes` and `clock` must outlive it.
  HTTPServer(RouteHandler& routes, std::vector<std::string> addresses, std::int64_t port);
  HTTPServer(RouteHandler& routes, std::vector<std::string> addresses, std::int64_t port, Limits limits,
             const platform::Clock& clock = platform::Clock::system());
  ~HTTPServer();
  HTTPServer(const HTTPServer&) = delete;
  HTTPServer& operator=(const HTTPServer&) = delete;

  // start binds every address and starts one accept thread per listener.
  // It throws ServiceError internalFailure "nothing to listen on", "could
  // not make a socket", "<address> is not an address" or "could not listen
  // on <address>:<port> (<reason>)"; after a throw nothing stays open.
  // A server already running is left as it is. With `moves` above 0 and a
  // port of its own (not 0), a port another program holds on any address
  // is passed over for the next one, at most `moves` times: the bind is its
  // own check, so nothing can take the port between a look and the bind.
  // Where it ended up, ports says.
  void start(int moves = 0);
  // stop closes every listener and ends the accept threads; connections
  // already accepted run to their end. Never fails; calling it again, or
  // before start, is harmless.
  void stop();

  // onShortage sets the hook told of the first shortage of descriptors in
  // this server's life; only before start.
  void onShortage(Shortage shortage) { shortage_ = std::move(shortage); }

  bool running() const;
  // ports gives the port each listener is bound to, in address order;
  // empty when not running.
  std::vector<int> ports() const;

  // reply gives the bytes of one answer: the status line ("OK" for 200,
  // "Error" for every other status), the three headers and the payload as
  // compact JSON with sorted keys, {"ok":false} when it cannot be written.
  static std::string reply(std::int64_t status, const nlohmann::json& payload);

 private:
  // bind opens a listener on `address`:`port`, or throws as start does;
  // `failure` gets the system's error of a failed bind or listen.
  int bind(const std::string& address, std::int64_t port, int& failure) const;
  // bindAll binds every address on `port` (0: the system's pick for the
  // first, taken by the rest), or closes what it opened and throws as bind
  // does; `failure` gets the system's error of a failed bind or listen
  // (0 for any other failure).
  std::vector<int> bindAll(std::int64_t port, int& failure) const;
  // Connection is what the server knows of one connection it serves.
  struct Connection {
    std::uint32_t peer = 0;   // the peer's IPv4 address
    std::uint64_t order = 0;  // admissions before this one
    bool arriving = true;     // the request (head or body) is not complete yet
    bool evicted = false;     // shut down to make room; its thread is ending
    bool answered = false;    // its answer is going out; its place is free
    bool phone = false;       // its address made a phone's call lately when it came
    bool silent = true;       // no byte of it has been read, nor seen waiting to be read
  };

  void accept(int listener);
  void serve(int client, std::uint32_t peer);
  void respond(int client, std::int64_t status, const nlohmann::json& payload) const;
  void admit(int client, std::uint32_t peer);
  bool place(int client, std::uint32_t peer);
  // trusted: `peer` made a phone's call within phoneFor of `now`; the
  // caller holds the mutex.
  bool trusted(std::uint32_t peer, std::int64_t now) const;
  // trust remembers `peer` as the address of the phone `device` for
  // phoneFor from now.
  void trust(std::uint32_t peer, const std::string& device);
  // heard marks `client` as having sent its first bytes.
  void heard(int client);
  // arrived marks the request of `client` complete, so it keeps its place;
  // false when it was closed to make room meanwhile.
  bool arrived(int client);
  // answering gives up the place of `client`, whose answer goes out next.
  void answering(int client);
  // serveThenRelease serves `client` on a connection thread and gives its
  // place and socket back, whatever serving did.
  void serveThenRelease(int client, std::uint32_t peer);
  void release(int client);

  RouteHandler& routes_;
  const std::vector<std::string> addresses_;
  const std::int64_t port_;
  const Limits limits_;
  const platform::Clock& clock_;
  Shortage shortage_;                   // set before start, then only read
  std::atomic<bool> shortTold_{false};  // the shortage hook has been told

  // The connection threads; they take the server's mutex, never the other
  // way round.
  platform::KeptWorkers workers_{"vc.http.peer", kIdleWorkers, kIdleLinger};

  mutable std::mutex mutex_;      // guards everything below
  std::condition_variable idle_;  // signalled when a connection ends
  bool running_ = false;
  std::vector<int> listeners_;
  std::vector<std::thread> acceptors_;
  std::map<int, Connection> clients_;  // connections being served, by socket
  std::uint64_t admissions_ = 0;
  // Trusted is what the server remembers of an address that proved a phone's.
  struct Trusted {
    std::int64_t until = 0;  // the steady time it stays a phone's address
    std::string device;      // the phone whose call proved it
  };
  std::map<std::uint32_t, Trusted> phones_;  // a phone's addresses
};

}  // namespace vellacort::service
