/*
 * Runs the update cycle as pairs of steps: a job on the worker pool, then a landing method on the
 * main thread. check fetches the feed and lands in apply, which updates the state and passes a
 * newer release that is not put off to notify; download fetches and proves a package and lands in
 * finishDownload. The notification's buttons come back through answer into the same download and
 * later that the views call. Changes to the offer, the step and the trouble go through setters
 * that signal only a real difference. Two stored settings remember which version was put off and
 * which was announced.
 */
#include "app/core/Updater.hpp"

#include <cstdlib>
#include <utility>

#include <QPointer>

#include "app/core/Notifier.hpp"
#include "app/core/PackageDownload.hpp"
#include "app/core/ReleaseFeed.hpp"
#include "app/core/ReleaseFetcher.hpp"
#include "app/core/Repeater.hpp"
#include "app/core/Trace.hpp"
#include "app/core/UpdateError.hpp"
#include "app/core/Updates.hpp"
#include "platform/Clock.hpp"
#include "platform/Processes.hpp"
#include "platform/UserDefaults.hpp"
#include "platform/UserDirs.hpp"

namespace vellacort::app {
namespace {

constexpr const char* kLaterKey = "updates.later";
constexpr const char* kNotifiedKey = "updates.notified";
constexpr const char* kCategory = "VELLACORT_UPDATE";
constexpr const char* kDownloadAction = "DOWNLOAD";
constexpr const char* kLaterAction = "LATER";
constexpr const char* kQuietBody = "Download it when it suits you. Nothing installs until you say so.";

// offload runs `work` on `pool` and then `then` with its result on the
// thread of `context` (the main thread), through the event loop. `work`
// must throw nothing; `context` must outlive the pool's jobs.
template <class Work, class Then>
void offload(QThreadPool& pool, QObject* context, Work work, Then then) {
  // The result makes two moves: into the queued call on the worker, then into `then` on the thread
  // of `context`. Because the call is queued, `then` never runs inside the caller of offload, and
  // Qt drops it if `context` is destroyed first.
  pool.start([context, work = std::move(work), then = std::move(then)]() mutable {
    auto result = work();
    QMetaObject::invokeMethod(
        context, [then, result = std::move(result)]() mutable { then(std::move(result)); }, Qt::QueuedConnection);
  });
}

}  // namespace

// Feed is what a read of the release feed came back with.
struct Updater::Feed {
  // Stays false unless the fetch returned normally, so status, tooLarge and body count only when
  // this is true.
  bool reached = false;
  // answered: the host began an answer that did not come whole (a feed
  // that trickles past its bound).
  bool answered = false;
  long status = 0;
  bool tooLarge = false;
  std::string body;
  std::string why;  // libcurl's reason when the host was not reached
};

Updater::Updater(Settings settings, Outside outside, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), outside_(std::move(outside)) {}

Updater::~Updater() {
  if (started_) {
    outside_.notifier.setResponder({});
  }
  // Running jobs use this object as their context and hold references to the fetcher and the
  // processes, so they must end before the members go. Results they queue meanwhile are discarded
  // with the object.
  pool_.waitForDone();
}

Updater::Settings Updater::builtIn() {
  Settings settings;
  settings.current = Updates::current();
  settings.host = Updates::host();
  settings.releaseKey = Updates::releaseKey();
  settings.downloads = platform::UserDirs::downloads(platform::UserDirs::process()).string();
  const char* home = std::getenv("VELLACORT_HOME");
  settings.ownHome = home != nullptr && home[0] != '\0';
  return settings;
}

void Updater::start() {
  if (!settings_.current || settings_.ownHome || started_) {
    return;
  }
  started_ = true;
  QPointer<Updater> self(this);
  // The notification's id is ignored: a button acts on whatever release is held when it is
  // pressed. The guarded pointer covers a responder called after the updater is gone.
  outside_.notifier.setResponder([self](const std::string&, const std::string& action) {
    if (self) {
      self->answer(action);
    }
  });
  check();
  outside_.repeater->every(kHour, [this] { tick(); });
}

void Updater::tick() {
  // Age is counted from the end of the last good check, not from a tick. A check that ended 2
  // seconds after a tick is 86398 seconds old 24 hours after that tick, so it still counts as
  // fresh then, and the following tick checks.
  if (checkedAt_ && outside_.clock.now() - *checkedAt_ < kDay) {
    return;
  }
  check();
}

void Updater::check() {
  if (!settings_.current) {
    // Signalled even though nothing was read, so a listener waiting for the end of a check is not
    // left waiting.
    emit checkFinished();
    return;
  }
  const std::string url = Updates::feed(settings_.host);
  ReleaseFetcher& fetcher = outside_.fetcher;
  offload(
      pool_, this,
      [url, &fetcher] {
        Feed feed;
        try {
          const Fetched fetched = fetcher.get(
              url, ReleaseFeed::kMaxBody,
              [&feed](std::span<const std::uint8_t> piece) {
                feed.body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
                return true;
              },
              kFeedTimeout);
          feed.reached = true;
          feed.status = fetched.status;
          feed.tooLarge = fetched.tooLarge;
        } catch (const FetchError& e) {
          // Handlers are tried in order, so the fetch error, the one that can tell whether the
          // host answered, comes before the general one. Nothing may escape: an exception leaving
          // a pool thread would end the app.
          feed.why = e.what();
          feed.answered = e.answered();
        } catch (const std::exception& e) {
          feed.why = e.what();
        }
        return feed;
      },
      [this](const Feed& feed) { apply(feed); });
}

// A failed read changes only the trouble: the offer, the newest release and the time of the last
// good check stay as they were, which is why the next tick tries again. A feed that reads clears
// the trouble and moves the time, even when it offers nothing newer.
void Updater::apply(const Feed& feed) {
  std::optional<Release> release;
  try {
    if (!feed.reached) {
      Trace::say("update check unreached why=" + feed.why);
      // A host that answered was reached: what it sent did not read.
      throw UpdateError(feed.answered ? std::string(ReleaseFeed::kUnreadable)
                                      : ReleaseFeed::unreachable(settings_.host));
    }
    // Any status but 200 and an oversized body are told to the person like a feed that does not
    // parse.
    if (feed.status != 200 || feed.tooLarge) {
      throw UpdateError(std::string(ReleaseFeed::kUnreadable));
    }
    release = ReleaseFeed::read(feed.body);
  } catch (const UpdateError& e) {
    setTrouble(e.what());
    emit checkFinished();
    return;
  }
  setTrouble(std::nullopt);
  checkedAt_ = outside_.clock.now();
  emit checkedAtChanged();
  // With 1.9.4 running, a feed naming 1.10.0 goes on to be offered; one naming 1.9.4 or 1.9.3
  // withdraws any earlier offer here.
  if (!settings_.current || !Updates::isNewer(release->version, *settings_.current)) {
    newest_.reset();
    setAvailable(std::nullopt);
    emit checkFinished();
    return;
  }
  // Kept even when the release is put off, so later and download still have something to act on
  // while available is empty.
  newest_ = release;
  setAvailable(putOff(*release) ? std::nullopt : release);
  if (!available_) {
    emit checkFinished();
    return;
  }
  notify(*release);
}

// A stored value of the wrong shape counts as no put-off, so the release is offered. The version
// must match too: putting off 1.4.0 does not hide 1.5.0.
bool Updater::putOff(const Release& release) const {
  const auto later = outside_.defaults.value(kLaterKey);
  if (!later || !later->is_object()) {
    return false;
  }
  const auto version = later->find("version");
  const auto at = later->find("at");
  if (version == later->end() || !version->is_string() || version->get<std::string>() != release.version ||
      at == later->end() || !at->is_number()) {
    return false;
  }
  // Put off at 1000000, a release stays hidden until 1086400, and at that very second it is
  // offered again.
  return outside_.clock.now() - at->get<double>() < kDay;
}

void Updater::later() {
  const auto& release = available_ ? available_ : newest_;
  if (!release) {
    return;
  }
  // `release` refers to available_ or newest_ itself, so the version must be stored before the
  // next line empties available_.
  outside_.defaults.setValue(kLaterKey, {{"version", release->version}, {"at", outside_.clock.now()}});
  setAvailable(std::nullopt);
  setStep({});
}

QString Updater::refusedText() const {
  if (!installs()) {
    return QString::fromUtf8(PackageDownload::kNoKey.data(), static_cast<qsizetype>(PackageDownload::kNoKey.size()));
  }
  return step_.kind == UpdateStep::refused ? step_.sentenceText() : QString();
}

void Updater::notify(const Release& release) {
  const auto notified = outside_.defaults.value(kNotifiedKey);
  // Only the last announced version is remembered, and a match ends the check without a notice.
  if (notified && notified->is_string() && notified->get<std::string>() == release.version) {
    emit checkFinished();
    return;
  }
  QPointer<Updater> self(this);
  // The callbacks below may run after this method has returned, so they carry copies of the
  // version and the notice rather than the caller's reference.
  const std::string version = release.version;
  // A build that cannot install it offers no download that could only refuse.
  Notice notice{"update-" + version,
                "Vellacort " + version + " is available",
                release.notes.empty() ? kQuietBody : release.notes,
                kCategory,
                {}};
  if (installs()) {
    notice.actions.push_back({kDownloadAction, "Download"});
  }
  notice.actions.push_back({kLaterAction, "Later"});
  outside_.notifier.authorise([self, notice, version](bool allowed) {
    if (!self) {
      return;
    }
    // Without permission the version is not recorded as announced, so a later check asks again.
    if (!allowed) {
      emit self->checkFinished();
      return;
    }
    self->outside_.notifier.post(notice, [self, version](bool) {
      if (!self) {
        return;
      }
      self->outside_.defaults.setValue(kNotifiedKey, version);
      emit self->checkFinished();
    });
  });
}

void Updater::answer(const std::string& action) {
  if (action == kDownloadAction) {
    download();
  } else if (action == kLaterAction) {
    later();
  } else {
    // Whatever is not one of the two buttons is taken as a click on the notice itself.
    emit visitRequested();
  }
}

void Updater::download() {
  // Falls back to the newest release seen, so one put off with Later can still be downloaded on
  // request.
  const auto& release = available_ ? available_ : newest_;
  if (!release || step_.kind == UpdateStep::downloading) {
    return;
  }
  // The job is a copy made before anyone hears of the step, so a listener
  // that changes the offer cannot change what is downloaded.
  const PackageDownload::Job job{*release, settings_.downloads, settings_.releaseKey};
  // Set before the job is queued, so a second call made at once meets the guard above.
  setStep({UpdateStep::downloading, ""});
  ReleaseFetcher& fetcher = outside_.fetcher;
  platform::Processes& processes = outside_.processes;
  offload(
      pool_, this,
      [job, &fetcher, &processes] {
        std::pair<std::string, std::string> outcome;  // the proven package, or the refusal's sentence
        try {
          outcome.first = PackageDownload::run(job, fetcher, processes);
        } catch (const UpdateError& e) {
          // An UpdateError already carries a sentence for the person; any other failure is traced
          // in detail and shown as one fixed sentence.
          outcome.second = e.what();
        } catch (const std::exception& e) {
          Trace::say(std::string("update download failed why=") + e.what());
          outcome.second = PackageDownload::kNotFinished;
        }
        return outcome;
      },
      [this](const std::pair<std::string, std::string>& outcome) { finishDownload(outcome.first, outcome.second); });
}

void Updater::finishDownload(const std::string& package, const std::string& sentence) {
  // The package path alone decides the outcome: empty means refused, with the sentence saying why.
  if (package.empty()) {
    setStep({UpdateStep::refused, sentence});
    return;
  }
  // The step is idle before the installer is opened, so a failure to open it is only traced and
  // does not show as a refused download.
  setStep({});
  // The desktop's installer takes it from here; the app never runs the package.
  try {
    installer_ = outside_.processes.start({"xdg-open", {package}});
  } catch (const platform::ProcessError& e) {
    Trace::say(std::string("update installer not opened why=") + e.what());
  }
}

void Updater::setAvailable(std::optional<Release> release) {
  // A check that finds the same release again stops here, so views are not told of a change that
  // did not happen.
  if (available_ == release) {
    return;
  }
  available_ = std::move(release);
  emit availableChanged();
}

void Updater::setStep(UpdateStep step) {
  if (step_ == step) {
    return;
  }
  step_ = std::move(step);
  emit stepChanged();
}

void Updater::setTrouble(std::optional<std::string> trouble) {
  if (trouble_ == trouble) {
    return;
  }
  trouble_ = std::move(trouble);
  emit troubleChanged();
}

QVariant Updater::availableValue() const { return available_ ? QVariant::fromValue(*available_) : QVariant(); }

QDateTime Updater::checkedAtValue() const {
  // Epoch seconds become milliseconds with the fraction kept: 1700000000.25 gives 1700000000250.
  // Before the first good check the date is invalid.
  return checkedAt_ ? QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(*checkedAt_ * 1000.0)) : QDateTime();
}

QString Updater::troubleValue() const { return trouble_ ? QString::fromStdString(*trouble_) : QString(); }

QString Updater::currentValue() const {
  return settings_.current ? QString::fromStdString(*settings_.current) : QString();
}

}  // namespace vellacort::app
