import QtQuick
import Vellacort 1.0

// Title is a page's heading: its name large, and a quieter sentence under
// it that wraps at the width the page gives.
Column {
    id: root
    property alias name: nameText.text
    property alias said: saidText.text
    spacing: 7

    Words {
        id: nameText
        objectName: "title-name"
        size: 27
        font.weight: Font.DemiBold
        font.letterSpacing: -0.5
    }
    Words {
        id: saidText
        objectName: "title-said"
        width: root.width
        size: 12.5
        color: Brand.quiet
        wrapMode: Text.WordWrap
    }
}
