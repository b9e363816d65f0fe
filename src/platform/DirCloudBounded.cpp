/*
 * Each database call becomes a closure that owns copies of its arguments and shares the database,
 * and goes to the deadline's run, which gives back the result or rethrows what the call threw.
 * Since the closure runs on another thread, carried takes the caller's current pass along. A
 * change fetch also puts a Gate between the worker and the caller's callbacks, because a fetch
 * given up on may still be running. Only hurry and beginPass skip the worker.
 */
#include "platform/DirCloudBounded.hpp"

#include <mutex>
#include <utility>

namespace vellacort::platform {
namespace {

// Gate passes a change fetch's callbacks to its caller while it is open.
struct Gate {
  std::mutex mutex;  // guards both members; held while a callback runs
  bool open = true;
  CloudZoneChangesCallbacks callbacks;

  // pass calls the caller's callback `which` with `arguments` while the
  // gate is open.
  template <class Which, class... Arguments>
  void pass(Which which, const Arguments&... arguments) {
    // Held through the callback, so close() cannot return in the middle of one. The mutex is not
    // recursive: a callback that re-entered this gate would deadlock.
    const std::lock_guard lock(mutex);
    if (open && callbacks.*which) {
      (callbacks.*which)(arguments...);
    }
  }
  void close() {
    const std::lock_guard lock(mutex);
    open = false;
    // A fetch still running keeps the gate alive; emptying it here lets go of whatever the
    // caller's callbacks captured.
    callbacks = {};
  }
};

// carried is `look` run within the pass under way on the calling thread,
// on whichever thread runs it.
template <class Look>
auto carried(Look look) {
  // current() is read here, on the calling thread, before the look is handed over.
  return [pass = CloudPass::current(), look = std::move(look)]() mutable {
    const CloudPass::Carried carry(pass);
    return look();
  };
}

}  // namespace

DirCloudBounded::DirCloudBounded(std::shared_ptr<CloudDatabase> database, std::shared_ptr<DirCloudDeadline> deadline)
    : database_(std::move(database)), deadline_(std::move(deadline)) {}

CloudAccountStatus DirCloudBounded::accountStatus() {
  return deadline_->run(carried([database = database_] { return database->accountStatus(); }));
}

void DirCloudBounded::saveZone(const std::string& zone) {
  deadline_->run(carried([database = database_, zone] { database->saveZone(zone); }));
}

CloudQuerySubscription DirCloudBounded::fetchSubscription(const std::string& id) {
  return deadline_->run(carried([database = database_, id] { return database->fetchSubscription(id); }));
}

std::vector<CloudQuerySubscription> DirCloudBounded::fetchAllSubscriptions() {
  return deadline_->run(carried([database = database_] { return database->fetchAllSubscriptions(); }));
}

void DirCloudBounded::deleteSubscription(const std::string& id) {
  deadline_->run(carried([database = database_, id] { database->deleteSubscription(id); }));
}

void DirCloudBounded::saveSubscription(const CloudQuerySubscription& subscription) {
  deadline_->run(carried([database = database_, subscription] { database->saveSubscription(subscription); }));
}

CloudModifyResult DirCloudBounded::modifyRecords(const std::string& zone, const std::vector<CloudDatabaseRecord>& save,
                                                 const std::vector<std::string>& remove) {
  // A networkFailure does not mean nothing was written: a look the worker has already taken runs
  // on after its caller gave up.
  return deadline_->run(
      carried([database = database_, zone, save, remove] { return database->modifyRecords(zone, save, remove); }));
}

CloudDatabaseRecord DirCloudBounded::fetchRecord(const std::string& zone, const std::string& name) {
  return deadline_->run(carried([database = database_, zone, name] { return database->fetchRecord(zone, name); }));
}

void DirCloudBounded::fetchZoneChanges(const std::string& zone, const std::optional<CloudChangeToken>& since,
                                       const CloudZoneChangesCallbacks& callbacks) {
  auto gate = std::make_shared<Gate>();
  gate->callbacks = callbacks;
  const auto sign = deadline_->signOfLife();
  using C = CloudZoneChangesCallbacks;
  CloudZoneChangesCallbacks relayed;
  // Signing first restarts the patience before the callback runs: at 5 s, a record every 2 s keeps
  // a long fetch going until the owner hurries.
  relayed.recordChanged = [gate, sign](const CloudDatabaseRecord& record) {
    sign();
    gate->pass(&C::recordChanged, record);
  };
  relayed.recordDeleted = [gate, sign](const std::string& name) {
    sign();
    gate->pass(&C::recordDeleted, name);
  };
  relayed.tokensUpdated = [gate](const CloudChangeToken& token) { gate->pass(&C::tokensUpdated, token); };
  relayed.zoneFetched = [gate](const CloudChangeToken& token, bool more) { gate->pass(&C::zoneFetched, token, more); };
  relayed.zoneFailed = [gate](const CloudDatabaseError& error) { gate->pass(&C::zoneFailed, error); };
  try {
    deadline_->run(
        carried([database = database_, zone, since, relayed] { database->fetchZoneChanges(zone, since, relayed); }));
  } catch (...) {
    // The worker may still be delivering records, so the gate closes before unwinding destroys
    // what the callbacks refer to.
    gate->close();
    throw;
  }
  gate->close();
}

void DirCloudBounded::mayWrite(const std::string& zone) {
  deadline_->run(carried([database = database_, zone] { database->mayWrite(zone); }));
}

// Sent through run, this would queue behind the very call it must cut short.
void DirCloudBounded::hurry() { deadline_->hurry(); }

std::unique_ptr<CloudPass> DirCloudBounded::beginPass() { return database_->beginPass(); }

}  // namespace vellacort::platform
