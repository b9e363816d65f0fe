import QtQuick
import Vellacort 1.0

// SecretsPane is the second page: the names of the secrets the phone
// announced, each website sign-in's age, and how to add one. Secrets are made
// on the phone only: nothing here creates, edits or shows a value.
Item {
    id: root
    property QtObject app
    // kDocs is the product's documentation page the learn-more link opens.
    readonly property string kDocs: "https://vellacort.app/docs/architecture"

    implicitHeight: page.implicitHeight + 68

    Column {
        id: page
        x: 38
        y: 34
        width: Math.min(root.width - 76, 620)

        Title {
            objectName: "secrets-title"
            width: page.width
            name: "Secrets"
            said: "For security reasons, the only way to configure a secret is through the mobile app on your phone. A service you sign into there (Google, GitHub) is listed here under the provider's name."
        }
        Gap { size: 10 }
        Words {
            id: learn
            objectName: "secrets-learn"
            // As wide as its words, so the focus ring goes round them.
            width: Math.min(implicitWidth, page.width)
            // Styled text, not Markdown: only styled text draws its link in
            // linkColor.
            textFormat: Text.StyledText
            text: "To learn more about the architectural design of Vellacort, click <a href=\"" + root.kDocs + "\">here</a>"
            size: 12.5
            color: Brand.quiet
            linkColor: Brand.mark
            wrapMode: Text.WordWrap
            onLinkActivated: (link) => Qt.openUrlExternally(link)
            // The link takes the keyboard in the page's Tab order, and
            // Return, Enter or Space follows it, as a click on "here" does.
            activeFocusOnTab: true
            Accessible.role: Accessible.Link
            Accessible.name: "Learn more about the architectural design of Vellacort"
            Accessible.onPressAction: learn.linkActivated(root.kDocs)
            Keys.onReturnPressed: learn.linkActivated(root.kDocs)
            Keys.onEnterPressed: learn.linkActivated(root.kDocs)
            Keys.onSpacePressed: learn.linkActivated(root.kDocs)
            Rectangle {
                objectName: "focus-ring"
                visible: learn.activeFocus
                anchors.fill: parent
                anchors.margins: -4
                radius: 6
                color: "transparent"
                border.width: 2
                border.color: Brand.mark
            }
        }
        Gap { size: root.app.status.secrets.length === 0 ? 26 : 24 }
        Words {
            objectName: "secrets-none"
            visible: root.app.status.secrets.length === 0
            // The names come from the service: while it does not answer
            // they are not known, which is not the same as none.
            text: root.app.status.running ? "None yet." : "Shown when the service answers."
            size: 12.5
            color: Brand.quiet
        }
        Names {
            objectName: "secrets-names"
            visible: root.app.status.secrets.length > 0
            width: page.width
            items: root.app.status.secrets
            sessions: SessionMap.of(root.app.sessions)
        }
        Gap { size: 26 }
        Rule {}
        Gap { size: 26 }
        Words {
            objectName: "secrets-add"
            text: "Add a new secret"
            size: 13
            font.weight: Font.Medium
        }
        Gap { size: 12 }
        Column {
            objectName: "secrets-steps"
            width: page.width
            spacing: 9
            Numbered {
                width: page.width
                number: 1
                text: "Press Add a secret on the home page, or open the menu on your phone and take Secrets."
            }
            Numbered {
                width: page.width
                number: 2
                text: "Tap +, then Sign in to a site to keep a session, or Paste a secret to give it a name, type, and value."
            }
            Numbered {
                width: page.width
                number: 3
                text: "Save."
            }
        }
    }
}
