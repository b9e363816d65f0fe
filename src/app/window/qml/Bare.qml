import QtQuick

// Bare is a button with no look of its own (sidebar rows, rail rows, icon
// buttons, list rows): its label as given, and the pointer's highlight
// behind it, which a chosen or disabled button does not show.
Pressable {
    id: root
    property real corner: 6
    property bool chosen: false
    default property alias content: holder.data
    ringCorner: corner

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    Answers {
        objectName: "answers"
        corner: root.corner
        pressed: root.pressed
        mute: root.chosen || !root.enabled
    }
    Item {
        id: holder
        anchors.fill: parent
    }
}
