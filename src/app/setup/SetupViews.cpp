/*
 * Registers the shared view types and then the two setup types, with a static initializer that
 * runs once even if threads race.
 */
#include "app/setup/SetupViews.hpp"

#include <QQmlEngine>

#include "app/setup/QRPicture.hpp"
#include "app/setup/SetupFlow.hpp"
#include "app/window/Views.hpp"

namespace vellacort::app::SetupViews {

void registerTypes() {
  static const bool done = [] {
    Views::registerTypes();
    qmlRegisterType<SetupFlow>("Vellacort", 1, 0, "SetupFlow");
    qmlRegisterType<QRPicture>("Vellacort", 1, 0, "QRPicture");
    return true;
  }();
  (void)done;
}

}  // namespace vellacort::app::SetupViews
