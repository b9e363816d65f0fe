#include "service/program/Runtime.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "kit/CKCloudStore.hpp"
#include "kit/CloudError.hpp"
#include "kit/CloudSubscription.hpp"
#include "kit/Graphemes.hpp"
#include "kit/Text.hpp"
#include "platform/DirCloudStore.hpp"
#include "platform/FileLimit.hpp"
#include "service/base/Journal.hpp"
#include "service/road/Devices.hpp"
#include "service/road/FreePort.hpp"
#include "service/road/LocalAddress.hpp"

namespace vellacort::service {

namespace {

static_assert(platform::DirCloudPushes::kLookEvery == std::chrono::seconds(2),
              "the road's status names how often an unwatched folder is looked at");

constexpr std::size_t kPushWhyShown = 120;     // characters of a failed watch's reason in the journal
constexpr std::size_t kSkippedNameShown = 80;  // characters of the first skipped entry's file name in the journal

// callsTheMac tells whether `push` is for a call left for this computer, the one
// push that should wake the road; the phones' own subscriptions share the
// directory.
bool callsTheMac(const platform::CloudPush& push) {
  for (const auto& subscription : kit::CloudSubscription::mac()) {
    if (subscription.id == push.subscriptionID) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Listening is what the folder stores' listeners reach of the runtime: the
// service and the memory of folders, until the runtime stops. A look the
// folder held past its deadline may return later, on the worker the
// runtime left behind, and then reaches nothing. Its mutex is held while a
// listener runs, so stopping waits for one under way.
class Runtime::Listening {
 public:
  Listening(Service& service, CloudFolders& folders) : service_(&service), folders_(&folders) {}

  // with gives `use` the service and the folders, or gives `otherwise`
  // once the runtime has stopped.
  template <class Use, class Otherwise>
  auto with(Use use, Otherwise otherwise) -> decltype(otherwise) {
    const std::lock_guard lock(mutex_);
    if (service_ == nullptr) {
      return otherwise;
    }
    return use(*service_, *folders_);
  }
  void close() {
    const std::lock_guard lock(mutex_);
    service_ = nullptr;
    folders_ = nullptr;
  }

 private:
  std::mutex mutex_;  // guards both pointers
  Service* service_;
  CloudFolders* folders_;
};

namespace {

// storeOptions are the options of every directory store of the service
// (the road's and the watch's): whatever one change fetch leaves out is
// journaled as one line, with how many entries and the first of them, and
// whatever of the folder's own files a store mends, once per file; anyone
// who may write to the folder causes both, so they are journaled as
// refusals are, the ones after the first in a minute counted. Records
// of another computer's pair cannot concern this one: the road would pass
// them over and their pushes would wake it for nothing, so the store
// passes them over before it holds them; it is asked once per record file
// judged. The listeners reach the service and the memory of folders
// through `listening`, as the looks that call them may outlive the runtime.
// The folder is made only the first time this home sets it up
// (CloudFolders), filled only then or once the cloud's files are seen in
// it, and remembered as soon as it is found there.
// Once the runtime has stopped, nothing is made, remembered or journaled
// and no record is wanted.
template <class Listening>
platform::DirCloudStore::Options storeOptions(const std::shared_ptr<Listening>& listening,
                                              const std::filesystem::path& folder) {
  platform::DirCloudStore::Options options;
  options.mayMake = [listening, folder] {
    return listening->with(
        [&](Service&, CloudFolders& folders) {
          folders.seenMissing(folder);
          return !folders.setUpBefore(folder);
        },
        false);
  };
  options.mayFill = [listening, folder] {
    return listening->with([&](Service&, CloudFolders& folders) { return folders.mayFill(folder); }, false);
  };
  options.found = [listening, folder](bool mountPoint) {
    listening->with(
        [&](Service&, CloudFolders& folders) {
          folders.remember(folder, mountPoint);
          return true;
        },
        false);
  };
  options.mountPoint = [listening, folder] {
    return listening->with([&](Service&, CloudFolders& folders) { return folders.mountPoint(folder); }, false);
  };
  options.skipped = [listening](const std::vector<platform::DirCloudStore::Skipped>& skipped) {
    const auto aside = std::count_if(skipped.begin(), skipped.end(),
                                     [](const platform::DirCloudStore::Skipped& entry) { return entry.setAside; });
    listening->with(
        [&](Service& service, CloudFolders&) {
          service.recordRefusal("cloud", "cloud", "skipped",
                                {{"skipped", skipped.size()},
                                 {"aside", aside},
                                 {"first", kit::Graphemes::clip(skipped.front().file, kSkippedNameShown)},
                                 {"why", skipped.front().sentence}});
          return true;
        },
        false);
  };
  options.repaired = [listening](const platform::DirCloudStore::Repaired& repaired) {
    listening->with(
        [&](Service& service, CloudFolders&) {
          service.recordRefusal(
              "cloud", "cloud", "repaired " + repaired.file,
              {{"repaired", repaired.file}, {"aside", repaired.setAside}, {"why", repaired.sentence}});
          return true;
        },
        false);
  };
  options.wanted = [listening](const platform::CloudDatabaseRecord& outline) {
    const auto found = outline.fields.find("pair");
    const auto* text = found == outline.fields.end() ? nullptr : std::get_if<std::string>(&found->second);
    return text != nullptr &&
           listening->with([&](Service& service, CloudFolders&) { return *text == service.fingerprint(); }, false);
  };
  return options;
}

// usedBefore tells whether an earlier run used the home: a phone paired, a
// journal written (with the card it published, among the rest). `init`
// writes neither, so a home only set up is a new one.
bool usedBefore(const Home& home) {
  std::error_code error;
  for (const char* name : {Devices::kFile, Journal::kFileName}) {
    if (std::filesystem::exists(std::filesystem::symlink_status(home.file(name), error))) {
      return true;
    }
  }
  return false;
}

}  // namespace

Runtime::Runtime(const Home& home, std::optional<Config> config, const platform::Clock& clock,
                 crypto::RandomSource& random, std::unique_ptr<kit::CloudStore> cloudStore)
    : cloudFolders_(home, usedBefore(home)),
      service_(std::make_unique<Service>(home, std::move(config), clock, random)),
      listening_(std::make_shared<Listening>(*service_, cloudFolders_)),
      routes_(std::make_unique<Routes>(*service_, opened_)),
      addresses_(LocalAddress::resolve(service_->config().listen)),
      openFiles_(platform::FileLimit::current()),
      http_(std::make_unique<HTTPServer>(*routes_, addresses_, service_->config().listenPort,
                                         HTTPServer::fitted(HTTPServer::Limits{}, openFiles_))),
      socketPath_(service_->home().file(Home::kSocketFile).string()) {
  service_->setListenAddresses(addresses_);
  // Said once a run: from then on the door waits for its connections to
  // end before it takes another, and a phone's call may wait with them.
  // The line is written when descriptors have run out, so the journal's
  // open is given the one kept for it.
  http_->onShortage([&service = *service_, &spare = spare_, files = openFiles_](int error) {
    spare.lend([&] {
      service.record("door-short", {{"why", std::system_category().message(error)}, {"files", files}});
    });
  });
  // The agents' places come out of the same limit as the door's, so local
  // agents holding them all still leave the phone its places.
  agents_ = std::make_unique<AgentSocket>(
      *service_, socketPath_, platform::ProcessInfo::system(), nullptr,
      AgentSocket::fitted(AgentSocket::Limits{}, openFiles_,
                          HTTPServer::fitted(HTTPServer::Limits{}, openFiles_).maxConnections,
                          HTTPServer::kOtherFiles));

  const Config::CloudRoadConfig& settings = service_->config().cloud;
  if (!settings.enabled) {
    return;
  }
  if (!cloudStore) {
    cloudDir_ = platform::DirCloudStore::configured();
    if (cloudDir_) {
      deadline_ = std::make_shared<platform::DirCloudDeadline>(*cloudDir_);
      cloudStore = std::make_unique<kit::CKCloudStore>(
          settings.container,
          kit::CKCloudStore::Platform::directory(*cloudDir_, storeOptions(listening_, *cloudDir_), deadline_));
    } else {
      cloudStore = std::make_unique<kit::CKCloudStore>(settings.container);
      cloudRefusal_ = kit::CloudError::unavailable(kit::CKCloudStore::kNoEntitlement).description();
    }
  }
  if (cloudDir_) {
    service_->setCloudFolder(cloudDir_->string());
  }
  cloud_ = std::make_shared<CloudRoad>(*service_, opened_, std::move(cloudStore));
  service_->setCloud(cloud_);
}

Runtime::~Runtime() { listening_->close(); }

void Runtime::startCloud() {
  if (!cloud_) {
    return;
  }
  if (cloudRefusal_) {
    cloud_->refuse(*cloudRefusal_);
    return;
  }
  if (cloudDir_) {
    // A look of the watch that the folder does not answer takes the road
    // down at once, not at the end of its long nap.
    deadline_->whenStuck([road = std::weak_ptr<CloudRoad>(cloud_)] {
      if (const auto held = road.lock()) {
        held->lookAgain();
      }
    });
    try {
      // Made here when this home sets the folder up for the first time, so
      // that its watch can begin; the road says why when it cannot be.
      deadline_->run([store = platform::DirCloudStore(*cloudDir_, storeOptions(listening_, *cloudDir_))]() mutable {
        (void)store.accountStatus();
      });
    } catch (const std::exception&) {
      // The road's first pass meets the same and says so.
    }
    try {
      pushes_ = std::make_shared<platform::DirCloudPushes>(
          platform::DirCloudStore(*cloudDir_, storeOptions(listening_, *cloudDir_)),
          [road = std::weak_ptr<CloudRoad>(cloud_)](const platform::CloudPush& push) {
            const auto held = road.lock();
            if (held && callsTheMac(push)) {
              held->poke();
            }
          },
          // The subscriptions' file touched, or the folder watched again: a
          // pass at once saves any of the road's subscriptions that it no
          // longer holds, so the next call pushes again.
          [road = std::weak_ptr<CloudRoad>(cloud_)] {
            if (const auto held = road.lock()) {
              held->poke();
            }
          },
          [road = std::weak_ptr<CloudRoad>(cloud_)](const platform::DirCloudPushes::Hearing& hearing) {
            if (const auto held = road.lock()) {
              held->hearing(hearing.heard, hearing.there, hearing.why);
            }
          },
          deadline_);
      // The folder checked at each pass of the road, for what no event of
      // the watch says (a bind mount taken away).
      cloud_->onEachPass([pushes = std::weak_ptr<platform::DirCloudPushes>(pushes_)] {
        if (const auto held = pushes.lock()) {
          held->checkFolder();
        }
      });
    } catch (const std::exception& e) {
      service_->record("cloud", {{"push", "unavailable"}, {"why", kit::Graphemes::clip(e.what(), kPushWhyShown)}});
    }
  }
  cloud_->start();
}

void Runtime::start() {
  // Another service of this home is told before any door is opened; the
  // socket opens last, so a status read there is of a service whose doors
  // are open, never of one about to fail at its LAN door.
  agents_->refuseIfTaken();
  const std::int64_t configured = service_->config().listenPort;
  // A home no phone has paired with has told nobody its port, so one that
  // another program took (init's pick is only a guess until the bind) is
  // traded for the next free one. A paired phone knows its port: that
  // home keeps it, and a port taken is refused with its reason.
  http_->start(service_->devices().count() == 0 ? FreePort::kTries : 0);
  try {
    agents_->start();
  } catch (...) {
    http_->stop();
    throw;
  }
  service_->setListenPort(http_->ports().front());
  service_->record("started", {{"socket", socketPath_},
                               {"listen", kit::Text::joined(addresses_, ",")},
                               {"port", service_->listenPort()},
                               {"sealed", service_->config().requireSealed}});
  // A low limit on open files narrows the door; the person who set it can
  // read here what it cost.
  if (const std::size_t places = HTTPServer::fitted(HTTPServer::Limits{}, openFiles_).maxConnections;
      places < HTTPServer::Limits{}.maxConnections) {
    service_->record("door-places", {{"places", places}, {"files", openFiles_}});
  }
  if (configured != 0 && service_->listenPort() != configured) {
    nlohmann::json fields = {{"taken", configured}, {"now", service_->listenPort()}};
    try {
      Config::savePort(service_->home(), service_->listenPort());
    } catch (const std::exception& e) {
      fields["kept"] = false;
      fields["why"] = kit::Graphemes::clip(e.what(), kPushWhyShown);
    }
    service_->record("port-moved", fields);
  }
  // After "started": the service serves either way, and a road that may not
  // run here says so as the first thing it does.
  startCloud();
}

void Runtime::hurry() {
  if (deadline_) {
    deadline_->hurry();
  }
}

void Runtime::stop() {
  // Each step runs whatever the one before it met: the values must be gone
  // before the process exits. A look at a cloud folder that hangs is given
  // up on first, so no step waits on it; the road hears first that what
  // it meets from then on is the stop's doing.
  if (cloud_) {
    cloud_->beginStop();
  }
  hurry();
  pushes_.reset();
  if (cloud_) {
    cloud_->stop();
  }
  listening_->close();
  http_->stop();
  try {
    agents_->stop();
  } catch (...) {
    // Stopping the socket cannot fail in a way that must keep the values.
  }
  try {
    service_->endAllowances("stopped");
  } catch (...) {
    // The hook journals and emits; a failure there ends nothing less.
  }
  // With the doors closed nothing can use an approval any more: what is
  // still open is withdrawn and remembered, so an agent that asks after it
  // once the service is back hears why it is gone.
  std::size_t withdrawn = 0;
  try {
    withdrawn = service_->withdrawOpen();
  } catch (...) {
    // The store only appends to its logs, whose failures it ignores.
  }
  service_->scrubCredentials();
  service_->closeRefusals();
  service_->record("stopped", withdrawn > 0 ? nlohmann::json{{"withdrawn", withdrawn}} : nlohmann::json::object());
  // Lines lost and not yet told (the last of them perhaps "stopped") are
  // told by the next start.
  service_->keepJournalLosses();
}

}  // namespace vellacort::service
