import QtQuick

// TrafficLights is the drawn copy of the window's three buttons, for the
// off-screen render only; they do nothing when clicked.
Item {
    id: root
    readonly property var colours: [Qt.rgba(1.0, 0.37, 0.35, 1), Qt.rgba(1.0, 0.74, 0.24, 1), Qt.rgba(0.16, 0.79, 0.29, 1)]

    Row {
        x: 20
        y: 20
        spacing: 8
        Repeater {
            model: root.colours
            delegate: Rectangle {
                required property color modelData
                objectName: "traffic-light"
                width: 12
                height: 12
                radius: 6
                color: modelData
            }
        }
    }
}
