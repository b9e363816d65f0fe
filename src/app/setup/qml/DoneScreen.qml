import QtQuick
import Vellacort 1.0

// DoneScreen closes the setup flow, naming the steps the person skipped.
Item {
    id: root
    property QtObject flow

    Column {
        anchors.centerIn: parent
        width: parent.width
        spacing: 15

        Symbol {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "checkmark.seal.fill"
            size: 38
            color: Brand.mark
        }
        Heading {
            objectName: "done-title"
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.flow && root.flow.skipped.length > 0 ? "Computer and phone are paired" : "You are set"
        }
        Note {
            objectName: "done-closing"
            anchors.horizontalCenter: parent.horizontalCenter
            widest: 440
            text: root.flow ? root.flow.closing : ""
        }
    }
}
