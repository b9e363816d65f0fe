import QtQuick
import Vellacort 1.0

// WelcomeFilm is the welcome screen's short film, drawn by the app itself
// and looping silently: an agent on this computer asks, the ask travels to the
// phone, the phone shows it and the face answers, and the answer travels
// back. `still` holds it on one telling frame, the phone mid-approval, for
// screenshots; then nothing moves.
Rectangle {
    id: root
    property bool still: false
    // A picture that moves: the words it draws are not read out.
    readonly property bool pictured: true
    // progress runs from 0 to 1 through one loop of the film.
    property real progress: still ? kStill : 0
    readonly property real kStill: 0.58

    color: "black"
    clip: true

    // It runs only while its window is shown: a closed window keeps its
    // items, and a film left running would wake the app every frame
    // while it sits in the tray.
    NumberAnimation on progress {
        running: !root.still && root.visible && root.Window.visibility !== Window.Hidden
        from: 0
        to: 1
        duration: 7000
        loops: Animation.Infinite
    }

    // between gives how far `p` is through the stretch from `a` to `b`,
    // held at 0 before and 1 after.
    function between(a, b) {
        return Math.max(0, Math.min(1, (root.progress - a) / (b - a)));
    }

    // The agent's ask, on this computer's side.
    Rectangle {
        id: ask
        objectName: "film-ask"
        x: 26
        y: 54 - 10 * (1 - root.between(0.02, 0.12))
        width: root.width - 52
        height: 48
        radius: 10
        color: "#15181a"
        border.color: Qt.rgba(1, 1, 1, 0.12)
        opacity: root.between(0.02, 0.12)

        Words {
            x: 14
            y: 9
            text: "agent · http.request"
            size: 10
            mono: true
            color: Qt.rgba(1, 1, 1, 0.55)
        }
        Words {
            x: 14
            y: 25
            text: "read this month's invoice rows"
            size: 11.5
            color: "white"
        }
    }

    // The ask and the answer travelling between the two.
    Rectangle {
        objectName: "film-spark"
        readonly property real going: root.between(0.14, 0.3)
        readonly property real coming: root.between(0.74, 0.88)
        visible: (going > 0 && going < 1) || (coming > 0 && coming < 1)
        width: 8
        height: 8
        radius: 4
        color: coming > 0 ? Brand.face : Brand.waiting
        x: root.width / 2 - 4
        y: coming > 0 ? phone.y - 8 - (phone.y - ask.y - ask.height) * coming
            : ask.y + ask.height + (phone.y - ask.y - ask.height) * going
    }

    // The phone.
    Rectangle {
        id: phone
        objectName: "film-phone"
        x: (root.width - width) / 2
        y: root.height - height - 40
        width: 172
        height: 350
        radius: 28
        color: "#0b0b0b"
        border.color: Qt.rgba(1, 1, 1, 0.16)

        Rectangle {
            x: (parent.width - width) / 2
            y: 10
            width: 54
            height: 16
            radius: 8
            color: "black"
        }

        Item {
            x: 14
            y: 44
            width: parent.width - 28
            height: parent.height - 60
            opacity: root.between(0.28, 0.36) * (1 - root.between(0.9, 0.97))

            Words {
                objectName: "film-approve"
                text: root.progress < 0.72 ? "Approve?" : "Approved"
                size: 16
                font.weight: Font.Bold
                color: "white"
            }
            Rectangle {
                y: 30
                width: parent.width
                height: 78
                radius: 9
                color: "#212121"
                clip: true
                Rectangle {
                    width: parent.width
                    height: 3
                    color: Brand.waiting
                }
                Column {
                    x: 10
                    y: 12
                    spacing: 3
                    Words { text: "http.request"; size: 8.5; color: Qt.rgba(1, 1, 1, 0.45) }
                    Words { text: "sheets"; size: 10; mono: true; color: "white" }
                    Words { text: "2m left"; size: 8.5; mono: true; color: Qt.rgba(1, 1, 1, 0.45) }
                }
            }
            // The face check: a ring that fills, then a tick.
            Item {
                y: 128
                width: parent.width
                height: 72
                Rectangle {
                    objectName: "film-ring"
                    anchors.centerIn: parent
                    width: 58
                    height: 58
                    radius: 29
                    color: "transparent"
                    border.width: 3
                    border.color: Qt.rgba(Brand.face.r, Brand.face.g, Brand.face.b,
                                          0.25 + 0.75 * root.between(0.42, 0.68))
                    scale: 0.9 + 0.1 * root.between(0.42, 0.68)
                }
                Symbol {
                    anchors.centerIn: parent
                    name: root.progress < 0.7 ? "faceid" : "checkmark.seal.fill"
                    size: 30
                    color: Brand.face
                    opacity: 0.4 + 0.6 * root.between(0.42, 0.68)
                }
            }
            Rectangle {
                y: parent.height - 62
                width: parent.width
                height: 26
                radius: 8
                color: Brand.face
                opacity: root.progress < 0.72 ? 1 : 0.5
                Words {
                    anchors.centerIn: parent
                    text: "Approve with Face ID"
                    size: 9.5
                    font.weight: Font.DemiBold
                    color: "black"
                }
            }
            Rectangle {
                y: parent.height - 30
                width: parent.width
                height: 26
                radius: 8
                color: "#292929"
                Words {
                    anchors.centerIn: parent
                    text: "Deny"
                    size: 9.5
                    color: "white"
                }
            }
        }
    }
}
