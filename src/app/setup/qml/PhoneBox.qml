import QtQuick

// PhoneBox is a rounded box of the drawn phone (its body, screen, cards and
// buttons), drawn at the size the phone is shown at. The phone lays itself
// out at its base size and is scaled as a whole (`drawnScale`); Qt's
// software scene graph draws a rounded rectangle as corner tiles and
// fills, whose edges part into seams under a scale that is not whole, so
// the box's fill is laid out `drawnScale` times larger and scaled back by
// as much: it is drawn unscaled, at the phone's shown size. What the box
// holds is laid out as in any item.
Item {
    id: box
    property real drawnScale: 1
    property real radius: 0
    property color color: "transparent"
    property real borderWidth: 0
    property color borderColor: "transparent"

    Rectangle {
        objectName: "phone-box-fill"
        transformOrigin: Item.TopLeft
        scale: 1 / box.drawnScale
        width: box.width * box.drawnScale
        height: box.height * box.drawnScale
        radius: box.radius * box.drawnScale
        color: box.color
        border.width: box.borderWidth * box.drawnScale
        border.color: box.borderColor
    }
}
