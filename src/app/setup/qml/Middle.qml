import QtQuick

// Middle stands its pieces one below the other, 14 apart, each centred
// across, the whole in the vertical middle of the space it is given (the
// setup window's pair and test screens).
Item {
    id: root
    default property alias content: column.data

    Column {
        id: column
        objectName: "middle-column"
        width: root.width
        y: Math.max(0, (root.height - height) / 2)
        spacing: 14

        Component.onCompleted: {
            for (let i = 0; i < children.length; ++i) {
                const child = children[i];
                child.x = Qt.binding(() => (column.width - child.width) / 2);
            }
        }
    }
}
