#pragma once
// SingleInstance keeps one app per service home: the first app holds a lock
// on the home's folder itself and listens on a local socket in it; a
// later launch on the same home, from whatever session (another runtime
// folder, an ssh login), finds the lock held, asks the first through its
// socket to show its window, and exits. Two apps on one home would each
// start a child service, fight over its socket and both write the home's
// files. The home is the person's own (mode 0700), so only their own
// processes can ask. The lock goes with the app however it ends; a socket
// file a crashed app left is replaced by the next app that takes the lock.
//
// The home may sit on a folder that stalls: taking the guard runs off the
// main thread and is waited for at most kTakeWait, after which the app runs
// unguarded rather than not at all; ending it closes what it holds without
// a look at the home. A home not made yet is made (as the service's init
// makes it) so the guard can live there, but never by a look that came back
// after the app went on without it. Main thread only.
#include <sys/types.h>

#include <QObject>
#include <QSocketNotifier>

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

namespace vellacort::app {

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  enum class Outcome {
    // first: this app is the one; it listens for later launches.
    first,
    // another: an app already runs on this home (it was asked to show its
    // window).
    another,
    // unguarded: the guard could be neither taken nor found in time (a home
    // that cannot be made, or one on a folder that stalls); this app runs
    // without it rather than not at all.
    unguarded,
  };

  // kShow is the one request a later launch sends.
  static constexpr const char* kShow = "show\n";
  // kSocketFile is the guard's socket in the home; the lock is on the
  // home's folder, whose closing, unlike a file's, never waits on a folder
  // that stalls.
  static constexpr const char* kSocketFile = "app.sock";
  // kTakeWait bounds the wait for the guard at launch.
  static constexpr std::chrono::milliseconds kTakeWait{2000};
  // kFindWait bounds a later launch's wait for the first app's socket,
  // which that app opens just after it took the lock.
  static constexpr std::chrono::milliseconds kFindWait{1000};

  explicit SingleInstance(std::filesystem::path home, QObject* parent = nullptr);
  ~SingleInstance() override;

  // take finds out whether another app runs on the home (and asks it to
  // show itself) or makes this app the one.
  Outcome take();
  // takeAgain takes the guard of a home made anew (the old one, with the
  // guard in it, was removed), off the main thread and without waiting;
  // what it held in the old home is let go once the new one is held.
  void takeAgain();
  // followHome looks, off the main thread and one look at a time, whether
  // the home is still the folder whose guard this app holds; another
  // folder in its place (the home removed and made again by another
  // program between two looks) has its guard taken as takeAgain does.
  void followHome();

 signals:
  // showRequested is emitted when a later launch asks this app to show
  // its window.
  void showRequested();

 private:
  struct Held;
  void listen(int socket);
  // hold makes the lock and socket taken on the folder `device`:`inode`
  // this app's own, closing what it held before.
  void hold(int lock, int socket, dev_t device, ino_t inode);
  void answer();

  std::filesystem::path home_;
  std::shared_ptr<Held> held_;
  std::unique_ptr<QSocketNotifier> accepting_;
  // asking_ are the connections of later launches whose request is still
  // to come, each closed once it has said it, or when there are too many.
  std::vector<QSocketNotifier*> asking_;
};

}  // namespace vellacort::app
