import QtQuick
import Vellacort 1.0

// Green is the button that sets something up ("Pair a device", "Configure"):
// a filled rounded box, white ink by default, sized by `size` ("mini",
// "small", "regular", "large", "extraLarge"); disabled, it draws at 0.4
// and does not answer the pointer.
Pressable {
    id: root
    property string text
    property color fill: Brand.plate
    property color ink: "white"
    property string size: "regular"
    // vertical inset, horizontal inset, font size, corner
    readonly property var metrics: size === "mini" || size === "small" ? [5, 11, 11.5, 6]
        : size === "large" || size === "extraLarge" ? [10, 20, 14, 9] : [8, 15, 12.5, 8]

    implicitWidth: label.implicitWidth + 2 * metrics[1]
    implicitHeight: label.implicitHeight + 2 * metrics[0]
    opacity: enabled ? 1 : 0.4
    ringCorner: metrics[3]
    Accessible.name: text

    Rectangle {
        anchors.fill: parent
        radius: root.metrics[3]
        color: root.fill
    }
    Words {
        id: label
        objectName: "label"
        Accessible.ignored: true
        anchors.centerIn: parent
        text: root.text
        size: root.metrics[2]
        font.weight: Font.Medium
        color: root.ink
    }
    Answers {
        objectName: "answers"
        corner: root.metrics[3]
        on: root.fill
        hasOn: true
        pressed: root.pressed
        mute: !root.enabled
    }
}
