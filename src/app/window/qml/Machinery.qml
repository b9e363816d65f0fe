import QtQuick
import QtQuick.Layouts
import Vellacort 1.0

// Machinery is the settings section of the background service itself:
// whether it is installed as a systemd user service, runs for this login
// only or does not run at all, the button that installs, registers again or
// starts it, the model's last error, and what the running service reports
// of itself, with the app's version and the update check. `updater` is the
// app's updater, or none in a build without one.
Column {
    id: root
    property QtObject app
    property QtObject updater: null

    readonly property bool running: app.status.running
    readonly property bool installed: app.status.installed
    // state is the service as the sidebar tells it, a running one by
    // whether it is installed: 0 installed, 1 running for this session only,
    // 2 starting, 3 not running.
    readonly property int state: running ? (installed ? 0 : 1) : app.starting ? 2 : 3
    readonly property bool erred: app.lastError !== undefined && app.lastError !== null
    // ownHome: the service runs on a home of the app's own, which the
    // background service would not serve, so it is never installed.
    readonly property bool ownHome: app.ownServiceHome === true
    // byHand: the running service is neither installed nor the app's own
    // child (someone started it by hand), so it keeps running after Quit.
    readonly property bool byHand: running && !installed && app.serviceIsOwnChild !== true
    // current is the running app's version, or empty when it has none.
    readonly property string current: updater && updater.current ? updater.current : ""

    // address is where phones reach the service. The service reports each
    // address with its port ("192.168.1.20:8645"; an IPv6 host without
    // brackets), so one is shown as it stands: the first that is not a
    // loopback one, else the first. With none, as when the service listens
    // on loopback only, it is 127.0.0.1 with the port when that is known. A
    // service that does not answer listens nowhere.
    function address(listen, port) {
        if (!running) {
            return "";
        }
        for (let i = 0; i < listen.length; ++i) {
            const host = listen[i].substring(0, listen[i].lastIndexOf(":"));
            if (!host.startsWith("127.") && host !== "::1") {
                return listen[i];
            }
        }
        if (listen.length > 0) {
            return listen[0];
        }
        return port < 1 ? "127.0.0.1" : "127.0.0.1:" + port;
    }

    // updates is the version line.
    function updates() {
        if (current === "") {
            return "not checked in this build";
        }
        if (updater.available) {
            return updater.available.version + " is available · this is " + current;
        }
        if (updater.trouble) {
            return current + " · " + updater.trouble;
        }
        // A check that never ran is an invalid date, which is still an object.
        if (!updater.checkedAt || isNaN(updater.checkedAt.getTime())) {
            return current + " · not checked yet";
        }
        return current + " · up to date";
    }

    component Fact: Item {
        id: fact
        property string label
        property string value
        // spaced wraps the value between words only, eliding a word too
        // wide for the value column at its end (a sentence); otherwise a
        // long value wraps anywhere (a fingerprint, an address).
        property bool spaced: false
        // room is the value column's width: the row less the label's.
        readonly property real room: Math.max(width - 110 - 12, 0)
        objectName: "fact-" + label.toLowerCase().replace(" ", "-")
        implicitWidth: facts.width
        implicitHeight: line.implicitHeight + 18

        Rule {}
        RowLayout {
            id: line
            y: 9
            width: fact.width
            spacing: 12
            Words {
                Layout.preferredWidth: 110
                text: fact.label
                size: 12
                color: Brand.quiet
            }
            TextEdit {
                objectName: "value"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                readOnly: true
                selectByMouse: true
                text: fact.value === "" ? "—" : fact.spaced ? fact.fitted(fact.value) : fact.value
                font.family: Brand.mono
                font.pointSize: Brand.points(12)
                color: Brand.ink
                // A long value wraps within the value column, at a word
                // where it can, else anywhere; the room after a short one
                // is the row's free end.
                Layout.fillWidth: true
                wrapMode: fact.spaced ? TextEdit.WordWrap : TextEdit.Wrap
            }
        }
        // The metrics are asked, never set, while the value's binding runs:
        // a property written there would run the binding again.
        FontMetrics {
            id: metrics
            font.family: Brand.mono
            font.pointSize: Brand.points(12)
        }
        // fitted is `text` with each word wider than the value column
        // elided at its end.
        function fitted(text) {
            const words = text.split(" ");
            for (let i = 0; i < words.length; ++i) {
                if (fact.room > 0 && metrics.advanceWidth(words[i]) > fact.room) {
                    words[i] = metrics.elidedText(words[i], Text.ElideRight, fact.room);
                }
            }
            return words.join(" ");
        }
    }

    Words {
        text: "Background service"
        size: 17
        font.weight: Font.DemiBold
    }
    Gap { size: 6 }
    RowLayout {
        width: root.width
        spacing: 12
        Words {
            objectName: "service-state"
            // A service someone started by hand runs on after Quit, so it
            // is not said to run for this session.
            text: root.state === 1 && root.byHand ? "Started outside this app. It keeps running after Quit."
                : ["Installed. Comes back after a restart.", "Running for this session only.",
                   "Starting the service.", "Not answering."][root.state]
            size: 12.5
            // Running for this session is by design on a home of the app's own.
            color: root.state === 0 || (root.state === 1 && root.ownHome) ? Brand.quiet : Brand.waiting
        }
        Item {
            Layout.fillWidth: true
        }
        Quiet {
            objectName: "service-reinstall"
            visible: root.state === 0
            text: "Reinstall"
            onClicked: root.app.reinstall()
        }
        Green {
            objectName: "service-install"
            visible: root.state === 1 && !root.ownHome
            text: "Install it"
            onClicked: root.app.install()
        }
        Green {
            objectName: "service-start"
            visible: root.state === 3
            // As on the home page: a home that is gone is made anew only
            // when asked, the error below saying what that means.
            text: root.app.startOffer
            onClicked: root.app.takeStartOffer()
        }
    }
    Gap {
        size: 8
        visible: root.ownHome
    }
    Words {
        objectName: "service-own-home"
        visible: root.ownHome
        width: root.width
        text: root.byHand
              ? "This app runs on a home of its own (VELLACORT_HOME) with a service it did not start, so that service keeps running after Quit: the background service would serve this computer's usual home instead."
              : "This app runs its service on a home of its own (VELLACORT_HOME), so the service runs while the app does: the background service would serve this computer's usual home instead."
        size: 12.5
        color: Brand.quiet
        wrapMode: Text.WordWrap
    }
    Gap {
        size: 12
        visible: root.erred
    }
    Words {
        objectName: "service-error"
        visible: root.erred
        width: root.width
        text: root.erred ? root.app.lastError : ""
        textFormat: Text.PlainText
        size: 11
        color: Brand.waiting
        wrapMode: Text.WordWrap
    }
    Gap { size: 22 }
    Column {
        id: facts
        objectName: "service-facts"
        width: root.width
        Fact { label: "Listening on"; value: root.address(root.app.status.listen, root.app.status.listenPort); width: facts.width }
        Fact { label: "Daemon"; value: root.app.status.daemonID; width: facts.width }
        Fact { label: "Fingerprint"; value: root.app.status.fingerprint; width: facts.width }
        Fact { label: "Post-quantum"; value: root.app.status.fingerprintPQ; width: facts.width }
        Fact { label: "Away road"; value: root.app.status.awayRoad; width: facts.width }
        Row {
            spacing: 12
            Fact {
                id: version
                label: "Version"
                value: root.updates()
                spaced: true
                // the fact takes the row but for the button; its rule too
                width: facts.width - (check.visible ? check.width + 12 : 0)
            }
            Quiet {
                id: check
                objectName: "service-check"
                anchors.verticalCenter: version.verticalCenter
                visible: root.current !== ""
                text: "Check now"
                onClicked: root.updater.check()
            }
        }
    }
}
