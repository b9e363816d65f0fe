#pragma once
// SetupViews makes the setup window's and the popover's views loadable: it
// adds their C++ pieces (SetupFlow, QRPicture) to the QML module
// "Vellacort" 1.0 that the main window's views share, whose QML folder
// holds the setup screens too. Call registerTypes before loading a view
// (calling it again does nothing).
namespace vellacort::app::SetupViews {

void registerTypes();

}  // namespace vellacort::app::SetupViews
