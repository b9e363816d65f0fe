// The setup window's content until its own screens are built.
import QtQuick

Rectangle {
    color: "#f6f4ef"
    Text {
        anchors.centerIn: parent
        text: "Set up Vellacort"
        font.pixelSize: 22
        color: "#1f2a24"
    }
}
