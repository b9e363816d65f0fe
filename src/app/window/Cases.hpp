#pragma once
// Cases gives the views the model's enumerations by their own names (the
// panes, the settings sections, the trial's kinds): QML reads an enumerator
// only when its name starts with a capital, and the model's do not. QML
// reads it as the singleton `Cases` (see Views).
#include <QObject>

#include "app/core/Spot.hpp"
#include "app/core/Trial.hpp"

namespace vellacort::app {

class Cases : public QObject {
  Q_OBJECT
  Q_PROPERTY(int home READ home CONSTANT)
  Q_PROPERTY(int secrets READ secrets CONSTANT)
  Q_PROPERTY(int settings READ settings CONSTANT)
  Q_PROPERTY(int devices READ devices CONSTANT)
  Q_PROPERTY(int mcp READ mcp CONSTANT)
  Q_PROPERTY(int customization READ customization CONSTANT)
  Q_PROPERTY(int service READ service CONSTANT)
  Q_PROPERTY(int idle READ idle CONSTANT)
  Q_PROPERTY(int waiting READ waiting CONSTANT)
  Q_PROPERTY(int passed READ passed CONSTANT)
  Q_PROPERTY(int failed READ failed CONSTANT)

 public:
  explicit Cases(QObject* parent = nullptr) : QObject(parent) {}

  static int home() { return static_cast<int>(Spot::Pane::home); }
  static int secrets() { return static_cast<int>(Spot::Pane::secrets); }
  static int settings() { return static_cast<int>(Spot::Pane::settings); }
  static int devices() { return static_cast<int>(Spot::Section::devices); }
  static int mcp() { return static_cast<int>(Spot::Section::mcp); }
  static int customization() { return static_cast<int>(Spot::Section::customization); }
  static int service() { return static_cast<int>(Spot::Section::service); }
  static int idle() { return static_cast<int>(Trial::Kind::idle); }
  static int waiting() { return static_cast<int>(Trial::Kind::waiting); }
  static int passed() { return static_cast<int>(Trial::Kind::passed); }
  static int failed() { return static_cast<int>(Trial::Kind::failed); }
};

}  // namespace vellacort::app
