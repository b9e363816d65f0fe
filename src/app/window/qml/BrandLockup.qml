import QtQuick
import Vellacort 1.0

// BrandLockup is the tile with the word "Vellacort" beside it, 9 apart
// (the setup window's banner).
Row {
    id: root
    property real side: 28
    property real size: 15
    property int weight: Font.DemiBold
    property color ink: Brand.ink
    spacing: 9

    BrandTile {
        objectName: "lockup-tile"
        side: root.side
        anchors.verticalCenter: parent.verticalCenter
    }
    Words {
        objectName: "lockup-word"
        anchors.verticalCenter: parent.verticalCenter
        text: qsTr("Vellacort")
        size: root.size
        font.weight: root.weight
        color: root.ink
    }
}
