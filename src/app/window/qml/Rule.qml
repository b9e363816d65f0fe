import QtQuick
import Vellacort 1.0

// Rule is a 1-high hairline across its column (or, `upright`, a 1-wide one
// down its row).
Rectangle {
    property bool upright: false
    implicitWidth: 1
    implicitHeight: 1
    width: upright ? 1 : (parent ? parent.width : 1)
    height: upright ? (parent ? parent.height : 1) : 1
    color: Brand.hairline
}
