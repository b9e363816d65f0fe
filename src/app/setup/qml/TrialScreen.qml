import QtQuick
import QtQuick.Controls
import Vellacort 1.0

// TrialScreen files one real request, the way an agent files one, and
// shows the wait for the phone's answer and how it ended: the offer to ask
// (or why there is no one to ask), the wait with its time left, the time
// the round trip took, or the model's sentence for what went wrong.
Item {
    id: root
    property QtObject app
    property QtObject flow
    readonly property var trial: root.app ? root.app.trial : null
    readonly property int kind: trial ? trial.kind : Cases.idle

    Middle {
        objectName: "trial-ready"
        visible: root.kind === Cases.idle
        anchors.fill: parent

        Symbol {
            name: "bolt.horizontal.circle"
            size: 38
            color: Brand.mark
        }
        Heading {
            objectName: "trial-title"
            text: "Try it"
        }
        Note {
            objectName: "trial-said"
            text: root.flow && root.flow.trialIsPossible
                ? "A real request, filed the way an agent files one. Nothing happens when you approve it."
                : "Nothing to ask: no phone is paired with this computer yet."
        }
        Green {
            objectName: "run-trial"
            visible: root.flow !== null && root.flow.trialIsPossible
            size: "large"
            text: "Ask my phone"
            onClicked: root.app.runTrial()
        }
    }

    Middle {
        objectName: "trial-asking"
        visible: root.kind === Cases.waiting
        anchors.fill: parent

        Spinner {
            running: parent.visible
            width: 32
            height: 32
        }
        Item {
            width: asking.width
            height: asking.height + 6
            Heading {
                id: asking
                objectName: "trial-look"
                y: 6
                text: "Look at your phone"
            }
        }
        Note {
            text: "The request is on it. Approve it with your face."
        }
        Words {
            objectName: "trial-left"
            text: root.kind === Cases.waiting ? Times.countdown(root.trial.expiresAt, Times.now) : ""
            size: 11
            color: Brand.waiting
        }
    }

    Middle {
        objectName: "trial-passed"
        visible: root.kind === Cases.passed
        anchors.fill: parent

        Symbol {
            name: "checkmark.seal.fill"
            size: 38
            color: Brand.mark
        }
        Heading {
            text: "That is the whole product"
        }
        Note {
            objectName: "trial-took"
            readonly property int seconds: root.kind === Cases.passed ? root.trial.seconds : 0
            text: "Your phone said yes, and it took " + seconds + " " + "second" + (seconds === 1 ? "" : "s")
                + " to get here. An agent " + "goes exactly the same way."
        }
    }

    Middle {
        objectName: "trial-failed"
        visible: root.kind === Cases.failed
        anchors.fill: parent

        Symbol {
            name: "exclamationmark.triangle"
            size: 34
            color: Brand.waiting
        }
        Heading {
            text: "It did not go through"
        }
        Note {
            objectName: "trial-why"
            text: root.kind === Cases.failed ? root.trial.text : ""
        }
        Ghost {
            objectName: "retry-trial"
            text: "Try again"
            onClicked: root.app.clearTrial()
        }
    }
}
