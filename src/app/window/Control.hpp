#pragma once
// Control is the item every button of the views stands on (Pressable). A
// screen reader hears it through an accessible object of its own, which
// says what Qt Quick's own leaves out: that a control that cannot be used
// now is disabled, neither focusable nor pressed by an assistive tool. Its
// words, role and the states it sets (checkable, checked, selectable,
// selected) are its Accessible attached properties, as Qt Quick takes them;
// a press or a toggle asked by an assistive tool reaches the handlers set
// there. A button's label is heard as its name, so it has no children.
// Main thread only.
#include <QQuickItem>

namespace vellacort::app {

class Control : public QQuickItem {
  Q_OBJECT

 public:
  explicit Control(QQuickItem* parent = nullptr);

  // install makes Qt's accessibility give every Control its own
  // accessible object; calling it again does nothing.
  static void install();
};

}  // namespace vellacort::app
