#pragma once
// Brand is the app's look as the views read it by name: the named colours in
// the light and the dark appearance, the font families the app ships with,
// the size conversion that keeps the design's fractional point sizes, and
// the monogram. The views of the main window, the popover and the setup
// window take every shared colour from here; QML reads it as the singleton
// `Brand` (see Views). Main thread only.
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QObject>
#include <QString>

namespace vellacort::app {

class Brand : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY changed)
  Q_PROPERTY(QColor plate READ plate NOTIFY changed)
  Q_PROPERTY(QColor mark READ mark NOTIFY changed)
  Q_PROPERTY(QColor ink READ ink NOTIFY changed)
  Q_PROPERTY(QColor quiet READ quiet NOTIFY changed)
  Q_PROPERTY(QColor waiting READ waiting NOTIFY changed)
  Q_PROPERTY(QColor card READ card NOTIFY changed)
  Q_PROPERTY(QColor face READ face NOTIFY changed)
  Q_PROPERTY(QColor hairline READ hairline NOTIFY changed)
  Q_PROPERTY(QColor floating READ floating NOTIFY changed)
  Q_PROPERTY(QColor red READ red NOTIFY changed)
  Q_PROPERTY(QColor orange READ orange NOTIFY changed)
  Q_PROPERTY(QColor ground READ ground NOTIFY changed)
  Q_PROPERTY(QString sans READ sans CONSTANT)
  Q_PROPERTY(QString mono READ mono CONSTANT)
  Q_PROPERTY(QString monogram READ monogram CONSTANT)

 public:
  // The families come from Debian's fonts-inter and fonts-jetbrains-mono
  // (installed by scripts/setup) so renderings match on every machine.
  static constexpr const char* kSans = "Inter";
  static constexpr const char* kMono = "JetBrains Mono";

  // Brand starts in the appearance the desktop's palette has now.
  explicit Brand(QObject* parent = nullptr);

  // followDesktop makes the appearance follow the desktop's palette from
  // now on: a switch between a light and a dark palette redraws every view
  // that reads a colour, without a restart.
  void followDesktop();

  // dark says whether the dark appearance is drawn; setting it redraws
  // every view that reads a colour that differs between the two.
  bool dark() const { return dark_; }
  void setDark(bool dark);

  // The design's named colours. `plate` and `face` are the same in both
  // appearances; `ink`, `quiet`, `card` and `hairline` are the primary and
  // secondary content colours and their tints.
  QColor plate() const;
  QColor mark() const;
  QColor ink() const;
  QColor quiet() const;
  QColor waiting() const;
  QColor card() const;
  QColor face() const;
  QColor hairline() const;
  QColor floating() const;
  // The system's red and orange and the window's ground, in this appearance.
  QColor red() const;
  QColor orange() const;
  QColor ground() const;

  QString sans() const { return QString::fromLatin1(kSans); }
  QString mono() const { return QString::fromLatin1(kMono); }

  // monogram is the URL of the monogram image, or empty when it is missing
  // or does not read as an image; every user then draws the key symbol.
  QString monogram() const;

  // strip is the menu-bar icon: the monogram 14 high at its own aspect,
  // centred in an 18 x 18 square (a wide one overflows both sides evenly),
  // else the key symbol, else an empty square; a mask the tray tints for
  // its panel. Made once.
  static QIcon strip();

  // drawStrip draws the menu-bar icon at `scale` device pixels a point
  // from `monogram` (none, or one with no height: the key symbol).
  static QImage drawStrip(const QImage& monogram, qreal scale);

  // points gives the font point size that draws text `size` logical pixels
  // high on this screen, so the design's sizes (12.5, 10.5) stay fractional
  // and do not depend on the screen's dots per inch.
  Q_INVOKABLE qreal points(qreal size) const;

  // withOpacity gives `colour` at `opacity` (0 to 1).
  static QColor withOpacity(QColor colour, double opacity);

  // darkDesktop says whether the application palette is a dark one.
  static bool darkDesktop();

 signals:
  void changed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool dark_ = false;
};

}  // namespace vellacort::app
