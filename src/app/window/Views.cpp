#include "app/window/Views.hpp"

#include "app/window/Brand.hpp"
#include "app/window/Cases.hpp"
#include "app/window/Clipboard.hpp"
#include "app/window/Control.hpp"
#include "app/window/Files.hpp"
#include "app/window/LogRows.hpp"
#include "app/window/Marks.hpp"
#include "app/window/Pointer.hpp"
#include "app/window/SessionMap.hpp"
#include "app/window/Shadow.hpp"
#include "app/window/Times.hpp"
#include "app/window/Tinted.hpp"

namespace vellacort::app::Views {
namespace {

constexpr const char* kModule = "Vellacort";

struct TypeIds {
  int brand = -1;
  int pointer = -1;
  int times = -1;
};

TypeIds& ids() {
  static TypeIds made = [] {
    TypeIds t;
    t.brand = qmlRegisterSingletonType<Brand>(kModule, 1, 0, "Brand",
                                              [](QQmlEngine*, QJSEngine*) -> QObject* { return new Brand; });
    // The pointer follows the same engine's brand, which the engine keeps as
    // long as itself.
    t.pointer = qmlRegisterSingletonType<Pointer>(
        kModule, 1, 0, "Pointer", [](QQmlEngine* engine, QJSEngine*) { return new Pointer(Views::brand(*engine)); });
    qmlRegisterSingletonType<Marks>(kModule, 1, 0, "Marks", [](QQmlEngine* engine, QJSEngine*) -> QObject* {
      const QString folder = engine->property(kMarksFolder).toString();
      return folder.isEmpty() ? new Marks : new Marks(folder);
    });
    t.times = qmlRegisterSingletonType<Times>(kModule, 1, 0, "Times",
                                              [](QQmlEngine*, QJSEngine*) -> QObject* { return new Times; });
    qmlRegisterType<Tinted>(kModule, 1, 0, "Tinted");
    qmlRegisterType<Shadow>(kModule, 1, 0, "Shadow");
    // Control is a Qt Quick item: every property of an Item (activeFocusOnTab
    // among them) is its own too. The revision is a minor version, one byte:
    // Qt takes a larger number as its low byte, and asserts in a debug build.
    qmlRegisterRevision<QQuickItem, 15>(kModule, 1, 0);
    qmlRegisterType<Control>(kModule, 1, 0, "Control");
    Control::install();
    qmlRegisterSingletonType<Cases>(kModule, 1, 0, "Cases",
                                    [](QQmlEngine*, QJSEngine*) -> QObject* { return new Cases; });
    qmlRegisterSingletonType<Clipboard>(kModule, 1, 0, "Clipboard",
                                        [](QQmlEngine*, QJSEngine*) -> QObject* { return new Clipboard; });
    qmlRegisterSingletonType<Files>(kModule, 1, 0, "Files",
                                    [](QQmlEngine*, QJSEngine*) -> QObject* { return new Files; });
    qmlRegisterSingletonType<SessionMap>(kModule, 1, 0, "SessionMap",
                                         [](QQmlEngine*, QJSEngine*) -> QObject* { return new SessionMap; });
    qmlRegisterSingletonType<LogRows>(kModule, 1, 0, "LogRows",
                                      [](QQmlEngine*, QJSEngine*) -> QObject* { return new LogRows; });
    return t;
  }();
  return made;
}

}  // namespace

void registerTypes() { ids(); }

Brand& brand(QQmlEngine& engine) { return *engine.singletonInstance<Brand*>(ids().brand); }

Pointer& pointer(QQmlEngine& engine) { return *engine.singletonInstance<Pointer*>(ids().pointer); }

Times& times(QQmlEngine& engine) { return *engine.singletonInstance<Times*>(ids().times); }

}  // namespace vellacort::app::Views
