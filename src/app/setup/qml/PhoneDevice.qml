import QtQuick
import Vellacort 1.0

// PhoneDevice is a drawn phone showing what the paired phone would show
// right now: the request waiting for approval (or the setup's test
// request), else the secrets the phone holds, else, with no phone paired,
// an empty screen. A picture only: it takes no input and keeps no state;
// its clock and countdown move on when the model changes. It is laid out
// at a base size of 262 wide and scaled to `deviceWidth`; its rounded boxes
// are drawn at the scaled size (PhoneBox).
Item {
    id: root
    property QtObject app
    property real deviceWidth: 262
    readonly property real kBaseWidth: 262
    readonly property real kBaseHeight: 534.48
    readonly property real drawnScale: deviceWidth / kBaseWidth

    // asking is the request the phone shows, or null.
    readonly property var asking: {
        if (!root.app) {
            return null;
        }
        if (root.app.pending.length > 0) {
            return root.app.pending[0];
        }
        const trial = root.app.trial;
        if (trial.kind === Cases.waiting) {
            return {id: trial.id, summary: "A test from your computer", credential: "", expiresAt: trial.expiresAt};
        }
        return null;
    }
    readonly property bool paired: root.app !== null && root.app.status.phones.length > 0

    implicitWidth: deviceWidth
    implicitHeight: deviceWidth * 2.04
    width: implicitWidth
    height: implicitHeight

    // The shadow is cast by the phone as scaled, so its blur and offset are
    // in the caller's points whatever the phone's width.
    Shadow {
        objectName: "phone-shadow"
        x: -reach
        y: -reach
        width: root.deviceWidth + 2 * reach
        height: root.deviceWidth * 2.04 + 2 * reach
        radius: 40.61 * root.deviceWidth / root.kBaseWidth
        blur: 26
        color: Qt.rgba(0, 0, 0, 0.45)
        offsetY: 14
    }

    Item {
        objectName: "phone-device"
        width: root.kBaseWidth
        height: root.kBaseHeight
        transformOrigin: Item.TopLeft
        scale: root.drawnScale

        PhoneBox {
            objectName: "phone-body"
            anchors.fill: parent
            drawnScale: root.drawnScale
            radius: 40.61
            color: Qt.rgba(0.045, 0.045, 0.045, 1)
            borderWidth: 1
            borderColor: Qt.rgba(1, 1, 1, 0.16)
        }
        PhoneBox {
            id: screen
            objectName: "phone-screen"
            drawnScale: root.drawnScale
            x: 4
            y: 4
            width: parent.width - 8
            height: parent.height - 8
            radius: 36.61
            color: Qt.rgba(0.07, 0.07, 0.07, 1)
            clip: true

            Column {
                width: parent.width

                Item {
                    objectName: "phone-status-bar"
                    width: parent.width
                    height: 13 + clock.implicitHeight
                    Words {
                        id: clock
                        objectName: "phone-clock"
                        x: 20
                        y: 13
                        text: Qt.formatTime(new Date(Times.now * 1000), "H:mm")
                        size: 11
                        font.weight: Font.DemiBold
                        color: Qt.rgba(1, 1, 1, 0.85)
                    }
                    Row {
                        anchors.right: parent.right
                        anchors.rightMargin: 20
                        anchors.verticalCenter: clock.verticalCenter
                        spacing: 4
                        Repeater {
                            model: ["cellularbars", "wifi", "battery.75"]
                            delegate: Symbol {
                                required property string modelData
                                name: modelData
                                size: 9
                                color: Qt.rgba(1, 1, 1, 0.85)
                            }
                        }
                    }
                }
                Loader {
                    objectName: "phone-content"
                    width: parent.width
                    height: screen.height - y
                    sourceComponent: root.asking !== null ? request : root.paired ? vault : empty
                }
            }
        }
        PhoneBox {
            objectName: "phone-island"
            drawnScale: root.drawnScale
            x: (parent.width - width) / 2
            y: 13.1
            width: 78.6
            height: 24.366
            radius: height / 2
            color: "black"
        }
    }

    Component {
        id: request
        Item {
            id: page
            objectName: "phone-request"
            readonly property var asked: root.asking
            readonly property string summary: asked ? asked.summary : ""
            readonly property string operation: {
                const at = summary.indexOf(" · ");
                return at < 0 ? summary : summary.substring(0, at);
            }
            readonly property var why: {
                const pieces = summary.split(" — ");
                return pieces.length < 2 ? null : pieces.slice(1).join(" — ");
            }

            Words {
                id: approve
                objectName: "phone-title"
                x: 18
                y: 22
                text: "Approve?"
                size: 21
                font.weight: Font.Bold
                color: "white"
            }
            PhoneBox {
                id: card
                objectName: "phone-card"
                drawnScale: root.drawnScale
                x: 18
                y: approve.y + approve.height + 16
                width: page.width - 36
                height: 3 + rows.height + 26
                radius: 11
                color: Qt.rgba(0.13, 0.13, 0.13, 1)
                clip: true

                // The strip is the top of a card-sized rounded shape, so it
                // follows the card's corners: the card's clip is square.
                Item {
                    objectName: "phone-card-strip"
                    width: parent.width
                    height: 3
                    clip: true
                    PhoneBox {
                        drawnScale: root.drawnScale
                        width: parent.width
                        height: card.height
                        radius: card.radius
                        color: Brand.waiting
                    }
                }
                Column {
                    id: rows
                    x: 13
                    y: 3 + 13
                    width: parent.width - 26
                    spacing: 11

                    PhoneField {
                        objectName: "phone-field-operation"
                        width: rows.width
                        label: page.operation
                        value: page.asked ? Times.countdown(page.asked.expiresAt, Times.now) : ""
                        mono: true
                    }
                    PhoneField {
                        objectName: "phone-field-why"
                        visible: page.why !== null
                        width: rows.width
                        label: "Why"
                        value: page.why !== null ? page.why : ""
                    }
                    PhoneField {
                        objectName: "phone-field-credential"
                        width: rows.width
                        label: "Credential"
                        value: page.asked ? page.asked.credential : ""
                    }
                }
            }
            PhoneBox {
                objectName: "phone-approve"
                drawnScale: root.drawnScale
                x: 18
                y: deny.y - 7 - height
                width: page.width - 36
                height: approveWords.implicitHeight + 22
                radius: 11
                color: Brand.face
                Row {
                    anchors.centerIn: parent
                    spacing: 7
                    Symbol {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "faceid"
                        size: 12
                        color: "black"
                    }
                    Words {
                        id: approveWords
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Approve with Face ID"
                        size: 12
                        font.weight: Font.DemiBold
                        color: "black"
                    }
                }
            }
            PhoneBox {
                id: deny
                objectName: "phone-deny"
                drawnScale: root.drawnScale
                x: 18
                y: page.height - 26 - height
                width: page.width - 36
                height: denyWords.implicitHeight + 22
                radius: 11
                color: Qt.rgba(0.16, 0.16, 0.16, 1)
                Words {
                    id: denyWords
                    anchors.centerIn: parent
                    text: "Deny"
                    size: 12
                    font.weight: Font.Medium
                    color: "white"
                }
            }
        }
    }

    Component {
        id: vault
        Column {
            objectName: "phone-vault"
            readonly property var names: root.app.status.secrets
            leftPadding: 18
            rightPadding: 18
            topPadding: 22

            Words {
                objectName: "phone-title"
                text: "Vault"
                size: 21
                font.weight: Font.Bold
                color: "white"
            }
            Item {
                width: 1
                height: 16
            }
            Words {
                objectName: "phone-vault-empty"
                visible: parent.names.length === 0
                text: "empty"
                size: 11.5
                color: Qt.rgba(1, 1, 1, 0.4)
            }
            PhoneBox {
                objectName: "phone-vault-card"
                drawnScale: root.drawnScale
                visible: parent.names.length > 0
                width: parent.width - 36
                height: list.height
                radius: 11
                color: Qt.rgba(0.13, 0.13, 0.13, 1)
                clip: true
                Column {
                    id: list
                    width: parent.width
                    Repeater {
                        model: root.app.status.secrets.slice(0, 5)
                        delegate: Column {
                            required property string modelData
                            required property int index
                            width: list.width
                            Rectangle {
                                objectName: "phone-vault-rule"
                                visible: index > 0
                                width: parent.width
                                height: 1
                                color: Qt.rgba(1, 1, 1, 0.07)
                            }
                            Item {
                                width: parent.width
                                height: name.implicitHeight + 20
                                Row {
                                    x: 12
                                    anchors.verticalCenter: parent.verticalCenter
                                    spacing: 9
                                    Symbol {
                                        anchors.verticalCenter: parent.verticalCenter
                                        name: "key.horizontal.fill"
                                        size: 9
                                        color: Brand.face
                                    }
                                    Words {
                                        id: name
                                        objectName: "phone-vault-name"
                                        text: modelData
                                        size: 11.5
                                        mono: true
                                        color: Qt.rgba(1, 1, 1, 0.9)
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    Component {
        id: empty
        Item {
            objectName: "phone-empty"
            Symbol {
                objectName: "phone-empty-symbol"
                x: (parent.width - width) / 2
                y: (parent.height - height) / 3
                name: "iphone.slash"
                size: 26
                color: Qt.rgba(1, 1, 1, 0.22)
            }
        }
    }
}
