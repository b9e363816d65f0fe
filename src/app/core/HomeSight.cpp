/*
 * Sends each look at the home to another thread and shares its result among those who asked. Every
 * request passes through runAny, which files it in under_ by kind, and land takes it out again and
 * answers all who wait. Serials tell a job from a later one of the same kind, for landings and for
 * the timers that fill overdue_. Saves queue instead of joining, as each brings rows of its own.
 */
#include "app/core/HomeSight.hpp"

#include <QPointer>

namespace vellacort::app {

namespace {

// Seen is what one look at the folder found.
struct Seen {
  HomeFiles::Folder folder = HomeFiles::Folder::unknown;
  bool socket = false;
};

// Saved is how a save of the app's rows went.
struct Saved {
  bool kept = false;
  std::string why;
};

}  // namespace

HomeSight::HomeSight(Outside outside, QObject* parent) : QObject(parent), outside_(std::move(outside)) {}

// The OffThread goes first, with it every landing still to come.
HomeSight::~HomeSight() { outside_.offThread.reset(); }

std::unique_ptr<HomeSight> HomeSight::standard(const std::filesystem::path& home) {
  return std::make_unique<HomeSight>(Outside{
      .home = home, .files = HomeFiles::on(home), .offThread = OffThread::detached(), .scheduler = &Scheduler::qt()});
}

std::unique_ptr<HomeSight> HomeSight::inlined(const std::filesystem::path& home, Scheduler& scheduler) {
  return std::make_unique<HomeSight>(
      Outside{.home = home, .files = HomeFiles::on(home), .offThread = OffThread::inlined(), .scheduler = &scheduler});
}

// A joining caller's `job` and `watched` are dropped; those of the first ask stand. One kind must
// therefore go with one result type, or the any_cast in run throws for whoever joined.
void HomeSight::runAny(const std::string& kind, bool watched, std::function<std::any()> job, Done done) {
  if (const auto under = under_.find(kind); under != under_.end()) {
    under->second.waiting.push_back(std::move(done));
    return;
  }
  const std::uint64_t serial = ++serial_;
  // Filed before carry, since an inline job lands inside that call and land ignores a serial it
  // does not find.
  under_[kind] = Under{.serial = serial, .watched = watched, .waiting = {std::move(done)}};
  // The job works on its captures alone and may outlive the sight; `guard` is tested only in the
  // landing, which then does nothing if the sight is gone.
  outside_.offThread->carry(
      [job = std::move(job), kind, serial, guard = QPointer<HomeSight>(this)]() -> OffThread::Landing {
        std::any got = job();
        return [guard, kind, serial, got = std::move(got)] {
          if (guard) {
            guard->land(kind, serial, got);
          }
        };
      });
  // A look that landed at once (an inline one) needs no watching.
  const auto under = under_.find(kind);
  // The serial is compared as well, because a callback of a job that landed at once may have
  // started another of this kind, which has its own timer.
  if (!watched || under == under_.end() || under->second.serial != serial) {
    return;
  }
  // If job 7 lands and job 8 of the same kind starts within the wait, the timer of 7 finds serial
  // 8 and does nothing. The signal goes out only for the first overdue job.
  outside_.scheduler->after(kAnswerWait, this, [this, kind, serial] {
    const auto still = under_.find(kind);
    if (still != under_.end() && still->second.serial == serial) {
      const bool was = slow();
      overdue_.insert(serial);
      if (!was) {
        emit slowChanged();
      }
    }
  });
}

void HomeSight::land(const std::string& kind, std::uint64_t serial, const std::any& got) {
  const auto found = under_.find(kind);
  if (found == under_.end() || found->second.serial != serial) {
    return;
  }
  // Moved out and erased before the callbacks run, so one that asks for the same kind starts a
  // fresh job instead of joining the finished one, and does not disturb the list being walked.
  Under under = std::move(found->second);
  under_.erase(found);
  if (overdue_.erase(serial) != 0 && overdue_.empty()) {
    emit slowChanged();
  }
  for (const Done& done : under.waiting) {
    done(got);
  }
}

void HomeSight::look(std::function<void()> then) {
  run<Seen>(
      "folder", true,
      [files = outside_.files] {
        Seen seen;
        seen.folder = files->folder();
        // The socket is looked for only in a folder that is there; otherwise it is false without a
        // second call that could stall.
        seen.socket = seen.folder == HomeFiles::Folder::there && files->socketThere();
        return seen;
      },
      [this, then = std::move(then)](const Seen& seen) {
        // What was seen is stored before `then` runs, so `then` can read folder() and
        // socketThere() for this look.
        looked_ = true;
        folder_ = seen.folder;
        socketThere_ = seen.socket;
        seenThere_ = seenThere_ || seen.folder == HomeFiles::Folder::there;
        if (then) {
          then();
        }
      });
}

void HomeSight::phones(std::function<void(const std::optional<qsizetype>&)> then) {
  run<std::optional<qsizetype>>(
      "phones", true, [files = outside_.files] { return files->phones(); }, std::move(then));
}

void HomeSight::endedRows(std::function<void(const std::vector<std::string>&)> then) {
  run<std::vector<std::string>>(
      "rows", true, [files = outside_.files] { return files->endedRows(); }, std::move(then));
}

void HomeSight::saveEndedRows(std::vector<std::string> rows,
                              std::function<void(bool kept, const std::string& why)> then) {
  // Joining would report on the rows already being written, not on these. With A being saved and B
  // then C asked, C replaces B in nextSave_, B is not written, and the callers of both get the
  // outcome of C.
  if (under_.contains("save")) {
    nextSave_ = std::move(rows);
    if (then) {
      nextSaveWaiting_.push_back(std::move(then));
    }
    return;
  }
  run<Saved>(
      "save", true,
      [files = outside_.files, rows = std::move(rows)] {
        Saved saved;
        saved.kept = files->saveEndedRows(rows, saved.why);
        return saved;
      },
      [this, then = std::move(then)](const Saved& saved) {
        if (then) {
          then(saved.kept, saved.why);
        }
        if (nextSave_) {
          auto rows = std::move(*nextSave_);
          nextSave_.reset();
          // Emptied before the next save starts, so callers who ask during that one gather in a
          // new list. The call below can start a job because land has already taken the finished
          // save out of under_.
          auto waiting = std::exchange(nextSaveWaiting_, {});
          saveEndedRows(std::move(rows), [waiting = std::move(waiting)](bool kept, const std::string& why) {
            for (const auto& each : waiting) {
              each(kept, why);
            }
          });
        }
      });
}

QString HomeSight::slowSentence() const { return slowSentence(outside_.home); }

QString HomeSight::slowHeadline() { return QStringLiteral("The service's folder does not answer"); }

QString HomeSight::slowSentence(const std::filesystem::path& home) {
  return QStringLiteral("The service's folder ") + QString::fromStdString(home.string()) +
         QStringLiteral(
             " does not answer: the drive or network folder it is on may have stalled. This app keeps looking, "
             "and Quit still works.");
}

}  // namespace vellacort::app
