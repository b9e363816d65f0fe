import QtQuick
import QtQuick.Layouts
import Vellacort 1.0

// LogRow is one row of the activity log: the client's mark (quiet for the
// service's own doings), what the line says (at most two lines, unless
// unfolded), and its time of day. A row cut short unfolds to its whole
// sentence when clicked, so what a long line says to do can be read in a
// narrow log; a second click folds it again. On the keyboard each row takes
// the focus with Tab, and the arrows move between rows; Return or Space
// unfolds and folds the row as a click does, and the row with the focus is
// scrolled into sight and ringed.
Item {
    id: root
    property var line: ({})
    property bool plain: true
    property bool unfolded: false
    // foldable: the row is cut short, or unfolded.
    readonly property bool foldable: root.unfolded || said.truncated

    objectName: "log-row"
    implicitHeight: layout.implicitHeight + 20

    activeFocusOnTab: true
    Accessible.role: Accessible.ListItem
    Accessible.name: root.line.said !== undefined ? root.line.said : ""
    Accessible.description: root.line.clock !== undefined ? root.line.clock : ""
    Keys.onSpacePressed: (event) => { event.accepted = root.toggle(); }
    Keys.onReturnPressed: (event) => { event.accepted = root.toggle(); }
    Keys.onEnterPressed: (event) => { event.accepted = root.toggle(); }
    Keys.onDownPressed: (event) => { event.accepted = root.step(true); }
    Keys.onUpPressed: (event) => { event.accepted = root.step(false); }
    onActiveFocusChanged: if (activeFocus) root.reveal()

    // toggle unfolds or folds the row, when it is cut short or unfolded.
    function toggle() {
        if (!root.foldable) {
            return false;
        }
        root.unfolded = !root.unfolded;
        return true;
    }
    // step gives the focus to the next row (or the one before), if any:
    // the focus chain runs round, the arrows stop at either end.
    function step(forward) {
        const next = root.nextItemInFocusChain(forward);
        if (next === null || next === root || next.objectName !== "log-row") {
            return false;
        }
        const below = next.mapToItem(null, 0, 0).y > root.mapToItem(null, 0, 0).y;
        if (below !== forward) {
            return false;
        }
        next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason);
        return true;
    }
    // reveal scrolls the log so the whole row is in sight.
    function reveal() {
        let flick = root.parent;
        while (flick !== null && flick.contentY === undefined) {
            flick = flick.parent;
        }
        if (flick === null) {
            return;
        }
        const top = root.mapToItem(flick.contentItem, 0, 0).y;
        if (top < flick.contentY) {
            flick.contentY = top;
        } else if (top + root.height > flick.contentY + flick.height) {
            flick.contentY = Math.min(top, top + root.height - flick.height);
        }
    }

    RowLayout {
        id: layout
        x: 26
        y: 10
        width: root.width - 52
        spacing: 11

        ClientMark {
            objectName: "log-mark"
            client: root.line.client
            house: root.line.house
            side: 13
            tint: root.line.house ? Brand.quiet : Brand.ink
        }
        Words {
            id: said
            objectName: "log-said"
            Accessible.ignored: true
            Layout.fillWidth: true
            text: root.line.said
            textFormat: Text.PlainText
            size: root.plain ? 12.5 : 11
            mono: !root.plain
            color: root.plain ? Brand.ink : Brand.quiet
            wrapMode: Text.Wrap
            maximumLineCount: root.unfolded ? 1000 : 2
            elide: Text.ElideRight
        }
        Words {
            objectName: "log-clock"
            Accessible.ignored: true
            text: root.line.clock
            size: 10.5
            mono: true
            color: Brand.quiet
        }
    }
    MouseArea {
        objectName: "log-unfold"
        anchors.fill: parent
        enabled: root.foldable
        onClicked: root.unfolded = !root.unfolded
    }
    // The ring stands inside the row, which runs the log's full width.
    Rectangle {
        objectName: "focus-ring"
        visible: root.activeFocus
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 3
        anchors.bottomMargin: 3
        radius: 6
        color: "transparent"
        border.width: 2
        border.color: Brand.mark
    }
}
