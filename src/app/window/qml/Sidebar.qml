import QtQuick
import QtQuick.Layouts
import Vellacort 1.0

// Sidebar is the main window's left column: the brand and the computer's name,
// Home and Secrets, the background service's state, and Settings at the
// foot. Choosing a row asks the model to visit that place, so back and
// forward see every move; the highlight follows the model's pane only.
// Off screen (`rendering`) and in the live window alike it lies on a faint
// flat tint, which this desktop draws in place of a translucent material.
Rectangle {
    id: root
    property var model
    property bool rendering: false

    // The panes as the model numbers them.
    readonly property int home: 0
    readonly property int secrets: 1
    readonly property int settings: 2

    implicitWidth: 212
    width: 212
    color: Qt.rgba(Brand.ink.r, Brand.ink.g, Brand.ink.b, 0.035)

    // One place: a bare button whose face is the plate while it is chosen.
    component Place: Bare {
        id: place
        property int pane
        property string symbol
        property string title
        property int badge: 0
        readonly property bool isChosen: root.model.pane === pane

        objectName: "sidebar-" + title.toLowerCase()
        Accessible.name: title
        // The page shown is heard as the one selected.
        Accessible.selectable: true
        Accessible.selected: isChosen
        corner: 6
        chosen: isChosen
        implicitWidth: 192
        implicitHeight: face.height
        Layout.fillWidth: true
        Layout.leftMargin: 10
        Layout.rightMargin: 10
        Layout.topMargin: 1
        Layout.bottomMargin: 1
        onClicked: root.model.visitPane(pane)

        Rectangle {
            id: face
            objectName: "face"
            width: place.width
            height: line.implicitHeight + 12
            radius: 6
            color: place.isChosen ? Brand.plate : "transparent"

            RowLayout {
                id: line
                anchors.fill: parent
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                spacing: 9

                Item {
                    Layout.preferredWidth: 17
                    Layout.preferredHeight: 17
                    Symbol {
                        objectName: "symbol"
                        anchors.centerIn: parent
                        name: place.symbol
                        size: 12.5
                        color: place.isChosen ? "white" : Brand.ink
                    }
                }
                Words {
                    objectName: "title"
                    Accessible.ignored: true
                    text: place.title
                    size: 13
                    color: place.isChosen ? "white" : Brand.ink
                }
                Item {
                    Layout.fillWidth: true
                    Layout.minimumWidth: 4
                }
                Words {
                    objectName: "badge"
                    Accessible.ignored: true
                    visible: place.badge >= 1
                    text: String(place.badge)
                    size: 10.5
                    font.weight: Font.DemiBold
                    color: place.isChosen ? "white" : Brand.waiting
                }
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            Layout.preferredHeight: Math.min(root.model.bar.height, 50)
        }

        RowLayout {
            objectName: "sidebar-brand"
            // The host's name is the service's word; while it does not
            // answer, the line says that instead.
            readonly property string host: !root.model.status.running ? "no answer from the service"
                                           : root.model.status.host !== "" ? root.model.status.host
                                           : root.model.status.unread ? "an answer this app does not read"
                                           : "this computer"
            Accessible.role: Accessible.StaticText
            Accessible.name: "Vellacort, " + host
            Layout.fillWidth: true
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            Layout.topMargin: 4
            spacing: 9

            BrandTile {
                side: 28
            }
            Column {
                Layout.fillWidth: true
                spacing: 1
                Words {
                    objectName: "sidebar-name"
                    Accessible.ignored: true
                    text: "Vellacort"
                    size: 13.5
                    font.weight: Font.DemiBold
                }
                Words {
                    objectName: "sidebar-host"
                    Accessible.ignored: true
                    width: parent.width
                    text: parent.parent.host
                    size: 10.5
                    color: Brand.quiet
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                }
            }
        }

        Rectangle {
            Layout.topMargin: 12
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Brand.hairline
        }

        Place {
            Layout.topMargin: 9
            pane: root.home
            symbol: "house"
            title: "Home"
            badge: root.model.status.pending
        }
        Place {
            pane: root.secrets
            symbol: "key.horizontal"
            title: "Secrets"
        }

        Item {
            Layout.fillHeight: true
            Layout.minimumHeight: 20
        }

        Row {
            objectName: "sidebar-state"
            // A folder that stalls is no service running well: it reads as
            // the headline does, in the waiting colour.
            readonly property int state: root.model.homeSlow ? 3 : root.model.status.running ? 0
                                         : root.model.starting ? 1 : 2
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.bottomMargin: 12
            spacing: 6

            Rectangle {
                objectName: "sidebar-state-dot"
                anchors.verticalCenter: parent.verticalCenter
                width: 6
                height: 6
                radius: 3
                color: [Brand.mark, Brand.waiting, Brand.quiet, Brand.waiting][parent.state]
            }
            Words {
                objectName: "sidebar-state-text"
                anchors.verticalCenter: parent.verticalCenter
                // The same word as the home page's headline: "Not running"
                // once it is known to have ended, else only that it does not
                // answer.
                text: ["Running", "Starting", root.model.serviceEnded ? "Not running" : "Not answering",
                       "Folder not answering"][parent.state]
                size: 11
                font.weight: Font.Medium
                color: Brand.quiet
            }
        }

        Place {
            Layout.bottomMargin: 11
            pane: root.settings
            symbol: "gearshape"
            title: "Settings"
        }
    }
}
