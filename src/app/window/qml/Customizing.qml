import QtQuick
import QtQuick.Layouts
import Vellacort 1.0

// Customizing is the settings section of the app's two display choices: how
// the home page's log writes each line (with a live sample of one fixed
// line) and what the home page draws down its left side. Both switches
// write the model's flags, which the model saves.
Column {
    id: root
    property QtObject app
    readonly property var line: LogRows.sample(app.plainLog)

    Words {
        text: "Customization"
        size: 17
        font.weight: Font.DemiBold
    }
    Gap { size: 6 }
    Words {
        width: root.width
        text: "How much the home page says, and how it draws it."
        size: 12.5
        color: Brand.quiet
        wrapMode: Text.WordWrap
    }
    Gap { size: 24 }
    Rule {}
    Gap { size: 24 }
    Words {
        text: "Log"
        size: 13
        font.weight: Font.Medium
    }
    Gap { size: 5 }
    Words {
        width: root.width
        text: "What the home page writes down, and how much of it."
        size: 12.5
        color: Brand.quiet
        wrapMode: Text.WordWrap
    }
    Gap { size: 16 }
    TwoWay {
        objectName: "log-switch"
        pick: root.app.plainLog
        leftText: "Plain English"
        rightText: "Concise"
        ids: ["log-plain", "log-concise"]
        onPicked: (value) => root.app.plainLog = value
    }
    Gap { size: 16 }
    Rectangle {
        id: sample
        objectName: "sample-row"
        width: root.width
        height: 46
        radius: 9
        color: Brand.card
        clip: true

        RowLayout {
            x: 14
            width: sample.width - 28
            height: sample.height
            spacing: 11
            ClientMark {
                objectName: "sample-mark"
                client: root.line.client
                house: root.line.house
                side: 13
                tint: Brand.ink
            }
            Item {
                id: holder
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                // The sentence the switch has just left, in its own style:
                // while the new one slides in it fades out moving up.
                Words {
                    id: leaving
                    objectName: "sample-leaving"
                    readonly property bool plain: !root.app.plainLog
                    width: holder.width
                    anchors.verticalCenter: parent.verticalCenter
                    text: LogRows.sample(plain).said
                    textFormat: Text.PlainText
                    size: plain ? 12.5 : 11
                    mono: !plain
                    color: plain ? Brand.ink : Brand.quiet
                    elide: Text.ElideRight
                    opacity: 0
                }
                Words {
                    id: said
                    objectName: "sample-said"
                    width: holder.width
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.line.said
                    textFormat: Text.PlainText
                    size: root.app.plainLog ? 12.5 : 11
                    mono: !root.app.plainLog
                    color: root.app.plainLog ? Brand.ink : Brand.quiet
                    elide: Text.ElideRight
                }
                // Flipping the switch slides the new sentence in from 8 below
                // while it fades in, and the old one out 8 upwards while it
                // fades out, over 0.22 s; off while animations are.
                Connections {
                    target: root.app
                    function onPlainLogChanged() {
                        if (Pointer.settle > 0) {
                            slide.restart();
                        }
                    }
                }
                ParallelAnimation {
                    id: slide
                    NumberAnimation { target: said; property: "anchors.verticalCenterOffset"; from: 8; to: 0; duration: 220; easing.type: Easing.InOutQuad }
                    NumberAnimation { target: said; property: "opacity"; from: 0; to: 1; duration: 220; easing.type: Easing.InOutQuad }
                    NumberAnimation { target: leaving; property: "anchors.verticalCenterOffset"; from: 0; to: -8; duration: 220; easing.type: Easing.InOutQuad }
                    NumberAnimation { target: leaving; property: "opacity"; from: 1; to: 0; duration: 220; easing.type: Easing.InOutQuad }
                }
            }
            Words {
                objectName: "sample-clock"
                text: root.line.clock
                size: 10.5
                mono: true
                color: Brand.quiet
            }
        }
    }
    Gap { size: 24 }
    Rule {}
    Gap { size: 24 }
    Words {
        text: "Secrets preview"
        size: 13
        font.weight: Font.Medium
    }
    Gap { size: 5 }
    Words {
        width: root.width
        text: "What the home page draws down its left side: the paired phone itself, or the announced names on their own."
        size: 12.5
        color: Brand.quiet
        wrapMode: Text.WordWrap
    }
    Gap { size: 16 }
    TwoWay {
        objectName: "preview-switch"
        pick: root.app.phonePreview
        leftText: "iPhone display"
        rightText: "Simple list"
        ids: ["preview-phone", "preview-list"]
        onPicked: (value) => root.app.phonePreview = value
    }
}
