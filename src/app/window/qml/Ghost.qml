import QtQuick
import Vellacort 1.0

// Ghost is the outlined button beside a Green one: no fill, ink in the
// primary colour, a hairline edge, one step smaller than Green at each size.
Pressable {
    id: root
    property string text
    property string size: "regular"
    // vertical inset, horizontal inset, font size, corner
    readonly property var metrics: size === "mini" || size === "small" ? [4, 9, 11, 5]
        : size === "large" || size === "extraLarge" ? [9, 18, 13.5, 8] : [7, 13, 12, 7]

    implicitWidth: label.implicitWidth + 2 * metrics[1]
    implicitHeight: label.implicitHeight + 2 * metrics[0]
    opacity: enabled ? 1 : 0.4
    ringCorner: metrics[3]
    Accessible.name: text

    Words {
        id: label
        objectName: "label"
        Accessible.ignored: true
        anchors.centerIn: parent
        text: root.text
        size: root.metrics[2]
        font.weight: Font.Medium
        color: Brand.ink
    }
    Answers {
        objectName: "answers"
        corner: root.metrics[3]
        pressed: root.pressed
        mute: !root.enabled
    }
    Hairline {
        radius: root.metrics[3]
    }
}
