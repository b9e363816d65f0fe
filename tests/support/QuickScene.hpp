#pragma once
// QuickScene puts one of the app's views in an off-screen window (software
// scene graph, through qtApp) so a test finds its pieces by objectName,
// reads their texts and colours, moves and presses the pointer over them,
// and grabs the picture a person would see. The QML it is given sees the
// app's views by name and the module "Vellacort". Animations are off, so
// every look is settled as soon as the event loop has run.
#include <QAccessible>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QVariant>

#include <memory>
#include <stdexcept>

#include "app/window/Brand.hpp"
#include "app/window/Pointer.hpp"
#include "app/window/Times.hpp"
#include "app/window/Views.hpp"
#include "support/QtApp.hpp"

namespace vellacort::testing {

// SceneOptions are how a scene is set up: its window's size, the dark
// appearance or not, a folder of marks in place of the compiled-in one, and
// objects the QML sees by name (a model the test fills, say).
struct SceneOptions {
  QSize size{480, 320};
  bool dark = false;
  QString marks;
  QList<QPair<QString, QObject*>> objects;
  // the root's properties, set as it is made (a model, a flag)
  QVariantMap properties;
};

class QuickScene {
 public:
  // QuickScene builds the QML document `qml`; it throws with Qt's own
  // errors when the document does not load.
  explicit QuickScene(const QString& qml, const SceneOptions& options = SceneOptions()) {
    if (!options.marks.isEmpty()) {
      engine_.setProperty(app::Views::kMarksFolder, options.marks);
    }
    for (const auto& [name, object] : options.objects) {
      engine_.rootContext()->setContextProperty(name, object);
    }
    brand().setDark(options.dark);
    pointer().setAnimate(false);
    window_.resize(options.size);
    window_.setColor(brand().ground());
    QQmlComponent component(&engine_);
    component.setData(qml.toUtf8(), QUrl(QString::fromLatin1(app::Views::kFolder) + "Scene.qml"));
    QObject* made = component.createWithInitialProperties(options.properties);
    if (made == nullptr) {
      throw std::runtime_error(component.errorString().toStdString());
    }
    root_.reset(qobject_cast<QQuickItem*>(made));
    if (!root_) {
      delete made;
      throw std::runtime_error("the scene's root is not an item");
    }
    root_->setParentItem(window_.contentItem());
    // The pointer starts off the views, in the window's far corner, so
    // nothing begins hovered.
    QCursor::setPos(window_.mapToGlobal(QPoint(options.size.width() - 1, options.size.height() - 1)));
    window_.show();
    away();
  }

  QuickScene(const QuickScene&) = delete;
  QuickScene& operator=(const QuickScene&) = delete;

  QQuickItem& root() { return *root_; }
  QQmlEngine& engine() { return engine_; }
  QQuickWindow& window() { return window_; }
  app::Brand& brand() { return app::Views::brand(engine_); }
  app::Pointer& pointer() { return app::Views::pointer(engine_); }
  app::Times& times() { return app::Views::times(engine_); }

  // find gives the item named `name`, searching the drawn tree from `under`
  // (the root when none) depth first, or throws when there is none, naming
  // it. The drawn tree holds what a repeater made, which the object tree
  // does not.
  QQuickItem& find(const QString& name, QQuickItem* under = nullptr) {
    QList<QQuickItem*> found = all(name, under, 1);
    if (found.isEmpty()) {
      throw std::runtime_error("no item named " + name.toStdString());
    }
    return *found.front();
  }

  // all gives the items named `name` under `under` (the root when none), in
  // drawn-tree order, at most `limit` of them.
  QList<QQuickItem*> all(const QString& name, QQuickItem* under = nullptr, qsizetype limit = -1) {
    QList<QQuickItem*> found;
    QList<QQuickItem*> stack{under != nullptr ? under : root_.get()};
    while (!stack.isEmpty() && (limit < 0 || found.size() < limit)) {
      QQuickItem* item = stack.takeFirst();
      if (item->objectName() == name) {
        found.append(item);
      }
      stack = item->childItems() + stack;
    }
    return found;
  }

  // text and color read a named item's property of that kind.
  QString text(const QString& name, QQuickItem* under = nullptr) {
    return find(name, under).property("text").toString();
  }
  QColor color(const QString& name, const char* property = "color", QQuickItem* under = nullptr) {
    return find(name, under).property(property).value<QColor>();
  }

  // spoken is the name an assistive tool reads for `item`.
  QString spoken(QQuickItem& item) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&item);
    return face != nullptr ? face->text(QAccessible::Name) : QString();
  }

  // hover moves the pointer over the middle of `item`; press and release
  // press and lift the left button there; away moves the pointer off.
  void hover(QQuickItem& item) { mouse(QEvent::MouseMove, middle(item), Qt::NoButton, Qt::NoButton); }
  void press(QQuickItem& item) { mouse(QEvent::MouseButtonPress, middle(item), Qt::LeftButton, Qt::LeftButton); }
  void release(QQuickItem& item) { mouse(QEvent::MouseButtonRelease, middle(item), Qt::LeftButton, Qt::NoButton); }
  void click(QQuickItem& item) {
    hover(item);
    press(item);
    release(item);
  }
  void away() {
    mouse(QEvent::MouseMove, QPointF(window_.width() - 1, window_.height() - 1), Qt::NoButton, Qt::NoButton);
  }

  // key presses and releases `key` on the window, as the keyboard does
  // once the window holds it; focused is the item that then has the
  // keyboard, or null.
  void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
      QKeyEvent event(type, key, modifiers);
      QCoreApplication::sendEvent(&window_, &event);
    }
    settle();
  }
  QQuickItem* focused() { return window_.activeFocusItem(); }

  // settle runs the event loop until queued work (bindings, polish, hover
  // updates) is done.
  void settle() {
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::processEvents();
    }
  }

  // grab renders the window as it looks now.
  QImage grab() {
    settle();
    return window_.grabWindow();
  }

  // keep saves the window's picture as renders/<name>.png beside the test
  // program in the build folder, for a person to look at, and gives the path.
  QString keep(const QString& name) {
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/renders");
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    grab().save(path);
    return path;
  }

  // pixel reads the colour the window shows at `item`'s local point.
  QColor pixel(QQuickItem& item, QPointF at) {
    const QImage image = grab();
    const QPointF scene = item.mapToScene(at);
    const qreal scale = image.devicePixelRatio();
    return image.pixelColor(int(scene.x() * scale), int(scene.y() * scale));
  }

 private:
  QPointF middle(QQuickItem& item) { return item.mapToScene(QPointF(item.width() / 2, item.height() / 2)); }

  void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, at, window_.mapToGlobal(at), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(&window_, &event);
    settle();
  }

  // The application and the module must exist before the engine does.
  struct Ready {
    Ready() {
      qtApp();
      app::Views::registerTypes();
    }
  } ready_;
  QQmlEngine engine_;
  QQuickWindow window_;
  std::unique_ptr<QQuickItem> root_;
};

}  // namespace vellacort::testing
