import QtQuick
import Vellacort 1.0

// Note is a quiet sentence under a setup screen's heading, centred when it
// wraps and never cut, at most `widest` wide.
Words {
    property real widest: 420
    width: Math.min(implicitWidth, widest)
    size: 12.5
    color: Brand.quiet
    wrapMode: Text.WordWrap
    horizontalAlignment: Text.AlignHCenter
}
