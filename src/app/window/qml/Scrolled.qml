import QtQuick
import QtQuick.Controls

// Scrolled is the scroll container every page sits in: a vertical scroll
// with its indicator in the live window; drawn off screen (`rendering`) it
// lays its content out at full length from the top, cuts off what does not
// fit, and shows no indicator.
Flickable {
    id: root
    property bool rendering: false
    default property alias content: holder.data

    clip: true
    interactive: !rendering
    boundsBehavior: Flickable.StopAtBounds
    contentWidth: width
    contentHeight: holder.childrenRect.height

    Item {
        id: holder
        width: root.width
        height: childrenRect.height
    }
    ScrollBar.vertical: ScrollBar {
        objectName: "scrolled-bar"
        policy: root.rendering ? ScrollBar.AlwaysOff : ScrollBar.AsNeeded
    }
}
