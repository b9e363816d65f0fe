#pragma once
// Views makes the app's QML views loadable: the C++ pieces they draw with
// (the singletons Brand, Pointer, Marks, Times, Cases, Clipboard, Files,
// SessionMap and LogRows, the painted items Tinted and Shadow, and Control,
// the item the buttons stand on) as the QML module "Vellacort" 1.0, and the
// folder of QML files compiled into the program. Each QML engine gets its own singletons, so a
// window, a screenshot and a test each set their own appearance.
#include <QQmlEngine>

namespace vellacort::app {

class Brand;
class Pointer;
class Times;

namespace Views {

// kFolder is the URL of the folder that holds the views' QML files; a view
// loaded from there sees the others by name.
inline constexpr const char* kFolder = "qrc:/vellacort/qml/";

// kMarksFolder names an engine property that, set before the first view
// loads, gives the folder of client and provider marks in place of the
// compiled-in one (tests use it).
inline constexpr const char* kMarksFolder = "vellacortMarks";

// registerTypes makes the module known to QML; call it before loading a view
// (calling it again does nothing).
void registerTypes();

// brand, pointer and times give `engine`'s own singletons, made on first
// use.
Brand& brand(QQmlEngine& engine);
Pointer& pointer(QQmlEngine& engine);
Times& times(QQmlEngine& engine);

}  // namespace Views
}  // namespace vellacort::app
