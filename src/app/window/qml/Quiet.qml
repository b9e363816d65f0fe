import QtQuick
import Vellacort 1.0

// Quiet is the button for undoing, repeating and secondary actions
// ("Forget", "Check now"): ink only, one size whatever the surroundings.
Pressable {
    id: root
    property string text
    property color ink: Brand.mark

    implicitWidth: label.implicitWidth + 14
    implicitHeight: label.implicitHeight + 8
    opacity: enabled ? 1 : 0.4
    Accessible.name: text

    Words {
        id: label
        objectName: "label"
        Accessible.ignored: true
        anchors.centerIn: parent
        text: root.text
        size: 11.5
        font.weight: Font.Medium
        color: root.ink
    }
    Answers {
        objectName: "answers"
        corner: 6
        pressed: root.pressed
        mute: !root.enabled
    }
}
