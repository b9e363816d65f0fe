import QtQuick
import Vellacort 1.0

// TwoWay is a two-segment switch over a flag the caller owns: the left half
// stands for true, the right for false. Pressing the half that is off says
// `picked` with its value (the caller stores it and `pick` follows);
// pressing the half already on says nothing.
Rectangle {
    id: root
    property bool pick: true
    property string leftText
    property string rightText
    // the accessibility identifiers of the left and right halves
    property var ids: ["", ""]
    signal picked(bool value)

    component Half: Bare {
        id: half
        property string text
        property bool value
        readonly property bool on: root.pick === value
        corner: 7
        chosen: on
        // Heard as one of two radio buttons, the one on checked.
        Accessible.role: Accessible.RadioButton
        Accessible.name: text
        Accessible.checkable: true
        Accessible.checked: on
        Accessible.onToggleAction: if (!on) root.picked(value)
        onClicked: if (!on) root.picked(value)

        Rectangle {
            objectName: "face"
            width: word.implicitWidth + 28
            height: word.implicitHeight + 12
            radius: 7
            color: half.on ? Brand.plate : "transparent"
            Words {
                id: word
                objectName: "label"
                Accessible.ignored: true
                anchors.centerIn: parent
                text: half.text
                size: 12
                font.weight: Font.Medium
                color: half.on ? "white" : Brand.ink
            }
        }
    }

    implicitWidth: halves.implicitWidth + 4
    implicitHeight: halves.implicitHeight + 4
    radius: 9
    color: Brand.card

    Row {
        id: halves
        x: 2
        y: 2
        spacing: 2
        Half { objectName: root.ids[0]; text: root.leftText; value: true }
        Half { objectName: root.ids[1]; text: root.rightText; value: false }
    }
    Hairline {
        radius: 9
    }
}
