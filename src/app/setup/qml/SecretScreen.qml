import QtQuick
import QtQuick.Controls
import Vellacort 1.0

// SecretScreen tells the person how to put a first secret, even a fake
// one, into the vault on the phone, and lists beside it the names the
// phone has announced to this computer so far.
Row {
    id: root
    property QtObject app
    readonly property var secrets: root.app ? root.app.status.secrets : []
    spacing: 38

    Column {
        width: root.width - 210 - root.spacing
        spacing: 14

        Heading {
            objectName: "secret-title"
            width: parent.width
            wrapMode: Text.WordWrap
            text: "Put something in the vault"
        }
        Words {
            objectName: "secret-said"
            width: parent.width
            wrapMode: Text.WordWrap
            text: "Anything for now. A fake key you can throw away."
            size: 12.5
            color: Brand.quiet
        }
        Numbered {
            width: parent.width
            number: 1
            text: "On the phone: the menu, then Secrets."
        }
        Numbered {
            width: parent.width
            number: 2
            text: "Tap +. Name it demo, any value."
        }
        Numbered {
            width: parent.width
            number: 3
            text: "Save. Your face unwraps the vault to write."
        }
    }
    Column {
        objectName: "secret-announced"
        width: 210
        spacing: 10

        Words {
            objectName: "secret-announced-title"
            text: "Announced here"
            size: 11
            font.weight: Font.Medium
            color: Brand.quiet
        }
        Rule {}
        Names {
            objectName: "secret-names"
            visible: root.secrets.length > 0
            width: parent.width
            items: root.secrets
            sessions: SessionMap.of(root.app.sessions)
        }
        Item {
            visible: root.secrets.length === 0
            width: parent.width
            height: waiting.height + 4
            Row {
                id: waiting
                objectName: "secret-waiting"
                y: 4
                spacing: 9
                Spinner {
                    anchors.verticalCenter: parent.verticalCenter
                    running: waiting.visible
                    width: 14
                    height: 14
                }
                Words {
                    objectName: "secret-waiting-said"
                    anchors.verticalCenter: parent.verticalCenter
                    text: "waiting"
                    size: 11.5
                    color: Brand.quiet
                }
            }
        }
    }
}
