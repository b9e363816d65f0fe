import QtQuick
import QtQuick.Layouts
import Vellacort 1.0

// LogRow is one row of the activity log: the client's mark (quiet for the
// service's own doings), what the line says (at most two lines, unless
// unfolded), and its time of day. A row cut short unfolds to its whole
// sentence when clicked, so what a long line says to do can be read in a
// narrow log; a second click folds it again.
Item {
    id: root
    property var line: ({})
    property bool plain: true
    property bool unfolded: false

    objectName: "log-row"
    implicitHeight: layout.implicitHeight + 20

    RowLayout {
        id: layout
        x: 26
        y: 10
        width: root.width - 52
        spacing: 11

        ClientMark {
            objectName: "log-mark"
            client: root.line.client
            house: root.line.house
            side: 13
            tint: root.line.house ? Brand.quiet : Brand.ink
        }
        Words {
            id: said
            objectName: "log-said"
            Layout.fillWidth: true
            text: root.line.said
            textFormat: Text.PlainText
            size: root.plain ? 12.5 : 11
            mono: !root.plain
            color: root.plain ? Brand.ink : Brand.quiet
            wrapMode: Text.Wrap
            maximumLineCount: root.unfolded ? 1000 : 2
            elide: Text.ElideRight
        }
        Words {
            objectName: "log-clock"
            text: root.line.clock
            size: 10.5
            mono: true
            color: Brand.quiet
            opacity: 0.8
        }
    }
    MouseArea {
        objectName: "log-unfold"
        anchors.fill: parent
        enabled: root.unfolded || said.truncated
        onClicked: root.unfolded = !root.unfolded
    }
}
