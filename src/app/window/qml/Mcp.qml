import QtQuick
import QtQuick.Layouts
import Vellacort 1.0

// Mcp is the settings section through which agent clients reach the
// service: whether any is connected now, the clients that said hello, one
// row per agent with the button that writes the service into its
// configuration or takes it out, and the same commands to run by hand.
// Each agent's wiring state, its busy flag and the sentence its last edit
// left are the model's (`wired`, `wiringBusy`, `wiringSaid`, `mcpCommand`);
// while the model has none of them every agent reads as not configured.
Column {
    id: root
    property QtObject app

    // The agents: their id (the model's key), their tool word (their mark)
    // and their display name.
    readonly property var agents: [
        {id: "claudeCode", tool: "claude", name: "Claude Code"},
        {id: "codex", tool: "codex", name: "Codex"},
    ]
    // shown are the agents with a row: those found on this computer, or the
    // list the model stands in for them; missing are the others.
    readonly property var missing: app.wiringMissing !== undefined ? app.wiringMissing : []
    readonly property var shown: agents.filter(agent => missing.indexOf(agent.id) < 0)
    // clients are the hello'd clients whose scope is "agent", in the
    // service's order.
    readonly property var clients: {
        const out = [];
        const all = app.clients;
        for (let i = 0; i < all.length; ++i) {
            if (all[i].scope === "agent") {
                out.push(all[i]);
            }
        }
        return out;
    }
    readonly property bool connected: {
        for (let i = 0; i < clients.length; ++i) {
            if (clients[i].live) {
                return true;
            }
        }
        return false;
    }
    // runnable: the service program the entries name can be run; asked
    // afresh on every draw.
    readonly property bool runnable: Files.runnable(app.serviceCommand)
    // ownHome: the service runs on a home of the app's own, which only the
    // lines to run by hand name.
    readonly property bool ownHome: app.ownServiceHome === true
    readonly property real now: Times.now

    // Each time the section comes on screen the states are read afresh.
    Component.onCompleted: {
        if (typeof app.readWiring === "function") {
            app.readWiring();
        }
    }

    function title(client) {
        return client.client !== "" ? Marks.name(client.client) : client.agent;
    }
    // The model keeps each agent's state as {state, said}; no entry is absent.
    function entry(id) {
        return app.wired !== undefined && app.wired[id] !== undefined ? app.wired[id] : null;
    }
    function wired(id) {
        const known = root.entry(id);
        return known !== null ? known.state : "absent";
    }
    function reason(id) {
        const known = root.entry(id);
        return known !== null ? known.said : "";
    }
    function busy(id) {
        return app.wiringBusy !== undefined && app.wiringBusy.indexOf(id) >= 0;
    }
    function said(id) {
        return app.wiringSaid !== undefined && app.wiringSaid[id] !== undefined ? app.wiringSaid[id] : "";
    }
    function where(id) {
        return typeof app.wiringWhere === "function" ? app.wiringWhere(id) : "";
    }
    function command(id) {
        return typeof app.mcpCommand === "function" ? app.mcpCommand(id) : "";
    }
    function wire(id, on) {
        if (typeof app.wire === "function") {
            app.wire(id, on);
        }
    }

    RowLayout {
        width: root.width
        spacing: 12
        Words {
            text: "MCP"
            size: 17
            font.weight: Font.DemiBold
        }
        Item {
            Layout.fillWidth: true
        }
        Chip {
            objectName: "mcp-connected"
            name: root.connected ? "connected" : "not connected"
            tint: root.connected ? Brand.mark : Brand.waiting
        }
    }
    Gap { size: 6 }
    Words {
        width: root.width
        text: "Agents reach this computer through one command. They get the names your phone holds, and a request goes to your phone before anything is spent."
        size: 12.5
        color: Brand.quiet
        wrapMode: Text.WordWrap
    }
    Gap { size: 24 }
    Rule {}
    Gap { size: 24 }
    Column {
        objectName: "mcp-none"
        visible: root.clients.length === 0
        width: root.width
        Words {
            text: "Nothing has said hello yet."
            size: 13
            font.weight: Font.Medium
        }
        Gap { size: 5 }
        Words {
            text: "Run one of the lines below, then restart the client."
            size: 12.5
            color: Brand.quiet
        }
    }
    Column {
        objectName: "mcp-clients"
        visible: root.clients.length > 0
        width: root.width
        Words {
            text: "Clients"
            size: 13
            font.weight: Font.Medium
        }
        Gap { size: 14 }
        Repeater {
            model: root.clients.slice(0, 3)
            delegate: Column {
                id: client
                required property var modelData
                required property int index
                width: root.width
                Rule {
                    objectName: "mcp-client-rule"
                    visible: client.index > 0
                }
                RowLayout {
                    objectName: "mcp-client"
                    width: client.width
                    height: implicitHeight + 24
                    spacing: 12
                    Item {
                        Layout.preferredWidth: 22
                        Layout.preferredHeight: 13
                        ClientMark {
                            anchors.centerIn: parent
                            client: client.modelData.client
                            side: 13
                            tint: Brand.mark
                        }
                    }
                    Column {
                        spacing: 3
                        Words {
                            objectName: "mcp-client-title"
                            text: root.title(client.modelData)
                            size: 13
                            font.weight: Font.Medium
                        }
                        Row {
                            spacing: 8
                            Words {
                                objectName: "mcp-client-hello"
                                anchors.verticalCenter: parent.verticalCenter
                                text: "said hello " + Times.ago(client.modelData.at, root.now)
                                size: 11
                                color: Brand.quiet
                            }
                            Chip {
                                objectName: "mcp-client-live"
                                visible: client.modelData.live
                                anchors.verticalCenter: parent.verticalCenter
                                name: "connected"
                                tint: Brand.mark
                            }
                        }
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                }
            }
        }
    }
    Gap { size: 24 }
    Rule {}
    Gap { size: 24 }
    Words {
        text: "Connect a client"
        size: 13
        font.weight: Font.Medium
    }
    Gap { size: 5 }
    Words {
        objectName: "mcp-how"
        width: root.width
        text: root.ownHome
              ? "This app runs its service on a home of its own (VELLACORT_HOME), which the command has to name to reach it. Run its line below by hand: nothing it writes carries a secret. The buttons stay off, as what they write reaches the service of this computer's usual home instead."
              : "Vellacort can put itself into each of these. Nothing it writes carries a secret: the entry is a command, and the command finds this computer's service on its own."
        size: 12.5
        color: Brand.quiet
        wrapMode: Text.WordWrap
    }
    Gap {
        size: 6
        visible: !root.runnable
    }
    Words {
        objectName: "mcp-missing"
        visible: !root.runnable
        width: root.width
        text: "This app's service binary is missing from its bundle, so what goes in these files would run nothing. Reinstall Vellacort."
        size: 12.5
        color: Brand.waiting
        wrapMode: Text.WordWrap
    }
    Gap { size: 16 }
    Repeater {
        model: root.shown
        delegate: Column {
            id: agent
            required property var modelData
            required property int index
            readonly property string state: root.wired(modelData.id)
            readonly property bool busy: root.busy(modelData.id)
            readonly property string said: state === "unreadable" ? root.reason(modelData.id) : root.said(modelData.id)
            width: root.width
            Rule {
                visible: agent.index > 0
            }
            Gap { size: 13 }
            RowLayout {
                width: agent.width
                spacing: 12
                Item {
                    Layout.preferredWidth: 22
                    Layout.preferredHeight: 13
                    ClientMark {
                        anchors.centerIn: parent
                        client: agent.modelData.tool
                        side: 13
                        tint: Brand.mark
                    }
                }
                Column {
                    Layout.fillWidth: true
                    spacing: 3
                    Words {
                        text: agent.modelData.name
                        size: 13
                        font.weight: Font.Medium
                    }
                    Words {
                        objectName: "mcp-where-" + agent.modelData.id
                        width: parent.width
                        text: root.where(agent.modelData.id)
                        size: 11
                        color: Brand.quiet
                        maximumLineCount: 1
                        elide: Text.ElideMiddle
                    }
                }
                Item {
                    Layout.preferredWidth: 8
                }
                Chip {
                    objectName: "mcp-state-" + agent.modelData.id
                    visible: agent.state === "configured" || agent.state === "unreadable"
                    name: agent.state === "unreadable" ? "cannot edit" : "configured"
                    tint: agent.state === "unreadable" ? Brand.waiting : Brand.mark
                }
                Quiet {
                    objectName: "mcp-remove-" + agent.modelData.id
                    visible: agent.state === "configured"
                    enabled: !agent.busy
                    text: agent.busy ? "Removing" : "Remove"
                    ink: Brand.quiet
                    onClicked: root.wire(agent.modelData.id, false)
                }
                Green {
                    objectName: "mcp-configure-" + agent.modelData.id
                    visible: agent.state === "absent"
                    enabled: !agent.busy && root.runnable && !root.ownHome
                    size: "small"
                    text: agent.busy ? "Configuring" : "Configure"
                    onClicked: root.wire(agent.modelData.id, true)
                }
            }
            Words {
                objectName: "mcp-said-" + agent.modelData.id
                visible: agent.said !== ""
                x: 34
                topPadding: 7
                width: agent.width - 34
                text: agent.said
                size: 11.5
                color: agent.state === "configured" ? Brand.quiet : Brand.waiting
                wrapMode: Text.WordWrap
            }
            Gap { size: 13 }
        }
    }
    Gap {
        size: 14
        visible: root.missing.length > 0
    }
    Words {
        objectName: "mcp-not-here"
        visible: root.missing.length > 0
        width: root.width
        text: "Not on this computer: " + root.agents.filter(agent => root.missing.indexOf(agent.id) >= 0).map(agent => agent.name).join(", ") + "."
        size: 11.5
        color: Brand.quiet
        wrapMode: Text.WordWrap
    }
    Gap { size: 24 }
    Rule {}
    Gap { size: 24 }
    Words {
        text: "Or run it yourself"
        size: 13
        font.weight: Font.Medium
    }
    Gap { size: 5 }
    // A line naming a program that is not there would run nothing: the
    // lines are offered only while the service program runs.
    Words {
        objectName: "mcp-run-how"
        width: root.width
        text: !root.runnable ? "There is nothing to run: this app's service binary is missing. Reinstall Vellacort."
            : root.ownHome ? "The line that reaches this app's service, in a terminal."
            : "The same thing the buttons above do, in a terminal."
        size: 12.5
        color: root.runnable ? Brand.quiet : Brand.waiting
        wrapMode: Text.WordWrap
    }
    Repeater {
        model: root.runnable ? root.agents : []
        delegate: Column {
            id: block
            required property var modelData
            width: root.width
            topPadding: 18
            spacing: 8
            Row {
                spacing: 8
                Item {
                    width: 15
                    height: 13
                    anchors.verticalCenter: parent.verticalCenter
                    ClientMark {
                        anchors.centerIn: parent
                        client: block.modelData.tool
                        side: 13
                        tint: Brand.mark
                    }
                }
                Words {
                    text: block.modelData.name
                    size: 12.5
                    font.weight: Font.Medium
                }
            }
            Snippet {
                width: block.width
                text: root.command(block.modelData.id)
                ident: "mcp-copy-" + block.modelData.id
                revealed: root.app.showCopy
                onCopy: (text) => Clipboard.copy(text)
            }
        }
    }
}
