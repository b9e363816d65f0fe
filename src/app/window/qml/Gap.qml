import QtQuick

// Gap is an explicit space in a column: the pages state every gap.
Item {
    property real size: 0
    implicitWidth: 1
    implicitHeight: size
}
