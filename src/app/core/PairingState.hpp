#pragma once
// PairingState is the pairing window as the app follows it: idle (no
// window), waiting (a window is open and shows its link), offered (a phone
// offered its key; the person compares the two-digit code) and done (a phone
// completed pairing). An idle state may say why the last window closed
// without a phone (it expired, or failed on this computer), or why the
// service would not open one (it already has its phone). The model moves
// it; the views read it.
// A plain value.
#include <QObject>
#include <QString>

namespace vellacort::app {

struct PairingState {
  Q_GADGET
  Q_PROPERTY(Kind kind MEMBER kind)
  Q_PROPERTY(QString url MEMBER url)
  Q_PROPERTY(QString code MEMBER code)
  Q_PROPERTY(QString phone MEMBER phone)
  Q_PROPERTY(QString ended MEMBER ended)
  Q_PROPERTY(bool refused MEMBER refused)

 public:
  enum class Kind { idle, waiting, offered, done };
  Q_ENUM(Kind)

  Kind kind = Kind::idle;
  // url is the open window's pairing link (waiting and offered).
  QString url;
  // code and phone are the offer's two-digit code and phone name (offered).
  QString code;
  QString phone;
  // ended says why the last window closed with no phone paired, or why
  // none was opened (idle), as a whole sentence.
  QString ended;
  // refused: `ended` is the service's refusal to open a window, which a new
  // window would meet again.
  bool refused = false;

  static PairingState idle() { return {}; }
  static PairingState closed(const QString& why) { return {Kind::idle, {}, {}, {}, why, false}; }
  static PairingState refusedBecause(const QString& why) { return {Kind::idle, {}, {}, {}, why, true}; }
  static PairingState waiting(const QString& url) { return {Kind::waiting, url, {}, {}, {}, false}; }
  static PairingState offered(const QString& url, const QString& code, const QString& phone) {
    return {Kind::offered, url, code, phone, {}, false};
  }
  static PairingState done() { return {Kind::done, {}, {}, {}, {}, false}; }

  // isFollowed is true while a window is open (waiting or offered): the tick
  // asks after it then, and only then.
  bool isFollowed() const { return kind == Kind::waiting || kind == Kind::offered; }

  friend bool operator==(const PairingState&, const PairingState&) = default;
};

}  // namespace vellacort::app
