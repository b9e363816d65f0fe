#pragma once
// Pointer holds how everything clickable answers the pointer: a faint tint
// while the pointer is over it, a stronger one while it is pressed, and on a
// filled button a tint laid over the fill that suits its brightness. The
// QML pieces Answers and Bare draw with these values; QML reads them as the
// singleton `Pointer` (see Views). Main thread only.
#include <QColor>
#include <QObject>

namespace vellacort::app {

class Brand;

class Pointer : public QObject {
  Q_OBJECT
  Q_PROPERTY(QColor hover READ hover NOTIFY changed)
  Q_PROPERTY(QColor pressed READ pressed NOTIFY changed)
  Q_PROPERTY(QColor push READ push CONSTANT)
  Q_PROPERTY(int settle READ settle NOTIFY changed)

 public:
  // The highlight fades in and out over 0.12 s, eased out.
  static constexpr int kSettleMs = 120;

  // Pointer follows `brand`'s appearance, which must outlive it.
  explicit Pointer(const Brand& brand, QObject* parent = nullptr);

  // hover and pressed are the faintest and the next faintest label tints
  // of the appearance; push is black at 14 % in both.
  QColor hover() const;
  QColor pressed() const;
  QColor push() const;

  // settle is the fade's length in milliseconds, 0 while animations are
  // off (tests read the settled look at once).
  int settle() const { return animate_ ? kSettleMs : 0; }
  void setAnimate(bool animate);

  // lift gives the hover tint laid over a surface of `colour`: black at 5 %
  // on a bright one (HSB brightness 0.6 or more), white at 10 % otherwise.
  Q_INVOKABLE static QColor lift(const QColor& colour);

 signals:
  void changed();

 private:
  const Brand& brand_;
  bool animate_ = true;
};

}  // namespace vellacort::app
