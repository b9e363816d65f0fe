import QtQuick
import QtQuick.Layouts
import Vellacort 1.0

// LogRow is one row of the activity log: the client's mark (quiet for the
// service's own doings), what the line says (at most two lines), and its
// time of day.
Item {
    id: root
    property var line: ({})
    property bool plain: true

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
            objectName: "log-said"
            Layout.fillWidth: true
            text: root.line.said
            textFormat: Text.PlainText
            size: root.plain ? 12.5 : 11
            mono: !root.plain
            color: root.plain ? Brand.ink : Brand.quiet
            wrapMode: Text.Wrap
            maximumLineCount: 2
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
}
