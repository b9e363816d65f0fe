import QtQuick
import Vellacort 1.0

// Answers is how anything clickable answers the pointer: a faint tint while
// the pointer is over it and a stronger one while it is pressed, behind a
// see-through label, or laid over a filled button's fill (`hasOn`). A
// muted one shows nothing. The tint fades with Pointer.settle.
Rectangle {
    id: answers
    property real corner: 0
    property color on: "transparent"
    property bool hasOn: false
    property bool pressed: false
    property bool mute: false
    readonly property bool over: hover.hovered

    anchors.fill: parent
    radius: corner
    z: hasOn ? 1 : -1
    color: {
        if (mute) {
            return "transparent";
        }
        if (pressed) {
            return hasOn ? Pointer.push : Pointer.pressed;
        }
        if (over) {
            return hasOn ? Pointer.lift(on) : Pointer.hover;
        }
        return "transparent";
    }
    Behavior on color {
        enabled: Pointer.settle > 0
        ColorAnimation { duration: Pointer.settle; easing.type: Easing.OutQuad }
    }
    HoverHandler { id: hover }
}
