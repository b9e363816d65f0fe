/*
 * Puts an accessible object of the app's own, Heard, in front of each Control. install registers
 * heardAs with Qt, which calls it when an object's accessible interface is first asked for, and
 * keeps the result; install therefore has to run before that. Heard stores only a guarded pointer
 * and reads its answers live from the item and its Accessible attached object, so there is no copy
 * to keep in step. Actions travel back the same way, and the Control itself announces when it is
 * enabled or disabled.
 */
#include "app/window/Control.hpp"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleObject>
#include <QPointer>
#include <QQuickWindow>

namespace vellacort::app {

namespace {

// attachedOf is the control's Accessible attached object, which Qt Quick
// makes a child of the item it is attached to; null when none was made.
QObject* attachedOf(const QQuickItem* item) {
  // The attached class is private to Qt Quick, so it is known by its class name. These are QObject
  // children, not the visual childItems.
  for (QObject* child : item->children()) {
    if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0) {
      return child;
    }
  }
  return nullptr;
}

bool flag(const QObject* attached, const char* name) {
  return attached != nullptr && attached->property(name).toBool();
}

// Qt may hold this object after the Control is destroyed, so control_ is a QPointer that turns
// null then, and methods that use it test it first.
class Heard final : public QAccessibleObject, public QAccessibleActionInterface {
 public:
  explicit Heard(Control* control) : QAccessibleObject(control), control_(control) {}

  bool isValid() const override { return !control_.isNull(); }
  QWindow* window() const override { return control_ ? control_->window() : nullptr; }

  QAccessibleInterface* parent() const override {
    if (!control_ || control_->window() == nullptr) {
      return nullptr;
    }
    // The nearest item above that a reader hears, or the window.
    for (QQuickItem* up = control_->parentItem(); up != nullptr; up = up->parentItem()) {
      // The content item is the window's own root, so the climb ends there and the window is the
      // parent.
      if (up == control_->window()->contentItem()) {
        break;
      }
      if (QAccessibleInterface* face = QAccessible::queryAccessibleInterface(up);
          face != nullptr && attachedOf(up) != nullptr) {
        return face;
      }
    }
    return QAccessible::queryAccessibleInterface(control_->window());
  }
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }

  QString text(QAccessible::Text kind) const override {
    const QObject* attached = control_ ? attachedOf(control_) : nullptr;
    if (attached == nullptr) {
      return {};
    }
    switch (kind) {
      case QAccessible::Name:
        return attached->property("name").toString();
      case QAccessible::Description:
        return attached->property("description").toString();
      default:
        return {};
    }
  }

  QAccessible::Role role() const override {
    const QObject* attached = control_ ? attachedOf(control_) : nullptr;
    const QVariant role = attached != nullptr ? attached->property("role") : QVariant();
    // A control with no Accessible object is still heard as a button.
    return role.isValid() ? static_cast<QAccessible::Role>(role.toInt()) : QAccessible::Button;
  }

  QAccessible::State state() const override {
    QAccessible::State state;
    if (!control_) {
      state.invalid = true;
      return state;
    }
    const QObject* attached = attachedOf(control_);
    state.checkable = flag(attached, "checkable");
    state.checked = flag(attached, "checked");
    state.selectable = flag(attached, "selectable");
    state.selected = flag(attached, "selected");
    // An item at opacity 0 still counts as visible in Qt Quick, so its opacity is tested
    // separately.
    state.invisible = control_->window() == nullptr || !control_->window()->isVisible() || !control_->isVisible() ||
                      qFuzzyIsNull(control_->opacity());
    state.disabled = !control_->isEnabled();
    state.focusable = control_->isEnabled() && control_->activeFocusOnTab();
    state.focused = control_->hasActiveFocus();
    return state;
  }

  QRect rect() const override {
    if (!control_ || control_->window() == nullptr) {
      return {};
    }
    const QPointF corner = control_->mapToScene(QPointF(0, 0));
    // The corner is rounded and the size cut to whole pixels: a corner at (10.4, 20.6) in a window
    // at (100, 50) gives (110, 71), and a width of 80.9 gives 80.
    return {control_->window()->mapToGlobal(corner.toPoint()), QSize(int(control_->width()), int(control_->height()))};
  }

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ActionInterface) {
      // Heard has two bases at different addresses and the caller gets a bare void*, so the cast
      // to the action base must happen here.
      return static_cast<QAccessibleActionInterface*>(this);
    }
    return QAccessibleObject::interface_cast(type);
  }

  // A disabled control offers no action: a press would do nothing.
  QStringList actionNames() const override {
    if (!control_ || !control_->isEnabled()) {
      return {};
    }
    // An enabled radio button in the tab order offers press, toggle and set focus; a plain button
    // outside it offers press alone.
    QStringList names{pressAction()};
    if (role() == QAccessible::RadioButton || role() == QAccessible::CheckBox) {
      names.append(toggleAction());
    }
    if (control_->activeFocusOnTab()) {
      names.append(setFocusAction());
    }
    return names;
  }
  void doAction(const QString& name) override {
    // Asked again here because the control may have been disabled since the action names were
    // read.
    if (!control_ || !control_->isEnabled()) {
      return;
    }
    if (name == setFocusAction()) {
      control_->forceActiveFocus(Qt::OtherFocusReason);
      return;
    }
    QObject* attached = attachedOf(control_);
    if (attached == nullptr) {
      return;
    }
    if (name == pressAction()) {
      // Invoked by name, since the attached type is private; this raises the signal that the
      // view's handler is bound to.
      QMetaObject::invokeMethod(attached, "pressAction");
    } else if (name == toggleAction()) {
      QMetaObject::invokeMethod(attached, "toggleAction");
    }
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  QPointer<Control> control_;
};

QAccessibleInterface* heardAs(const QString& className, QObject* object) {
  // Qt asks with each class name up the inheritance chain, so a type derived from Control matches
  // when its base is reached. Null lets Qt go on looking.
  if (className != QLatin1String(Control::staticMetaObject.className())) {
    return nullptr;
  }
  // Qt takes ownership of the new object.
  return new Heard(static_cast<Control*>(object));
}

}  // namespace

Control::Control(QQuickItem* parent) : QQuickItem(parent) {
  // A reader hears at once that the control can or cannot be used now.
  connect(this, &QQuickItem::enabledChanged, this, [this] {
    // The bits mark which states changed, not their new values, so both are set whether the
    // control was enabled or disabled; a reader gets the values from state().
    QAccessible::State changed;
    changed.disabled = true;
    changed.focusable = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
  });
}

void Control::install() {
  // The static local registers the factory once, however often install is called.
  static const bool installed = [] {
    QAccessible::installFactory(heardAs);
    return true;
  }();
  (void)installed;
}

}  // namespace vellacort::app
