import QtQuick
import Vellacort 1.0

// MainView is the main window's content: the sidebar (while it is open) and
// a hairline, then the detail column, which keeps a strip at its top above a
// hairline and shows the page of `app.pane` below. Over both, at the top, it
// draws the title bar's controls (sidebar toggle, back, forward), in the
// live window and off screen (`rendering`) alike: the window manager draws
// a Linux window's own buttons outside the window, so the app's controls
// stand in its strip, where they stand in the screenshots. `bar` is the
// title bar's geometry (height, head), the model's unless the view is given
// another. `pairAnother` asks the window manager to pair another phone.
// The window keeps the view at least 820 x 560 where the screen has room;
// on a smaller screen (or at a large scale) the layout narrows down to
// `leastWidth` x `leastHeight`, and below that the whole view scrolls.
Item {
    id: root
    property QtObject app
    property bool rendering: false
    // updater is the app's updater, or none (the screenshots, the hold mode).
    property QtObject updater: null
    property var bar: root.app.bar
    signal pairAnother()

    // The view holds the keyboard from the start, so the first Tab reaches
    // its first control.
    focus: true

    implicitWidth: 820
    implicitHeight: 560
    // The sidebar, the home page's deck and a column of the log beside it.
    readonly property real leastWidth: 760
    readonly property real leastHeight: 340

    Fitted {
        id: fit
        objectName: "main-fit"
        anchors.fill: parent
        leastWidth: root.leastWidth
        leastHeight: root.leastHeight

        // Made first, so Tab reaches the controls before the sidebar and the
        // page, as a person reads the window; drawn over them.
        Row {
            objectName: "main-titlebar"
            z: 1
            height: root.bar.height
            // The bar's head, left clear: with the sidebar folded the controls
            // start there, in the live window as in the screenshots.
            // The controls' box starts a ring's width before the head, so the
            // focus ring round a control standing at the head is drawn whole.
            Item {
                width: Math.max(root.bar.head - controls.ring, 0)
                height: parent.height
            }
            WindowControls {
                id: controls
                app: root.app
                head: root.bar.head
                width: Math.max(288 - root.bar.head + ring, 0)
                height: parent.height
                clip: true
            }
        }

        Row {
            id: row
            width: fit.contentWidth
            height: fit.contentHeight

            Item {
                id: side
                objectName: "main-sidebar"
                width: root.app.sidebarOpen ? 213 : 0
                height: row.height
                clip: true
                Behavior on width {
                    enabled: Pointer.settle > 0
                    NumberAnimation { duration: 180; easing.type: Easing.OutQuad }
                }

                Sidebar {
                    model: root.app
                    rendering: root.rendering
                    height: parent.height
                    // Folded away, its rows are neither heard nor reached
                    // with Tab; they come back as it starts to open.
                    visible: side.width > 0
                }
                Rule {
                    x: 212
                    upright: true
                }
            }
            Column {
                id: detail
                objectName: "main-detail"
                width: row.width - side.width
                height: row.height

                Item {
                    objectName: "main-strip"
                    width: detail.width
                    height: Math.min(root.bar.height, 50)
                }
                Rule {}
                Item {
                    objectName: "main-page"
                    width: detail.width
                    height: detail.height - Math.min(root.bar.height, 50) - 1
                    clip: true

                    Loader {
                        anchors.fill: parent
                        sourceComponent: root.app.pane === Cases.secrets ? secrets
                            : root.app.pane === Cases.settings ? settings : home
                    }
                }
            }
        }
    }

    Component {
        id: home
        HomePane {
            app: root.app
            rendering: root.rendering
            onPairAnother: root.pairAnother()
        }
    }
    Component {
        id: secrets
        Scrolled {
            objectName: "secrets-scroll"
            rendering: root.rendering
            SecretsPane {
                app: root.app
                width: parent.width
            }
        }
    }
    Component {
        id: settings
        SettingsPane {
            app: root.app
            updater: root.updater
            rendering: root.rendering
            onPairAnother: root.pairAnother()
        }
    }
}
