import QtQuick
import QtQuick.Controls

// Fitted holds a window's whole content within whatever room the window
// has: the content is laid out at the window's size but never below
// `leastWidth` x `leastHeight`, and where a small screen or a large scale
// leaves the window less than that, the content scrolls, with its bars
// shown, and the control the keyboard moves to is scrolled into view. With
// room enough it is the content alone: nothing scrolls, no bar shows.
Flickable {
    id: root
    property real leastWidth: 0
    property real leastHeight: 0
    default property alias content: holder.data
    // margin is the room kept round a control scrolled into view, so its
    // focus ring shows whole.
    property real margin: 8

    readonly property bool cut: contentWidth > width || contentHeight > height

    clip: cut
    interactive: cut
    boundsBehavior: Flickable.StopAtBounds
    contentWidth: Math.max(width, leastWidth)
    contentHeight: Math.max(height, leastHeight)

    Item {
        id: holder
        objectName: "fitted-content"
        width: root.contentWidth
        height: root.contentHeight
    }

    // reveal scrolls `item` into view when it stands in this content, as
    // near as it can to where the view stood.
    function reveal(item) {
        if (!root.cut || item === null) {
            return;
        }
        let up = item;
        while (up !== null && up !== holder) {
            up = up.parent;
        }
        if (up === null) {
            return;
        }
        const box = item.mapToItem(holder, 0, 0, item.width, item.height);
        root.contentX = root.within(box.x, box.width, root.contentX, root.width, root.contentWidth);
        root.contentY = root.within(box.y, box.height, root.contentY, root.height, root.contentHeight);
    }
    // within is the least move of a view at `at`, `size` long over a
    // content `whole` long, that brings `start` and `length` into it.
    function within(start, length, at, size, whole) {
        let to = at;
        if (start + length + root.margin > to + size) {
            to = start + length + root.margin - size;
        }
        if (start - root.margin < to) {
            to = start - root.margin;
        }
        return Math.max(0, Math.min(to, whole - size));
    }

    Connections {
        target: root.Window.window
        function onActiveFocusItemChanged() {
            root.reveal(root.Window.activeFocusItem);
        }
    }

    ScrollBar.vertical: ScrollBar {
        objectName: "fitted-vertical"
        policy: root.contentHeight > root.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
    }
    ScrollBar.horizontal: ScrollBar {
        objectName: "fitted-horizontal"
        policy: root.contentWidth > root.width ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
    }
}
