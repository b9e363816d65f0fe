import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vellacort 1.0

// HomePane is the first page: on the left the deck (whether the service is
// up and anything waits for the phone, the test's result, the announced
// names or the drawn phone, and the quick actions floating at its foot), on
// the right the activity log. `pairAnother` asks the window manager to pair
// another phone.
Item {
    id: root
    property QtObject app
    property bool rendering: false
    signal pairAnother()

    readonly property bool noted: app.note !== undefined && app.note !== null
    readonly property bool running: app.status.running

    Row {
        anchors.fill: parent

        Item {
            id: deck
            objectName: "home-deck"
            width: 348
            height: parent.height
            clip: true

            // The drawn phone is the phone preview's view; until it is built
            // its place stays empty.
            Item {
                objectName: "home-phone"
                visible: root.app.phonePreview
                width: deck.width
                height: deck.width * 2.04
                // Below the headline, its sentence and its button, however
                // long the sentence is.
                y: Math.max(deck.height - height, 176, column.y + column.height + 12)

                Loader {
                    active: Files.exists(":/vellacort/qml/PhoneDevice.qml")
                    source: active ? "PhoneDevice.qml" : ""
                    onLoaded: {
                        item.app = Qt.binding(() => root.app);
                        item.deviceWidth = Qt.binding(() => deck.width);
                    }
                }
            }

            Column {
                id: column
                x: 26
                y: 20
                width: deck.width - 52

                Words {
                    objectName: "page-headline"
                    width: column.width
                    text: root.app.headline
                    size: 24
                    font.weight: Font.DemiBold
                    font.letterSpacing: -0.4
                    wrapMode: Text.WordWrap
                }
                Gap { size: 7 }
                Words {
                    objectName: "home-detail"
                    width: column.width
                    text: root.noted ? root.app.note : root.app.detail
                    size: 12.5
                    wrapMode: Text.WordWrap
                    color: root.app.pending.length === 0 && !root.noted ? Brand.quiet : Brand.waiting
                }
                Gap { size: 18 }
                Green {
                    objectName: "home-start"
                    visible: !root.running
                    // A home that is gone is made anew only when asked,
                    // the line above saying what that means.
                    text: root.app.startOffer
                    onClicked: root.app.takeStartOffer()
                }
                Spinner {
                    objectName: "home-trial-waiting"
                    visible: root.running && root.app.trial.kind === Cases.waiting
                    running: visible
                    width: 20
                    height: 20
                }
                Column {
                    id: resolved
                    objectName: "home-trial-result"
                    readonly property bool passed: root.app.trial.kind === Cases.passed
                    visible: root.running && (passed || root.app.trial.kind === Cases.failed)
                    width: column.width
                    spacing: 12

                    Row {
                        spacing: 7
                        Symbol {
                            objectName: "home-trial-symbol"
                            name: resolved.passed ? "checkmark.seal.fill" : "exclamationmark.triangle"
                            size: 13
                            color: resolved.passed ? Brand.mark : Brand.waiting
                            y: said.baselineOffset - 11
                        }
                        Words {
                            id: said
                            objectName: "home-trial-text"
                            width: column.width - 20
                            size: 12
                            wrapMode: Text.WordWrap
                            text: resolved.passed
                                ? "Your phone said yes. The round trip took " + root.app.trial.seconds + " second"
                                  + (root.app.trial.seconds === 1 ? "" : "s") + "."
                                : root.app.trial.text
                        }
                    }
                    Ghost {
                        objectName: "home-trial-again"
                        text: "Again"
                        onClicked: root.app.clearTrial()
                    }
                }
                // One element for a screen reader: the label, then what
                // the card lists.
                Column {
                    objectName: "home-vault"
                    visible: !root.app.phonePreview
                    width: column.width
                    Accessible.role: Accessible.StaticText
                    Accessible.name: ["Vault"].concat(root.app.status.secrets.length === 0 ? [none.text]
                                                      : Array.from(root.app.status.secrets)).join(", ")

                    Gap { size: 26 }
                    Words {
                        Accessible.ignored: true
                        text: "Vault"
                        size: 11
                        font.weight: Font.Medium
                        color: Brand.quiet
                    }
                    Gap { size: 12 }
                    Words {
                        id: none
                        objectName: "home-vault-none"
                        Accessible.ignored: true
                        visible: root.app.status.secrets.length === 0
                        text: root.running ? "None yet." : "Shown when the service answers."
                        size: 12.5
                        color: Brand.quiet
                    }
                    Names {
                        objectName: "home-vault-names"
                        heard: false
                        visible: root.app.status.secrets.length > 0
                        width: column.width
                        items: root.app.status.secrets
                        sessions: SessionMap.of(root.app.sessions)
                    }
                    Gap { size: 92 }
                }
            }

            QuickActions {
                app: root.app
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 18
                onPairAnother: root.pairAnother()
            }
        }
        Rule {
            upright: true
        }
        LogPane {
            app: root.app
            rendering: root.rendering
            width: root.width - 349
            height: root.height
        }
    }
}
