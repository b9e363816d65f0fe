import QtQuick
import Vellacort 1.0

// BrandMark is the monogram alone in `tint` (the setup window's welcome).
Tinted {
    property real side: 64
    property color tint: Brand.mark

    implicitWidth: side
    implicitHeight: side
    source: Brand.monogram !== "" ? Brand.monogram : "qrc:/vellacort/symbols/key.horizontal.fill.svg"
    color: tint
}
