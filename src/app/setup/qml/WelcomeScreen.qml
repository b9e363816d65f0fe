import QtQuick
import QtQuick.Layouts
import Vellacort 1.0

// WelcomeScreen is the setup window's first step, filling the window: on
// the left the green panel with the mark, the title, the pitch and "Get
// started"; on the right the film the app draws itself (its still frame
// when `still`).
Row {
    id: root
    property QtObject app
    property bool still: false

    Rectangle {
        objectName: "welcome-panel"
        width: root.width / 2
        height: root.height
        color: Brand.plate

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            Item { Layout.fillHeight: true }
            BrandMark {
                objectName: "welcome-mark"
                Layout.alignment: Qt.AlignHCenter
                side: 92
                tint: "white"
            }
            Words {
                objectName: "welcome-title"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 26
                Layout.maximumWidth: parent.width - 2 * 38
                text: "Welcome to Vellacort"
                size: 26
                font.weight: Font.DemiBold
                font.letterSpacing: -0.5
                color: "white"
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
            }
            Words {
                objectName: "welcome-pitch"
                Layout.topMargin: 12
                Layout.leftMargin: 38
                Layout.rightMargin: 38
                Layout.fillWidth: true
                text: "Your phone becomes the vault. This computer asks, your face answers, nothing stays here."
                size: 12.5
                color: Qt.rgba(1, 1, 1, 0.72)
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
            }
            Item { Layout.fillHeight: true }
            Green {
                objectName: "get-started"
                Layout.alignment: Qt.AlignHCenter
                size: "large"
                fill: "white"
                ink: Brand.plate
                text: "Get started"
                onClicked: root.app.advanceSetup()
            }
            Words {
                objectName: "welcome-note"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 10
                text: "Five minutes. Two of them optional."
                size: 10.5
                color: Qt.rgba(1, 1, 1, 0.5)
            }
            Item { Layout.preferredHeight: 34 }
        }
    }
    Rectangle {
        objectName: "welcome-stage"
        width: root.width / 2
        height: root.height
        color: "black"
        clip: true

        // The film is drawn for the window's full height: in a window a
        // small screen keeps lower, it is drawn at that height and made
        // smaller, so its phone never runs into the ask above it.
        WelcomeFilm {
            objectName: "welcome-film"
            readonly property real shrink: Math.min(1, parent.height / 560)
            width: parent.width / shrink
            height: parent.height / shrink
            scale: shrink
            transformOrigin: Item.TopLeft
            still: root.still
        }
    }
}
