import QtQuick
import QtQuick.Layouts
import Vellacort 1.0

// Devices is the settings section of the phones paired with this computer: each
// one's name, fingerprint, whether its channel is sealed and whether it can
// reach the computer through the cloud, what wrong recovery codes did to it,
// with "Forget"; and "Pair a device" while
// the service allows another phone. `pairAnother` asks the window manager
// to pair another phone.
Column {
    id: root
    property QtObject app
    signal pairAnother()

    readonly property var phones: app.status.phones

    RowLayout {
        width: root.width
        spacing: 12
        Words {
            objectName: "devices-title"
            text: "Connected Devices"
            size: 17
            font.weight: Font.DemiBold
        }
        Item {
            Layout.fillWidth: true
            Layout.minimumWidth: 8 - 12
        }
        Green {
            objectName: "devices-pair"
            visible: root.app.canPairAnother
            text: "Pair a device"
            onClicked: root.pairAnother()
        }
    }
    Gap {
        size: 6
        visible: !root.app.canPairAnother
    }
    Words {
        objectName: "devices-limit"
        visible: !root.app.canPairAnother
        width: root.width
        text: root.app.phoneLimitSentence
        size: 12.5
        color: Brand.quiet
        wrapMode: Text.WordWrap
    }
    Gap { size: 22 }
    Words {
        objectName: "devices-none"
        // An answer not read says nothing of the phones: the line above
        // says so instead.
        visible: root.phones.length === 0 && !root.app.status.unread
        // The list comes from the service: while it does not answer the
        // phones are not known, which is not the same as none.
        text: root.app.status.running ? "None paired. Nothing can be approved until one is."
                                      : "Shown when the service answers."
        size: 12.5
        color: Brand.quiet
    }
    Column {
        objectName: "devices-list"
        visible: root.phones.length > 0
        width: root.width
        Repeater {
            model: root.phones
            delegate: Column {
                id: entry
                required property var modelData
                required property int index
                width: root.width
                Rule {
                    objectName: "devices-rule"
                    visible: entry.index > 0
                }
                RowLayout {
                    objectName: "device-" + entry.modelData.id
                    width: entry.width
                    height: implicitHeight + 24
                    spacing: 12

                    Item {
                        Layout.preferredWidth: 22
                        Layout.preferredHeight: 17
                        Symbol {
                            anchors.centerIn: parent
                            name: "iphone"
                            size: 17
                            color: Brand.mark
                        }
                    }
                    // The phone's words take the room "Forget" leaves: a
                    // long name is cut short on its one line, and the
                    // fingerprint's chips go under it where they do not fit
                    // beside it.
                    Column {
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        spacing: 3
                        Words {
                            objectName: "device-name"
                            width: parent.width
                            // The phone's own words, never markup.
                            textFormat: Text.PlainText
                            text: entry.modelData.name
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            size: 13
                            font.weight: Font.Medium
                        }
                        Flow {
                            width: parent.width
                            spacing: 8
                            Words {
                                objectName: "device-fingerprint"
                                height: seal.height
                                verticalAlignment: Text.AlignVCenter
                                text: entry.modelData.fingerprint
                                size: 11
                                mono: true
                                color: Brand.quiet
                            }
                            Chip {
                                id: seal
                                objectName: "device-seal"
                                name: entry.modelData.sealed ? "sealed" : "cleartext"
                                tint: entry.modelData.sealed ? Brand.quiet : Brand.waiting
                            }
                            Chip {
                                objectName: "device-road"
                                name: entry.modelData.cloud ? "cloud" : "LAN only"
                                tint: entry.modelData.cloud ? Brand.quiet : Brand.waiting
                            }
                        }
                    }
                    Quiet {
                        objectName: "device-forget"
                        text: "Forget"
                        // One Forget a phone: each is heard with the phone it forgets.
                        Accessible.name: "Forget " + entry.modelData.name
                        onClicked: root.app.forget(entry.modelData.id)
                    }
                }
                Words {
                    objectName: "device-recovery"
                    visible: entry.modelData.recovery.length > 0
                    x: 34
                    width: entry.width - 34
                    bottomPadding: 12
                    text: entry.modelData.recovery
                    size: 11.5
                    color: Brand.waiting
                    wrapMode: Text.WordWrap
                }
            }
        }
    }
}
