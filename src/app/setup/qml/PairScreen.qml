import QtQuick
import QtQuick.Controls
import Vellacort 1.0

// PairScreen takes the person through pairing a phone, following the
// model's pairing state: the offer to put a pairing QR on the screen (or
// to start the service first), the QR with what to do on the phone, the
// code to tap once the phone offers its key, and "Paired".
Item {
    id: root
    property QtObject app

    // The pairing state's kinds, in their declared order.
    readonly property int kind: root.app ? root.app.pairing.kind : 0
    readonly property bool running: root.app ? root.app.status.running : false
    readonly property bool starting: root.app ? root.app.starting : false

    Middle {
        objectName: "pair-opening"
        visible: root.kind === 0
        anchors.fill: parent

        Symbol {
            name: "lock.iphone"
            size: 38
            color: Brand.mark
        }
        Heading {
            objectName: "pair-title"
            text: "Pair your phone"
        }
        Note {
            objectName: "pair-said"
            text: "Install Vellacort on your iPhone, then come back here."
        }
        // Why the last pairing window closed with no phone (it expired, or
        // failed here), or why the service opened none, in its own words;
        // a refusal a new window would meet again offers no retry.
        Words {
            objectName: "pair-ended"
            visible: root.kind === 0 && root.app !== null && root.app.pairing.ended !== ""
            width: Math.min(implicitWidth, 400)
            text: !visible ? "" : root.app.pairing.ended
                  + (root.app.pairing.refused ? "" : " Put a new QR on the screen to try again.")
            size: 11.5
            color: Brand.waiting
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
        }
        Spinner {
            objectName: "pair-starting"
            visible: root.starting
            running: visible
            width: 20
            height: 20
        }
        Words {
            objectName: "pair-starting-said"
            visible: root.starting
            text: "Starting the service"
            size: 11
            color: Brand.quiet
        }
        Green {
            objectName: "open-pairing"
            visible: !root.starting
            enabled: root.running
            size: "large"
            text: "Put a QR on the screen"
            onClicked: root.app.openPairing()
        }
        Words {
            objectName: "pair-down"
            visible: !root.running && !root.starting
            width: Math.min(implicitWidth, 400)
            text: root.app && root.app.lastError ? root.app.lastError
                : "The service is not answering, so there is nothing to pair to."
            size: 11.5
            color: Brand.waiting
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
        }
        Ghost {
            objectName: "retry-service"
            visible: !root.running && !root.starting
            size: "small"
            // The words of the home page's button, which the sentence above
            // may name. It is heard by the words it shows, which a person
            // using voice control says; what it acts on is described.
            text: root.app ? root.app.startOffer : "Start it"
            Accessible.description: root.app && root.app.homeGone ? "Makes a new folder for the service"
                : root.app && root.app.serviceStuck ? "Restarts the service" : "Starts the service"
            onClicked: root.app.retryService()
        }
    }

    Row {
        objectName: "pair-scan"
        visible: root.kind === 1
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        spacing: 38

        Rectangle {
            objectName: "pair-code-picture"
            visible: picture.drawn
            anchors.verticalCenter: parent.verticalCenter
            width: 208 + 2 * 11
            height: width
            radius: 12
            color: "white"

            QRPicture {
                id: picture
                objectName: "pair-qr"
                // A screen reader hears the picture by what it is for.
                Accessible.role: Accessible.Graphic
                Accessible.name: "Pairing code: scan it with Vellacort on the phone"
                x: 11
                y: 11
                width: 208
                height: 208
                side: 208
                text: root.kind === 1 ? root.app.pairing.url : ""
            }
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - (picture.drawn ? 230 + parent.spacing : 0)
            spacing: 14

            Heading {
                objectName: "pair-scan-title"
                text: "Scan this"
            }
            Numbered {
                width: parent.width
                number: 1
                text: "Open Vellacort on the iPhone."
            }
            Numbered {
                width: parent.width
                number: 2
                text: "Tap Pair a computer, point the camera here."
            }
            Numbered {
                width: parent.width
                number: 3
                text: "Three numbers come up. This screen says which."
            }
            Item {
                width: cancel.width
                height: cancel.height + 4
                Ghost {
                    id: cancel
                    objectName: "cancel-pairing"
                    y: 4
                    size: "small"
                    text: "Cancel"
                    onClicked: root.app.cancelPairing()
                }
            }
        }
    }

    Middle {
        objectName: "pair-tap"
        visible: root.kind === 2
        anchors.fill: parent

        Heading {
            objectName: "pair-offering"
            // The phone's own name, however long, on one line: cut short
            // as it is elsewhere.
            width: Math.min(implicitWidth, parent.width - 40)
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            maximumLineCount: 1
            text: (root.kind === 2 ? root.app.pairing.phone : "") + " is offering its key"
        }
        Note {
            text: "Tap this number on the phone"
        }
        Words {
            id: code
            objectName: "pair-code"
            readonly property string tap: root.kind === 2 ? "Tap " + root.app.pairing.code + " on the phone" : ""
            // Heard as what to do with it, as is the Cancel the keyboard
            // lands on when the number comes up.
            Accessible.name: tap
            text: root.kind === 2 ? root.app.pairing.code : ""
            size: 76
            font.weight: Font.DemiBold
            color: Brand.mark
        }
        Note {
            objectName: "pair-warning"
            size: 11.5
            text: "The wrong one starts over. That is what the three are for."
        }
        // A phone that stops after its offer leaves the window open until
        // it expires: the person may end it here.
        Ghost {
            objectName: "cancel-offer"
            size: "small"
            text: "Cancel"
            Accessible.description: code.tap
            onClicked: root.app.cancelPairing()
        }
    }

    Middle {
        objectName: "pair-settled"
        visible: root.kind === 3
        anchors.fill: parent

        Symbol {
            name: "checkmark.seal.fill"
            size: 38
            color: Brand.mark
        }
        Heading {
            objectName: "pair-paired"
            text: "Paired"
        }
    }
}
