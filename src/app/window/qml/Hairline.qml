import QtQuick
import Vellacort 1.0

// Hairline is the 1-wide outline laid inside the edge of a box of the same
// corner radius.
Rectangle {
    anchors.fill: parent
    color: "transparent"
    border.width: 1
    border.color: Brand.hairline
}
