import QtQuick
import QtQuick.Layouts
import Vellacort 1.0

// Names lists the secrets' names in the order given, a hairline between
// rows; a provider's logo where we have one, else the key symbol; and for a
// website sign-in session its freshness and a dot that warns as its end
// nears. `sessions` maps a name to {signedInAt, expiresBy} (expiresBy
// absent or null: no known end); `now` follows the views' clock. `heard`
// false leaves the rows' words to a screen reader's hearing of the element
// the list is part of.
Column {
    id: root
    property var items: []
    property bool heard: true
    property var sessions: ({})
    property real now: Times.now

    // dot gives the colour of a session's expiry dot.
    function dot(session) {
        const end = session.expiresBy;
        if (end === undefined || end === null) {
            return Brand.quiet;
        }
        if (end <= root.now) {
            return Brand.red;
        }
        if (end - root.now < 86400) {
            return Brand.orange;
        }
        return Brand.mark;
    }

    Repeater {
        model: root.items
        delegate: Column {
            id: entry
            required property string modelData
            required property int index
            readonly property var session: root.sessions[modelData]
            readonly property string logo: Marks.logo(modelData)
            width: root.width

            Rectangle {
                objectName: "names-rule"
                visible: entry.index > 0
                width: entry.width
                height: 1
                color: Brand.hairline
            }
            RowLayout {
                objectName: "names-row-" + entry.modelData
                width: entry.width
                height: implicitHeight + 18
                spacing: 10

                Image {
                    objectName: "names-logo"
                    visible: entry.logo !== ""
                    source: entry.logo
                    sourceSize: Qt.size(24, 24)
                    fillMode: Image.PreserveAspectFit
                    Layout.preferredWidth: 12
                    Layout.preferredHeight: 12
                }
                Symbol {
                    objectName: "names-key"
                    visible: entry.logo === ""
                    name: "key.horizontal.fill"
                    size: 10
                    color: Brand.mark
                }
                Words {
                    objectName: "names-name"
                    Accessible.ignored: !root.heard
                    text: entry.modelData
                    size: 12.5
                    mono: true
                }
                Item {
                    Layout.fillWidth: true
                }
                Words {
                    objectName: "names-freshness"
                    Accessible.ignored: !root.heard
                    visible: entry.session !== undefined
                    text: visible ? Times.freshness(entry.session.signedInAt, entry.session.expiresBy, root.now) : ""
                    size: 11.5
                    color: Brand.quiet
                }
                Rectangle {
                    objectName: "names-dot"
                    visible: entry.session !== undefined
                    Layout.preferredWidth: 7
                    Layout.preferredHeight: 7
                    radius: 3.5
                    color: visible ? root.dot(entry.session) : "transparent"
                    Accessible.ignored: true
                }
            }
        }
    }
}
