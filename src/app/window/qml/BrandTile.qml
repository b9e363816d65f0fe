import QtQuick
import Vellacort 1.0

// BrandTile is the monogram in white on a rounded square of the brand's
// plate (the sidebar's and the popover's header).
Rectangle {
    id: root
    property real side: 28

    implicitWidth: side
    implicitHeight: side
    radius: 0.235 * side
    color: Brand.plate

    Tinted {
        objectName: "brand-monogram"
        anchors.centerIn: parent
        width: 0.62 * root.side
        height: width
        visible: Brand.monogram !== ""
        source: Brand.monogram
        color: "white"
    }
    Symbol {
        objectName: "brand-symbol"
        anchors.centerIn: parent
        visible: Brand.monogram === ""
        name: "key.horizontal.fill"
        size: 0.42 * root.side
        color: "white"
    }
}
