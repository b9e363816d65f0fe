import QtQuick
import Vellacort 1.0

// LogPane is the home page's activity log: the journal lines the model
// fetched, newest first, each a plain sentence or the raw line as the person
// chose (`app.plainLog`), a hairline between rows.
Item {
    id: root
    property QtObject app
    property bool rendering: false
    readonly property var lines: LogRows.rows(app.journal, app.plainLog)

    Column {
        id: column
        width: root.width

        Words {
            objectName: "log-label"
            x: 26
            topPadding: 18
            bottomPadding: 18
            text: "Log"
            size: 11
            font.weight: Font.Medium
            color: Brand.quiet
        }
        // A journal the service cannot write (a full disk) keeps nothing
        // new: said above whatever the log still shows.
        Words {
            objectName: "log-trouble"
            visible: text !== ""
            x: 26
            width: root.width - 52
            bottomPadding: 12
            // An answer not read is said as such, never as an empty log.
            text: root.app.status.unread ? root.app.status.unreadSentence : root.app.status.journalSentence
            size: 12.5
            color: Brand.waiting
            wrapMode: Text.WordWrap
        }
        Words {
            objectName: "log-empty"
            visible: root.lines.length === 0 && root.app.status.journalSentence === "" && !root.app.status.unread
            x: 26
            text: "Nothing yet."
            size: 12.5
            color: Brand.quiet
        }
    }
    Scrolled {
        objectName: "log-scroll"
        visible: root.lines.length > 0
        y: column.height
        width: root.width
        height: root.height - y
        rendering: root.rendering

        Column {
            width: parent.width
            Repeater {
                model: root.lines
                delegate: Column {
                    id: entry
                    required property var modelData
                    required property int index
                    width: parent.width
                    Rule {
                        objectName: "log-rule"
                        visible: entry.index > 0
                    }
                    LogRow {
                        width: entry.width
                        line: entry.modelData
                        plain: root.app.plainLog
                    }
                }
            }
        }
    }
}
