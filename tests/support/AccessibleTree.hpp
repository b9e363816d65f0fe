#pragma once
// AccessibleTree is what a screen reader is given of one of the app's Qt
// Quick windows: Qt's accessible objects over the live window, walked
// from the window down as an assistive tool walks them, each with its role,
// the words it is heard by and its identifier (the item's objectName).
// Objects the window shows as not visible are left out, as a reader leaves
// them. `unheard` names the words the window draws that none of those
// objects carries. Main thread only.
#include <QAccessible>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QString>
#include <QStringList>
#include <QWindow>

#include <optional>
#include <vector>

namespace vellacort::testing {

struct Heard {
  QAccessible::Role role = QAccessible::NoRole;
  QString name;
  QString description;
  QString id;
  int children = 0;
  const QObject* object = nullptr;
  // state is what it says of itself: disabled, checkable and checked,
  // selected, focused.
  QAccessible::State state;
};

class AccessibleTree {
 public:
  explicit AccessibleTree(QQuickWindow& window) : window_(window) {
    QAccessible::setActive(true);
    walk(QAccessible::queryAccessibleInterface(&window));
  }

  const std::vector<Heard>& all() const { return heard_; }

  // of gives the object whose identifier is `id`, or none.
  std::optional<Heard> of(const QString& id) const {
    for (const Heard& one : heard_) {
      if (one.id == id) {
        return one;
      }
    }
    return std::nullopt;
  }
  // named gives the first object heard as `name`, or none.
  std::optional<Heard> named(const QString& name) const {
    for (const Heard& one : heard_) {
      if (one.name == name) {
        return one;
      }
    }
    return std::nullopt;
  }

  // unheard lists the texts drawn in the window (every visible text item's
  // words, but for those inside a picture: an item whose `pictured` is
  // true) that no object heard carries in its name or description.
  QStringList unheard() const {
    QStringList missing;
    QList<QQuickItem*> stack{window_.contentItem()};
    while (!stack.isEmpty()) {
      QQuickItem* item = stack.takeFirst();
      if (!item->isVisible() || item->opacity() == 0 || item->property("pictured").toBool()) {
        continue;
      }
      const QString text = item->inherits("QQuickText") || item->inherits("QQuickTextEdit")
                               ? item->property("text").toString().trimmed()
                               : QString();
      if (!text.isEmpty() && !carried(item, text)) {
        missing.append(text);
      }
      stack = item->childItems() + stack;
    }
    return missing;
  }

  // heardAny says whether any object heard is `item` or one of the items
  // under it.
  bool heardAny(const QQuickItem& item) const {
    for (const Heard& one : heard_) {
      for (const auto* at = qobject_cast<const QQuickItem*>(one.object); at != nullptr; at = at->parentItem()) {
        if (at == &item) {
          return true;
        }
      }
    }
    return false;
  }

  // drawn finds the item named `name` in the window, searching the drawn
  // tree, or null.
  QQuickItem* drawn(const QString& name) const {
    QList<QQuickItem*> stack{window_.contentItem()};
    while (!stack.isEmpty()) {
      QQuickItem* item = stack.takeFirst();
      if (item->objectName() == name) {
        return item;
      }
      stack = item->childItems() + stack;
    }
    return nullptr;
  }

  // viewOf finds the app's window that shows the view file `file`
  // ("MainView.qml", say), or null.
  static QQuickWindow* viewOf(const QString& file) {
    for (QWindow* window : QGuiApplication::allWindows()) {
      auto* view = qobject_cast<QQuickView*>(window);
      if (view != nullptr && view->source().fileName() == file) {
        return view;
      }
    }
    return nullptr;
  }

 private:
  void walk(QAccessibleInterface* face) {
    if (face == nullptr || !face->isValid() || face->state().invisible) {
      return;
    }
    if (face->object() != &window_) {
      heard_.push_back({face->role(), face->text(QAccessible::Name), face->text(QAccessible::Description),
                        face->object() != nullptr ? face->object()->objectName() : QString(), face->childCount(),
                        face->object(), face->state()});
    }
    for (int i = 0; i < face->childCount(); ++i) {
      walk(face->child(i));
    }
  }

  // carried: the item is heard itself (under words of its own, as a
  // link is), or its text is part of what an object is heard saying.
  bool carried(const QObject* item, const QString& text) const {
    for (const Heard& one : heard_) {
      if (one.object == item || one.name.contains(text) || one.description.contains(text)) {
        return true;
      }
    }
    return false;
  }

  QQuickWindow& window_;
  std::vector<Heard> heard_;
};

}  // namespace vellacort::testing
