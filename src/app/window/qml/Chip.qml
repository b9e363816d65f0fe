import QtQuick
import Vellacort 1.0

// Chip is a small tag: a word in `tint` on a faint rounded card.
Rectangle {
    id: root
    property alias name: label.text
    property color tint: Brand.mark

    implicitWidth: label.implicitWidth + 12
    implicitHeight: label.implicitHeight + 4
    radius: 4
    color: Brand.card
    Accessible.role: Accessible.StaticText
    Accessible.name: name

    Words {
        id: label
        objectName: "label"
        Accessible.ignored: true
        x: 6
        y: 2
        size: 10.5
        color: root.tint
    }
}
