import QtQuick
import Vellacort 1.0

// SettingsPane is the settings page: a fixed rail of the four sections and
// the quit button, and the chosen section's page (`app.section`) in a scroll
// area. Choosing a row visits that section through the model, so back and
// forward see every move. `pairAnother` asks the window manager to pair
// another phone.
Item {
    id: root
    property QtObject app
    property bool rendering: false
    // updater is the app's updater, handed on to the service section.
    property QtObject updater: null
    signal pairAnother

    readonly property var sections: [{
            "section": Cases.devices,
            "symbol": "iphone",
            "title": "Devices",
            "name": "devices"
        }, {
            "section": Cases.mcp,
            "symbol": "terminal",
            "title": "MCP",
            "name": "mcp"
        }, {
            "section": Cases.customization,
            "symbol": "slider.horizontal.3",
            "title": "Customization",
            "name": "customization"
        }, {
            "section": Cases.service,
            "symbol": "gearshape.2",
            "title": "Background service",
            "name": "service"
        },]

    Row {
        anchors.fill: parent

        Item {
            id: rail
            objectName: "settings-rail"
            width: 232
            height: parent.height

            Column {
                width: rail.width

                Words {
                    id: heading
                    x: 20
                    topPadding: 20
                    bottomPadding: 10
                    text: "Settings"
                    size: 11
                    font.weight: Font.Medium
                    color: Brand.quiet
                }
                Repeater {
                    id: rows
                    model: root.sections
                    delegate: Item {
                        id: entry
                        required property var modelData
                        readonly property bool chosen: root.app.section === modelData.section
                        width: rail.width
                        height: button.height + 2

                        Bare {
                            id: button
                            objectName: "settings-" + entry.modelData.name
                            x: 12
                            y: 1
                            width: entry.width - 24
                            height: label.implicitHeight + 12
                            corner: 6
                            chosen: entry.chosen
                            Accessible.name: entry.modelData.title
                            // The section shown is heard as the one selected.
                            Accessible.selectable: true
                            Accessible.selected: entry.chosen
                            onClicked: root.app.visitSection(Cases.settings, entry.modelData.section)

                            Rectangle {
                                objectName: "face"
                                width: button.width
                                height: button.height
                                radius: 6
                                color: entry.chosen ? Brand.plate : "transparent"
                                Row {
                                    id: label
                                    x: 10
                                    anchors.verticalCenter: parent.verticalCenter
                                    spacing: 9
                                    Item {
                                        width: 17
                                        height: 12
                                        anchors.verticalCenter: parent.verticalCenter
                                        Symbol {
                                            anchors.centerIn: parent
                                            name: entry.modelData.symbol
                                            size: 12
                                            color: entry.chosen ? "white" : Brand.ink
                                        }
                                    }
                                    Words {
                                        objectName: "label"
                                        Accessible.ignored: true
                                        text: entry.modelData.title
                                        size: 12.5
                                        color: entry.chosen ? "white" : Brand.ink
                                    }
                                }
                            }
                        }
                    }
                }
            }
            Column {
                width: rail.width
                anchors.bottom: parent.bottom
                Rule {
                }
                Item {
                    width: rail.width
                    height: quit.height + 20
                    Quiet {
                        id: quit
                        objectName: "settings-quit"
                        x: 13
                        y: 10
                        text: "Quit Vellacort"
                        onClicked: Qt.quit()
                    }
                }
            }
        }
        Rule {
            upright: true
        }
        Scrolled {
            objectName: "settings-scroll"
            width: root.width - rail.width - 1
            height: root.height
            rendering: root.rendering

            Column {
                x: 30
                width: Math.min(parent.width - 60, 620)
                Gap {
                    size: 26
                }
                Loader {
                    objectName: "settings-page"
                    width: parent.width
                    sourceComponent: root.app.section === Cases.mcp ? mcp : root.app.section === Cases.customization ? customizing : root.app.section === Cases.service ? machinery : devices
                }
                Gap {
                    size: 26
                }
            }
        }
    }

    Component {
        id: devices
        Devices {
            app: root.app
            onPairAnother: root.pairAnother()
        }
    }
    Component {
        id: mcp
        Mcp {
            app: root.app
        }
    }
    Component {
        id: customizing
        Customizing {
            app: root.app
        }
    }
    Component {
        id: machinery
        Machinery {
            app: root.app
            updater: root.updater
        }
    }
}
