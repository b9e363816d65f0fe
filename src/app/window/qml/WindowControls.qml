import QtQuick
import Vellacort 1.0

// WindowControls are the title bar's sidebar toggle, back and forward. With
// the sidebar open the toggle sits at 174 and back at 222 from the window's
// leading edge; closed, they move to the title bar's head (`head`, from the
// window's leading edge).
Item {
    id: root
    property QtObject app
    property real head: app.bar.head
    readonly property real x1: app.sidebarOpen ? 174 : head
    readonly property real x2: app.sidebarOpen ? 222 : head + 36
    // ring is the room left before the first control for its focus ring,
    // which stands 4 outside it: the controls start that far in.
    readonly property real ring: 6

    // The sidebar's ease-out over 0.18 s, off while animations are.
    function toggle() {
        app.sidebarOpen = !app.sidebarOpen;
    }

    component Control: Bare {
        id: control
        property string symbol
        property string label
        property bool on: true
        objectName: "chrome-" + label.toLowerCase()
        corner: 6
        width: 28
        height: 24
        Accessible.name: label

        Item {
            width: 28
            height: 24
            Symbol {
                objectName: "symbol"
                anchors.centerIn: parent
                name: control.symbol
                size: 14
                color: control.on ? Brand.ink : Brand.quiet
                opacity: control.on ? 1 : 0.45
            }
        }
    }

    Row {
        x: root.ring
        y: 14
        Item { width: Math.max(root.x1 - root.head, 0); height: 24 }
        Control {
            symbol: "sidebar.leading"
            label: "Sidebar"
            onClicked: root.toggle()
        }
        Item { width: Math.max(root.x2 - root.x1 - 28, 0); height: 24 }
        Control {
            symbol: "chevron.backward"
            label: "Back"
            on: root.app.step > 0
            enabled: root.app.step >= 1
            onClicked: root.app.goBack()
        }
        Control {
            symbol: "chevron.forward"
            label: "Forward"
            on: root.app.canGoForward
            enabled: root.app.canGoForward
            onClicked: root.app.goForward()
        }
    }
}
