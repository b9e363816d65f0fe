import QtQuick
import Vellacort 1.0

// SetupView is the setup window's whole content: the welcome screen alone
// at the first step; after it the green banner with the product and, in the
// first run, the step dots, then the step's screen, then the footer with
// "Skip for now" and the step's button. Every press is a call on the model,
// or `finish` ("Open Vellacort"), which the window's host answers. `still`
// draws the welcome film's still frame (screenshots).
Item {
    id: root
    property QtObject app
    property bool still: false
    signal finish()
    // dismiss asks the host to close the window (Escape while pairing
    // another phone).
    signal dismiss()

    // mainButton is the step's main button: the one Return presses
    // wherever the focus is, as a dialog's default button. A pairing
    // screen whose only button is Cancel has that one.
    function mainButton() {
        return root.shownOf(["get-started", "open-pairing", "run-trial", "continue", "open-app", "cancel-pairing",
                             "cancel-offer"], true);
    }
    // shownOf is the first item shown (and enabled, when `usable`) named
    // one of `names`, or null.
    function shownOf(names, usable) {
        const stack = [root];
        while (stack.length > 0) {
            const item = stack.shift();
            if (names.indexOf(item.objectName) >= 0 && item.visible && (!usable || item.enabled)) {
                return item;
            }
            for (let i = 0; i < item.children.length; ++i) {
                stack.push(item.children[i]);
            }
        }
        return null;
    }

    // The view holds the keyboard from the start, so Tab, Return and
    // Escape reach it before anything has the focus.
    focus: true
    Keys.onReturnPressed: (event) => { root.pressMain(event); }
    Keys.onEnterPressed: (event) => { root.pressMain(event); }
    Keys.onEscapePressed: (event) => {
        event.accepted = setupFlow.anotherPhone;
        if (setupFlow.anotherPhone) {
            root.dismiss();
        }
    }
    // Each step's screen starts with the keyboard on its main button, or
    // on the view while that button cannot be pressed, so the button the
    // person pressed last, gone from the new screen, keeps no hold of it.
    // The pairing screen's main button comes and goes with the pairing.
    readonly property int step: setupFlow.step
    readonly property int pairing: root.app ? root.app.pairing.kind : 0
    onStepChanged: Qt.callLater(root.focusMain)
    onPairingChanged: if (root.step === 1) Qt.callLater(root.focusMain)
    function focusMain() {
        const button = root.mainButton();
        if (button !== null) {
            button.forceActiveFocus(Qt.TabFocusReason);
        } else {
            root.forceActiveFocus(Qt.OtherFocusReason);
        }
        // The pairing code is what its page is for: where the window is too
        // small for the page, the code stands whole in view, though the
        // Cancel that has the keyboard may then sit below the edge.
        const code = root.shownOf(["pair-code-picture"], false);
        if (code !== null) {
            fit.reveal(code);
        }
    }
    // After the welcome (which opens with the keyboard on the view, so the
    // first Tab rings Get started), the view keeps the keyboard itself only
    // while the step has no main button to press: a button that comes later
    // (the service's first answer saying a phone is paired, an announced
    // secret letting Continue go on) takes it then, as it would have had the
    // screen opened with it, so the person's first Tab goes on from there.
    // A control the person moved the keyboard to keeps it.
    readonly property Item keyboardAt: root.Window.activeFocusItem
    onKeyboardAtChanged: Qt.callLater(root.claimKeyboard)
    Connections {
        target: setupFlow
        function onChanged() { Qt.callLater(root.claimKeyboard); }
    }
    function claimKeyboard() {
        if (root.step !== 0 && root.Window.activeFocusItem === root && root.mainButton() !== null) {
            root.focusMain();
        }
    }
    function pressMain(event) {
        const button = root.mainButton();
        event.accepted = button !== null;
        if (button !== null) {
            button.press();
        }
    }

    implicitWidth: 720
    implicitHeight: 560
    width: 720
    height: 560

    SetupFlow {
        id: setupFlow
        model: root.app
    }

    // The layout is the window's 720 x 560; where a small screen or a large
    // scale leaves the window less, it scrolls, but for the welcome, whose
    // column of words and "Get started" stands in the room it is given.
    Fitted {
        id: fit
        objectName: "setup-fit"
        anchors.fill: parent
        leastWidth: setupFlow.step === 0 ? 560 : 720
        leastHeight: setupFlow.step === 0 ? 340 : 560

        Loader {
            objectName: "setup-welcome"
            active: setupFlow.step === 0
            anchors.fill: parent
            sourceComponent: WelcomeScreen {
                app: root.app
                still: root.still
            }
        }

        Item {
            objectName: "setup-steps"
            visible: setupFlow.step !== 0
            anchors.fill: parent

            Rectangle {
                id: banner
                objectName: "setup-banner"
                width: parent.width
                height: 22 + 2 * 15
                color: Brand.plate

                // The mark stands as far in as the dots do from the right.
                BrandLockup {
                    objectName: "setup-lockup"
                    x: 26
                    anchors.verticalCenter: parent.verticalCenter
                    side: 22
                    size: 14
                    ink: "white"
                }
                Dots {
                    objectName: "setup-dots"
                    visible: !setupFlow.anotherPhone
                    anchors.right: parent.right
                    anchors.rightMargin: 26
                    anchors.verticalCenter: parent.verticalCenter
                    step: setupFlow.step
                }
            }

            Loader {
                id: screen
                objectName: "setup-screen"
                x: 40
                y: banner.height + 30
                width: parent.width - 80
                height: footer.y - 30 - y
                sourceComponent: setupFlow.step === 1 ? pair : setupFlow.step === 2 ? secret : setupFlow.step === 3 ? trial
                    : setupFlow.step === 4 ? done : null
            }
            Component {
                id: pair
                PairScreen { app: root.app }
            }
            Component {
                id: secret
                SecretScreen { app: root.app }
            }
            Component {
                id: trial
                TrialScreen { app: root.app; flow: setupFlow }
            }
            Component {
                id: done
                DoneScreen { flow: setupFlow }
            }

            Row {
                id: footer
                objectName: "setup-footer"
                anchors.right: parent.right
                anchors.rightMargin: 40
                y: parent.height - 28 - height
                height: open.implicitHeight
                spacing: 10

                Ghost {
                    objectName: "skip"
                    visible: setupFlow.canSkip
                    size: "large"
                    text: "Skip for now"
                    onClicked: root.app.skipSetupStep()
                }
                Green {
                    objectName: "continue"
                    visible: setupFlow.step === 0 || setupFlow.step === 2 || setupFlow.step === 3
                    enabled: setupFlow.canContinue
                    size: "large"
                    text: "Continue"
                    onClicked: root.app.advanceSetup()
                }
                Green {
                    id: open
                    objectName: "open-app"
                    visible: setupFlow.step === 4
                    size: "large"
                    text: "Open Vellacort"
                    onClicked: root.finish()
                }
            }
        }
    }
}
