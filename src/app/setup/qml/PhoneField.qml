import QtQuick
import Vellacort 1.0

// PhoneField is one labelled row of the drawn phone's request card: the
// label small and faint, the value under it, at most two lines.
Column {
    id: root
    property string label
    property string value
    property bool mono: false
    spacing: 3

    Words {
        objectName: "phone-field-label"
        width: root.width
        text: root.label
        size: 9.5
        color: Qt.rgba(1, 1, 1, 0.45)
        elide: Text.ElideRight
    }
    Words {
        objectName: "phone-field-value"
        width: root.width
        text: root.value
        size: 11.5
        mono: root.mono
        color: "white"
        wrapMode: Text.WordWrap
        maximumLineCount: 2
        elide: Text.ElideRight
    }
}
