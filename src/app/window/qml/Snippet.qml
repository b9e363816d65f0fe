import QtQuick
import Vellacort 1.0

// Snippet shows one command line in a bordered box, monospaced and
// selectable, with a small "Copy" in its top-right corner that shows while
// the pointer is over the box (or `revealed`) and reads "Copied" for 1.4 s
// after a copy. `copyable` false: no Copy button. `ident` is the base of the
// accessibility identifiers ("snippet" when empty). Pressing Copy says
// `copy` with the text.
Item {
    id: root
    property string text
    property string ident
    property bool copyable: true
    property bool revealed: false
    signal copy(string text)

    property bool overBox: false
    property bool overCopy: false
    property bool copied: false
    readonly property bool shown: overBox || overCopy || copied || revealed

    // hover follows the pointer over the box or the button: coming in shows
    // at once; leaving hides 0.15 s later unless the pointer comes back
    // first. One pending hide serves both regions, and it hides every region
    // left since it was armed: the pointer leaves the button and the box at
    // once, and cancelling the box's hide for the button's would keep the
    // button shown for good.
    function hover(over, box) {
        letting.stop();
        if (over) {
            letting.box = false;
            letting.copy = false;
            if (box) {
                overBox = true;
            } else {
                overCopy = true;
            }
            return;
        }
        if (box) {
            letting.box = true;
        } else {
            letting.copy = true;
        }
        letting.restart();
    }

    implicitHeight: said.implicitHeight + 18

    TextEdit {
        id: said
        objectName: (root.ident === "" ? "snippet" : root.ident) + "-text"
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        x: 11
        y: 9
        width: root.width - 11 - (root.copyable ? 62 : 11)
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        textFormat: TextEdit.PlainText
        text: root.text
        font.family: Brand.mono
        font.pointSize: Brand.points(11)
        color: Brand.ink
    }
    Hairline {
        radius: 7
    }
    HoverHandler {
        onHoveredChanged: root.hover(hovered, true)
    }
    Quiet {
        id: button
        objectName: root.ident === "" ? "snippet-copy" : root.ident
        visible: root.copyable
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.topMargin: 5
        anchors.rightMargin: 5
        text: root.copied ? "Copied" : "Copy"
        Accessible.name: "Copy"
        Accessible.ignored: !root.shown
        opacity: root.shown ? 1 : 0
        Behavior on opacity {
            enabled: Pointer.settle > 0
            NumberAnimation { duration: Pointer.settle; easing.type: Easing.OutQuad }
        }
        onClicked: {
            root.copy(root.text);
            root.copied = true;
            // A second press within the time does not stretch it.
            if (!copiedFor.running) {
                copiedFor.start();
            }
        }
        HoverHandler {
            onHoveredChanged: root.hover(hovered, false)
        }
    }
    Timer {
        id: letting
        property bool box: false
        property bool copy: false
        interval: 150
        onTriggered: {
            if (box) {
                root.overBox = false;
            }
            if (copy) {
                root.overCopy = false;
            }
            box = false;
            copy = false;
        }
    }
    // Copied lasts 1.4 s from the first press.
    Timer {
        id: copiedFor
        interval: 1400
        onTriggered: root.copied = false
    }
}
