#pragma once
// HomeSight is the app's sight of the service's home: every look at the
// home's folder, its files, its socket and the programs that make it runs
// off the main thread (OffThread) through the home's file layer
// (HomeFiles), and lands back on the main thread, where what it last saw is
// kept for the model and the supervisor to judge by. So a home on a folder
// that stalls (a network or FUSE folder) never freezes a window, the tray or
// Quit: the looks under way simply do not land.
//
// At most one job of each kind is under way; a second ask of that kind
// joins it and gets the same answer. A watched job that has not landed
// within kAnswerWait makes the sight `slow` (the folder does not answer)
// until every such job has landed. Main thread only; the jobs touch only
// the file layer and what they captured by value.
#include <QObject>
#include <QString>

#include <any>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/core/HomeFiles.hpp"
#include "app/core/OffThread.hpp"
#include "app/core/Scheduler.hpp"

namespace vellacort::app {

class HomeSight : public QObject {
  Q_OBJECT

 public:
  // kAnswerWait is how long a look may be out before the folder is said
  // not to answer: one tick of the model's refresh.
  static constexpr std::chrono::milliseconds kAnswerWait{2000};

  struct Outside {
    std::filesystem::path home;
    // files is shared with the jobs, which may outlive the sight.
    std::shared_ptr<HomeFiles> files;
    std::unique_ptr<OffThread> offThread;
    Scheduler* scheduler = &Scheduler::qt();
  };

  explicit HomeSight(Outside outside, QObject* parent = nullptr);
  ~HomeSight() override;

  // standard looks at `home` through the real file layer on threads of
  // their own; inlined looks at once, on the calling thread (tests, and
  // the supervisor's harnesses that have no sight of their own).
  static std::unique_ptr<HomeSight> standard(const std::filesystem::path& home);
  static std::unique_ptr<HomeSight> inlined(const std::filesystem::path& home, Scheduler& scheduler);

  const std::filesystem::path& home() const { return outside_.home; }

  // look looks at the folder and its socket afresh and runs `then` once
  // that look has landed.
  void look(std::function<void()> then = {});
  // looked: a look has landed. folder, socketThere: what the last one
  // found (unknown and false before any). seenThere: some look found the
  // folder there, so its absence now means it was removed.
  bool looked() const { return looked_; }
  HomeFiles::Folder folder() const { return folder_; }
  bool socketThere() const { return socketThere_; }
  bool seenThere() const { return seenThere_; }

  // phones, endedRows and saveEndedRows are the file layer's, landed.
  void phones(std::function<void(const std::optional<qsizetype>&)> then);
  void endedRows(std::function<void(const std::vector<std::string>&)> then);
  // saveEndedRows saves `rows`; a save asked while one is under way waits
  // for it, and only the newest rows asked meanwhile are saved next.
  // `then` gets whether they were kept and, if not, the system's reason.
  void saveEndedRows(std::vector<std::string> rows, std::function<void(bool kept, const std::string& why)> then);

  // run runs any other `job` that reaches into the home, of `kind`, and
  // `done` with what it gave on the main thread; a job of that kind under
  // way is joined instead. `watched` counts it towards `slow`: a program
  // that takes its own time (the service's init) is not.
  template <typename T>
  void run(const std::string& kind, bool watched, std::function<T()> job, std::function<void(const T&)> done) {
    runAny(
        kind, watched, [job = std::move(job)]() -> std::any { return std::any(job()); },
        [done = std::move(done)](const std::any& got) {
          if (done) {
            done(std::any_cast<const T&>(got));
          }
        });
  }

  // slow: a watched look has been out for longer than kAnswerWait.
  bool slow() const { return !overdue_.empty(); }
  // slowSentence says that the folder does not answer; slowHeadline is the
  // line above it meanwhile, in place of one that says all is well.
  QString slowSentence() const;
  static QString slowSentence(const std::filesystem::path& home);
  static QString slowHeadline();

 signals:
  void slowChanged();

 private:
  using Done = std::function<void(const std::any&)>;
  struct Under {
    std::uint64_t serial = 0;
    bool watched = false;
    std::vector<Done> waiting;
  };

  void runAny(const std::string& kind, bool watched, std::function<std::any()> job, Done done);
  void land(const std::string& kind, std::uint64_t serial, const std::any& got);

  Outside outside_;
  bool looked_ = false;
  HomeFiles::Folder folder_ = HomeFiles::Folder::unknown;
  bool socketThere_ = false;
  bool seenThere_ = false;
  std::map<std::string, Under> under_;
  // overdue_ holds the serials of the watched jobs out past kAnswerWait.
  std::set<std::uint64_t> overdue_;
  std::uint64_t serial_ = 0;
  // nextSave_ is the newest rows asked to be saved while a save ran.
  std::optional<std::vector<std::string>> nextSave_;
  std::vector<std::function<void(bool, const std::string&)>> nextSaveWaiting_;
};

}  // namespace vellacort::app
