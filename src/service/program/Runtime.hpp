#pragma once
// Runtime assembles the long-running service in its fixed order and opens
// and closes its doors: the Service with every store, the phones' route
// table and the LAN listener on the resolved addresses, the local socket
// for agents and the app, and, when the configuration enables it, the
// cloud road for phones away from home.
//
// The cloud road's store is the one given, or else the cloud directory of
// VELLACORT_CLOUD_DIR (made only the first time this home sets it up, in
// a folder that is there), whose pushes wake the road as a call arrives, as
// does any touch of its subscriptions' file (so one removed is saved again
// at once).
// Every look and write at that directory (the road's, the watch's, the
// first look at start) takes turns under one platform::DirCloudDeadline,
// so a network drive that hangs holds one thread at most, takes the road
// down in a sentence that says so, and never holds up a stop.
// Without that directory this process may not use the cloud: the road is
// refused at start with the store's own sentence, the journal and the
// status say why, and the LAN road serves on alone.
// The LAN door's places are sized to the process's limit on open files
// as it stands when the runtime is built (`serve` raises it first); a
// narrowed door is journaled at start ("door-places"), and the first time
// the door runs short of descriptors all the same ("door-short").
// `serve` builds one, starts it, and stops it when a signal asks; `init`
// builds one only to have the computer's keys made, and never starts it.
//
// Built, then started once, then stopped once; never restarted. start and
// stop run on the main thread while the doors' threads run beside it;
// each door guards its own state.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/Random.hpp"
#include "kit/CloudStore.hpp"
#include "platform/Clock.hpp"
#include "platform/DirCloudDeadline.hpp"
#include "platform/DirCloudPushes.hpp"
#include "platform/SpareDescriptor.hpp"
#include "service/base/CloudFolders.hpp"
#include "service/base/Config.hpp"
#include "service/base/Home.hpp"
#include "service/core/Service.hpp"
#include "service/fronts/AgentSocket.hpp"
#include "service/fronts/CloudRoad.hpp"
#include "service/fronts/Routes.hpp"
#include "service/road/HTTPServer.hpp"
#include "service/road/OpenedCalls.hpp"

namespace vellacort::service {

class Runtime {
 public:
  // Runtime builds the service over `home` with `config` (nothing: the
  // home's own configuration), resolves the listen addresses and prepares
  // the socket, and builds the cloud road over `cloudStore` (nothing: the
  // cloud directory) when the configuration enables it; nothing is opened.
  // Failures of the home and the keys pass up and nothing is kept. `clock`
  // and `random` must outlive it.
  Runtime(const Home& home, std::optional<Config> config, const platform::Clock& clock = platform::Clock::system(),
          crypto::RandomSource& random = crypto::Random::system(),
          std::unique_ptr<kit::CloudStore> cloudStore = nullptr);
  // ~Runtime lets the cloud folder's listeners reach nothing more, as stop
  // does, before anything they reach goes.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // start opens the local socket, then the LAN listener, journals
  // "started", then starts (or refuses) the cloud road; a failure is thrown
  // (ServiceError) and nothing stays open: when the listener fails, the
  // socket is closed and its file removed. A cloud directory that cannot
  // be watched is journaled and leaves the road to its naps.
  void start();
  // hurry gives up on the cloud folder's looks, under way or to come,
  // after a short wait (DirCloudDeadline::hurry): a stop asked while the
  // runtime starts ends the start soon, though the folder hangs. Any
  // thread may call it.
  void hurry();
  // stop stops the cloud road, closes the LAN listener and the socket
  // (waiting for their threads), ends every standing approval ("stopped"),
  // withdraws every request still open, wipes every credential held in
  // memory and journals "stopped" with how many it withdrew (when any). Open
  // connections are left to the process's exit. Never throws.
  void stop();

  Service& service() { return *service_; }
  Routes& routes() { return *routes_; }
  HTTPServer& http() { return *http_; }
  AgentSocket& agents() { return *agents_; }
  // cloud is the cloud road, or nothing when the configuration disables it.
  CloudRoad* cloud() { return cloud_.get(); }
  const std::string& socketPath() const { return socketPath_; }
  const std::vector<std::string>& addresses() const { return addresses_; }

 private:
  class Listening;

  // startCloud starts the cloud road and the watch whose pushes wake it,
  // or refuses the road when this process may not use the cloud.
  void startCloud();

  // Declared in the order they are built; each door is destroyed before
  // what it serves.
  // The cloud folders this home has set up, made only the first time;
  // built first, so it sees the home as this run found it.
  CloudFolders cloudFolders_;
  std::unique_ptr<Service> service_;
  std::shared_ptr<Listening> listening_;  // what the cloud folder's listeners reach, until stop
  OpenedCalls opened_;                    // the sealed calls opened in this run, on the LAN and in the cloud
  std::unique_ptr<Routes> routes_;
  std::shared_ptr<CloudRoad> cloud_;                      // the service holds it weakly
  std::optional<std::filesystem::path> cloudDir_;         // the cloud directory the road's store opened
  std::shared_ptr<platform::DirCloudDeadline> deadline_;  // bounds every look at it, shared by all its users
  std::optional<std::string> cloudRefusal_;               // why the road may not run in this process
  std::shared_ptr<platform::DirCloudPushes> pushes_;      // the road asks it at each pass, weakly
  std::vector<std::string> addresses_;
  std::uint64_t openFiles_ = 0;  // the soft limit on open descriptors, which sizes the LAN door
  // kept open so the line saying descriptors ran out can still be written
  platform::SpareDescriptor spare_;
  std::unique_ptr<HTTPServer> http_;
  std::string socketPath_;
  std::unique_ptr<AgentSocket> agents_;
};

}  // namespace vellacort::service
