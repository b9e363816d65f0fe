// The main window's content until its own views are built: the window's
// name on the page, so a person and the hold mode see a drawn window.
import QtQuick

Rectangle {
    color: "#f6f4ef"
    Text {
        anchors.centerIn: parent
        text: "Vellacort"
        font.pixelSize: 22
        color: "#1f2a24"
    }
}
