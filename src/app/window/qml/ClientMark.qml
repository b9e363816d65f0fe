import QtQuick
import Vellacort 1.0

// ClientMark draws one agent client's mark in a `side` square, in `tint`
// (the colour around it): the product's monogram for the service's own
// entries (`house`), else the client's drawing, else a terminal symbol.
Item {
    id: root
    property string client
    property bool house: false
    property real side: 18
    property color tint: Brand.ink
    readonly property string drawn: house ? Brand.monogram : Marks.image(client)

    implicitWidth: side
    implicitHeight: side

    Tinted {
        objectName: "mark-image"
        anchors.fill: parent
        visible: root.drawn !== ""
        source: root.drawn
        color: root.tint
    }
    Symbol {
        objectName: "mark-symbol"
        anchors.centerIn: parent
        visible: !root.house && root.drawn === ""
        name: "terminal"
        size: root.side * 0.92
        color: root.tint
    }
    Rectangle {
        objectName: "mark-ring"
        anchors.fill: parent
        anchors.margins: 1
        visible: root.house && root.drawn === ""
        radius: width / 2
        color: "transparent"
        border.width: 1
        border.color: root.tint
    }
}
