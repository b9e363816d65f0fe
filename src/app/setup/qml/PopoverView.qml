import QtQuick
import QtQuick.Layouts
import Vellacort 1.0

// PopoverView is what the tray icon opens: the service's state in two
// lines, the paired phone and the secrets it announced, a newer release
// when the updater found one, and the buttons that open the main window,
// pair another phone and quit. It shows the model and never talks to the
// service; its presses are signals its host answers (`openApp`,
// `pairAnother`, `quit`) or calls on the updater. `updater`, when handed
// one, offers `available` (a release with `version` and `notes`, or
// nothing), `installs` (whether this build can install one), `downloading`,
// `refused` (the last refusal's sentence or nothing), `download()` and
// `later()`.
Item {
    id: root
    property QtObject app
    property QtObject updater: null
    signal openApp()
    signal pairAnother()
    signal quit()
    // dismiss asks the host to hide the popover (Escape).
    signal dismiss()

    focus: true
    Keys.onEscapePressed: root.dismiss()

    readonly property var status: root.app ? root.app.status : null
    readonly property bool running: status !== null && status.running
    readonly property var release: root.updater && root.updater.available ? root.updater.available : null

    // vault names the first phone and what it announced.
    function vault(phone) {
        const secrets = root.status.secrets;
        return phone.name + " · " + (secrets.length > 0 ? secrets.join(", ") : "nothing announced");
    }

    // room is the height the screen leaves the popover: what does not fit
    // in it scrolls.
    property real room: Number.POSITIVE_INFINITY

    implicitWidth: 300
    implicitHeight: stack.implicitHeight + 30
    height: Math.min(implicitHeight, room)

    Fitted {
        id: fit
        objectName: "popover-fit"
        anchors.fill: parent
        leastHeight: root.implicitHeight

        ColumnLayout {
            id: stack
            x: 15
            y: 15
            width: fit.contentWidth - 30
            spacing: 0

            RowLayout {
                objectName: "popover-header"
                Layout.fillWidth: true
                spacing: 9
                BrandTile {
                    side: 24
                }
                Words {
                    objectName: "popover-title"
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    text: root.status && root.status.host !== "" ? root.status.host : "Vellacort"
                    size: 13
                    font.weight: Font.DemiBold
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                }
                Item {
                    Layout.preferredWidth: 6
                }
                Rectangle {
                    objectName: "popover-dot"
                    Layout.preferredWidth: 7
                    Layout.preferredHeight: 7
                    radius: 3.5
                    // Green only while all is well: a folder that stalls
                    // takes the waiting colour, as the headline says.
                    color: root.app && root.app.homeSlow ? Brand.waiting : root.running ? Brand.mark : Brand.quiet
                }
            }
            Rule {
                Layout.fillWidth: true
                Layout.topMargin: 13
                Layout.bottomMargin: 13
            }
            Words {
                objectName: "popover-headline"
                Layout.fillWidth: true
                text: root.app ? root.app.headline : ""
                size: 15
                font.weight: Font.DemiBold
                font.letterSpacing: -0.2
                wrapMode: Text.WordWrap
            }
            Words {
                objectName: "popover-detail"
                Layout.fillWidth: true
                Layout.topMargin: 4
                text: root.app ? root.app.detail : ""
                size: 11.5
                color: root.app && root.app.pending.length > 0 ? Brand.waiting : Brand.quiet
                wrapMode: Text.WordWrap
            }
            Words {
                objectName: "popover-vault"
                // The phone's own words, never markup.
                textFormat: Text.PlainText
                visible: root.status !== null && root.status.phones.length > 0
                Layout.fillWidth: true
                Layout.topMargin: 8
                text: visible ? root.vault(root.status.phones[0]) : ""
                size: 11
                color: Brand.quiet
                wrapMode: Text.WordWrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            Rule {
                visible: root.release !== null
                Layout.fillWidth: true
                Layout.topMargin: 13
                Layout.bottomMargin: 13
            }
            ColumnLayout {
                objectName: "popover-update"
                visible: root.release !== null
                Layout.fillWidth: true
                spacing: 0
                Words {
                    objectName: "popover-update-title"
                    text: root.release ? "Vellacort " + root.release.version + " is available" : ""
                    size: 12.5
                    font.weight: Font.DemiBold
                }
                Words {
                    objectName: "popover-update-notes"
                    visible: root.release !== null && root.release.notes !== ""
                    Layout.fillWidth: true
                    Layout.topMargin: 3
                    text: root.release ? root.release.notes : ""
                    size: 11
                    color: Brand.quiet
                    wrapMode: Text.WordWrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                }
                Words {
                    objectName: "popover-update-refused"
                    visible: root.updater !== null && !!root.updater.refused
                    Layout.fillWidth: true
                    Layout.topMargin: 6
                    text: visible ? root.updater.refused : ""
                    size: 11
                    color: Brand.waiting
                    wrapMode: Text.WordWrap
                }
                RowLayout {
                    Layout.topMargin: 9
                    spacing: 7
                    // A build that installs no updates offers none: the line
                    // above says why.
                    Green {
                        objectName: "popover-download"
                        visible: root.updater !== null && root.updater.installs
                        size: "small"
                        enabled: !(root.updater && root.updater.downloading)
                        text: enabled ? "Download" : "Downloading…"
                        onClicked: root.updater.download()
                    }
                    Ghost {
                        objectName: "popover-later"
                        size: "small"
                        text: "Later"
                        onClicked: root.updater.later()
                    }
                }
            }
            Rule {
                Layout.fillWidth: true
                Layout.topMargin: 13
                Layout.bottomMargin: 13
            }
            ColumnLayout {
                objectName: "popover-buttons"
                Layout.fillWidth: true
                spacing: 9
                Words {
                    objectName: "popover-session-only"
                    visible: root.running && !root.status.installed
                    text: "This session only, not installed"
                    size: 10.5
                    // On a home of the app's own this is by design, not a fault.
                    color: root.app && root.app.ownServiceHome ? Brand.quiet : Brand.waiting
                }
                RowLayout {
                    spacing: 7
                    Green {
                        objectName: "popover-open"
                        size: "small"
                        text: "Open Vellacort"
                        onClicked: root.openApp()
                    }
                    Ghost {
                        objectName: "popover-pair"
                        visible: root.app !== null && root.app.canPairAnother
                        size: "small"
                        text: "Pair a phone…"
                        onClicked: root.pairAnother()
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: -7
                    Layout.rightMargin: -7
                    Item {
                        Layout.fillWidth: true
                    }
                    Quiet {
                        objectName: "popover-quit"
                        text: "Quit"
                        ink: Brand.mark
                        onClicked: root.quit()
                    }
                }
            }
        }
    }
}
