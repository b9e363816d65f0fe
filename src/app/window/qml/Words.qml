import QtQuick
import Vellacort 1.0

// Words is text at one of the design's sizes, in logical pixels with the
// fraction kept (12.5 stays 12.5), in the app's own families. A screen
// reader hears it as static text under its own words; a label inside a
// button is heard as the button's name instead, and words drawn inside a
// picture (an item whose `pictured` is true, as the welcome film) are part
// of the picture, not heard.
Text {
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    Accessible.ignored: {
        for (let up = parent; up; up = up.parent) {
            if (up.pictured === true) {
                return true;
            }
        }
        return false;
    }
    property real size: 13
    property bool mono: false
    font.family: mono ? Brand.mono : Brand.sans
    font.pointSize: Brand.points(size)
    color: Brand.ink
}
