import QtQuick
import Vellacort 1.0

// QuickActions is the bar floating at the foot of the home page: test the
// round trip through the phone, pair another phone, ask the phone for a
// secret. An action that cannot work now is dimmed and takes no click.
Rectangle {
    id: root
    property QtObject app
    signal pairAnother()

    readonly property bool paired: app.status.phones.length > 0
    // askable: a phone to ask and a secret it could be asked about.
    readonly property bool askable: paired && app.status.secrets.length > 0

    implicitWidth: items.implicitWidth + 10
    implicitHeight: items.implicitHeight + 10
    objectName: "quick-actions"
    radius: 15
    color: Brand.floating

    // The bar's shadow, under its own fill (a negative z draws below the
    // parent) and reaching out beyond it on every side.
    Shadow {
        z: -1
        anchors.fill: parent
        anchors.margins: -reach
        radius: 15
        blur: 14
        color: Qt.rgba(0, 0, 0, 0.28)
        offsetY: 6
    }

    component Action: Bare {
        id: action
        property string title
        property string symbol
        corner: 10
        Accessible.name: title

        Column {
            width: 98
            topPadding: 9
            bottomPadding: 9
            spacing: 5
            Symbol {
                objectName: "symbol"
                anchors.horizontalCenter: parent.horizontalCenter
                name: action.symbol
                size: 14
                color: action.enabled ? Brand.mark : Brand.quiet
                opacity: action.enabled ? 1 : 0.5
            }
            Words {
                objectName: "title"
                Accessible.ignored: true
                anchors.horizontalCenter: parent.horizontalCenter
                text: action.title
                size: 10.5
                font.weight: Font.Medium
                color: action.enabled ? Brand.mark : Brand.quiet
                opacity: action.enabled ? 1 : 0.5
            }
        }
    }

    Row {
        id: items
        x: 5
        y: 5
        spacing: 2
        Action {
            objectName: "quick-trial"
            title: "Test pairing"
            symbol: "faceid"
            enabled: root.askable
            onClicked: root.app.runTrial()
        }
        Action {
            objectName: "quick-phone"
            title: "Add a phone"
            symbol: "iphone"
            enabled: root.app.canPairAnother
            onClicked: root.pairAnother()
        }
        Action {
            objectName: "quick-secret"
            title: "Add a secret"
            symbol: "key.horizontal"
            enabled: root.paired
            onClicked: root.app.nudgePhoneForSecret()
        }
    }
    Hairline {
        radius: 15
    }
}
