import QtQuick
import Vellacort 1.0

// Symbol is one of our own symbol drawings, tinted, in a square as wide as
// the font size it stands in for.
Tinted {
    property string name
    property real size: 13
    source: name === "" ? "" : "qrc:/vellacort/symbols/" + name + ".svg"
    implicitWidth: size
    implicitHeight: size
    color: Brand.ink
}
