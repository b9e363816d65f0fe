#pragma once
// Updater keeps the app up to date with what its maker publishes. It reads
// the release feed once at launch and then, on an hourly timer, whenever the
// last successful check is a day old or there has been none (so a failed
// check is retried every hour). A newer release than the running app is
// offered to the views (`available`) and announced once per version with a
// desktop notification whose buttons download it or put it off for 24
// hours ("updates.later"). Nothing installs without the person's say: the
// download and its checks hand a proven package to the desktop's installer.
//
// A QObject on the main thread: its state is touched only there, so it
// needs no lock. The network and the package checks run on a worker pool of
// its own and hand their results back to the main thread; the destructor
// waits for them. Everything outside (the network, the settings, the clock,
// programs, notifications, the timer) comes in through small interfaces.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QVariant>

#include "app/core/Release.hpp"

namespace vellacort::platform {
class Child;
class Clock;
class Processes;
class UserDefaults;
}  // namespace vellacort::platform

namespace vellacort::app {

class Notifier;
class ReleaseFetcher;
class Repeater;

// UpdateStep is what the download is doing: refused (with the sentence to
// show), idle, or downloading.
struct UpdateStep {
  Q_GADGET
  Q_PROPERTY(Kind kind MEMBER kind CONSTANT)
  Q_PROPERTY(QString sentence READ sentenceText CONSTANT)

 public:
  enum Kind { refused, idle, downloading };
  Q_ENUM(Kind)

  Kind kind = idle;
  std::string sentence;  // only for refused

  bool operator==(const UpdateStep&) const = default;
  QString sentenceText() const { return QString::fromStdString(sentence); }
};

class Updater : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariant available READ availableValue NOTIFY availableChanged)
  Q_PROPERTY(vellacort::app::UpdateStep step READ step NOTIFY stepChanged)
  Q_PROPERTY(QDateTime checkedAt READ checkedAtValue NOTIFY checkedAtChanged)
  Q_PROPERTY(QString trouble READ troubleValue NOTIFY troubleChanged)
  // The running app's version, empty when the build has none.
  Q_PROPERTY(QString current READ currentValue CONSTANT)
  // The step as the popover reads it: whether a download runs, and the
  // sentence of the last refused one (empty otherwise); in a build that
  // installs no updates, the sentence that says so.
  Q_PROPERTY(bool downloading READ downloading NOTIFY stepChanged)
  Q_PROPERTY(QString refused READ refusedText NOTIFY stepChanged)
  // Whether this build can install an update (it has a release key): one
  // that cannot offers no download.
  Q_PROPERTY(bool installs READ installs CONSTANT)

 public:
  // kFeedTimeout bounds one read of the feed.
  static constexpr std::chrono::seconds kFeedTimeout{20};
  // kHour is how often the timer looks; kDay is how old the last good check
  // must be before it checks again, and how long "Later" puts a release off.
  static constexpr std::chrono::seconds kHour{3600};
  static constexpr double kDay = 86400;

  // Settings are this build's and this session's facts.
  struct Settings {
    std::optional<std::string> current;  // the app's version; nothing turns the updater off
    std::string host;                    // the release host
    std::string releaseKey;              // 64 hex digits, or empty: no update installs
    std::string downloads;               // the Downloads folder, or empty when there is none
    bool ownHome = false;                // VELLACORT_HOME is set: no checks of its own
  };

  // Outside is what the updater reaches the world through; each part
  // outlives the updater, except the repeater, which it owns.
  struct Outside {
    ReleaseFetcher& fetcher;
    platform::UserDefaults& defaults;
    platform::Clock& clock;
    platform::Processes& processes;
    Notifier& notifier;
    std::unique_ptr<Repeater> repeater;
  };

  Updater(Settings settings, Outside outside, QObject* parent = nullptr);
  ~Updater() override;

  // builtIn is this build's settings: its version, release host and key
  // (Updates), the Downloads folder (platform::UserDirs::downloads) and
  // whether VELLACORT_HOME is set and not empty.
  static Settings builtIn();

  // start runs once, when the app has finished launching: it listens for
  // the notification's buttons, checks at once and starts the hourly timer.
  // It does nothing when the app has no version or runs with a home of its
  // own (VELLACORT_HOME), and nothing the second time.
  void start();

  // check reads the feed and updates available, checkedAt and trouble, and
  // may announce the release; checkFinished follows when it is done. It
  // never fails to its caller: a failure is only `trouble`.
  Q_INVOKABLE void check();

  // later puts the offered release (else the newest newer one seen) off for
  // a day, clears available and sets the step to idle.
  Q_INVOKABLE void later();

  // download fetches the offered release's package, proves it and hands it
  // to the desktop's installer; its outcome is `step`. A call while a
  // download is under way, or with no release, does nothing.
  Q_INVOKABLE void download();

  const std::optional<Release>& available() const { return available_; }
  const std::optional<Release>& newest() const { return newest_; }
  const UpdateStep& step() const { return step_; }
  // checkedAt is when a check last read the feed, in epoch seconds.
  std::optional<double> checkedAt() const { return checkedAt_; }
  const std::optional<std::string>& trouble() const { return trouble_; }

  QVariant availableValue() const;
  QDateTime checkedAtValue() const;
  QString troubleValue() const;
  QString currentValue() const;
  bool downloading() const { return step_.kind == UpdateStep::downloading; }
  QString refusedText() const;
  bool installs() const { return !settings_.releaseKey.empty(); }

 signals:
  void availableChanged();
  void stepChanged();
  void checkedAtChanged();
  void troubleChanged();
  // checkFinished follows every check, announcement included.
  void checkFinished();
  // visitRequested asks for the settings' background-service section in the
  // main window: the person clicked the notification itself.
  void visitRequested();

 private:
  struct Feed;
  void tick();
  void apply(const Feed& feed);
  bool putOff(const Release& release) const;
  void notify(const Release& release);
  void answer(const std::string& action);
  void setAvailable(std::optional<Release> release);
  void setStep(UpdateStep step);
  void setTrouble(std::optional<std::string> trouble);
  void finishDownload(const std::string& package, const std::string& sentence);

  Settings settings_;
  Outside outside_;
  bool started_ = false;
  std::optional<Release> available_;
  std::optional<Release> newest_;
  UpdateStep step_;
  std::optional<double> checkedAt_;
  std::optional<std::string> trouble_;
  // installer_ is the last installer opened; dropping it looks whether it ended.
  std::unique_ptr<platform::Child> installer_;
  // pool_ runs the network and the package checks; each job gets copies of
  // what it reads and hands its result back through the event loop.
  QThreadPool pool_;
};

}  // namespace vellacort::app
