import QtQuick
import Vellacort 1.0

// Numbered is one step of a numbered list: the number in the brand's mark
// colour, the step's sentence beside it, both on the first line's baseline.
// A screen reader hears the step as one line, its number first.
Item {
    id: root
    property int number: 1
    property alias text: said.text

    Accessible.role: Accessible.StaticText
    Accessible.name: root.number + ". " + root.text

    implicitWidth: digits.implicitWidth + 10 + said.implicitWidth
    implicitHeight: Math.max(digits.y + digits.implicitHeight, said.implicitHeight)

    Words {
        id: digits
        objectName: "numbered-number"
        Accessible.ignored: true
        y: said.baselineOffset - baselineOffset
        text: String(root.number)
        size: 11
        mono: true
        font.weight: Font.Medium
        color: Brand.mark
    }
    Words {
        id: said
        objectName: "numbered-text"
        Accessible.ignored: true
        x: digits.implicitWidth + 10
        width: root.width > 0 ? root.width - x : implicitWidth
        size: 12.5
        wrapMode: Text.WordWrap
    }
}
