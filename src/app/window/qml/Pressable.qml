import QtQuick
import Vellacort 1.0

// Pressable is a button's working part: its whole box takes clicks, and it
// says while it is pressed (still pressed when the pointer leaves during the
// press). It takes the keyboard's focus with Tab and Shift+Tab in the order
// the view reads, shows a ring in the brand's colours while it has it, and
// presses with Space, Return and Enter. Disabled, it takes nothing, and a
// screen reader hears it disabled (Control).
Control {
    id: root
    signal clicked()
    readonly property alias pressed: area.pressed
    // ringCorner rounds the focus ring as the button's own box is rounded.
    property real ringCorner: 6

    // press is a press from outside the button (a window's default key):
    // it does what a click does, and nothing while disabled or hidden.
    function press() {
        if (root.enabled && root.visible) {
            root.clicked();
        }
    }

    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.onPressAction: if (enabled) root.clicked()
    // A key the button cannot take (disabled, or hidden while it kept the
    // focus) goes on to the view round it, which may have a default button.
    Keys.onSpacePressed: (event) => { event.accepted = root.enabled && root.visible; root.press(); }
    Keys.onReturnPressed: (event) => { event.accepted = root.enabled && root.visible; root.press(); }
    Keys.onEnterPressed: (event) => { event.accepted = root.enabled && root.visible; root.press(); }

    MouseArea {
        id: area
        anchors.fill: parent
        onClicked: root.clicked()
    }
    // The ring stands just outside the box, so it reads on any fill: the
    // brand's mark with a line of the window's ground inside it.
    Rectangle {
        objectName: "focus-ring"
        visible: root.activeFocus
        anchors.fill: parent
        anchors.margins: -4
        radius: root.ringCorner + 4
        color: "transparent"
        border.width: 2
        border.color: Brand.mark
        z: 2
        Rectangle {
            anchors.fill: parent
            anchors.margins: 2
            radius: root.ringCorner + 2
            color: "transparent"
            border.width: 1
            border.color: Brand.ground
        }
    }
}
