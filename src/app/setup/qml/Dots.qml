import QtQuick

// Dots marks where the first run stands in the setup banner: one circle per
// step, the current one larger, those reached bright and those ahead faint.
Row {
    id: root
    property int step: 0
    spacing: 7

    Repeater {
        model: 5
        delegate: Rectangle {
            required property int index
            objectName: "dot-" + index
            anchors.verticalCenter: parent.verticalCenter
            width: index === root.step ? 7 : 5
            height: width
            radius: width / 2
            color: Qt.rgba(1, 1, 1, index <= root.step ? 0.95 : 0.28)
        }
    }
}
