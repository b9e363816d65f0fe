import QtQuick

// Pressable is a button's working part: its whole box takes clicks, and it
// says while it is pressed (still pressed when the pointer leaves during the
// press). Disabled, it takes nothing.
Item {
    id: root
    signal clicked()
    readonly property alias pressed: area.pressed

    Accessible.role: Accessible.Button
    Accessible.onPressAction: if (enabled) root.clicked()

    MouseArea {
        id: area
        anchors.fill: parent
        onClicked: root.clicked()
    }
}
