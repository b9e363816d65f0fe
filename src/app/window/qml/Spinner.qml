import QtQuick
import QtQuick.Controls
import Vellacort 1.0

// Spinner is the app's busy indicator: the control's default drawing takes
// its colour from the style's palette, which reads dark on the dark
// appearance's dark ground and vanishes there. Its eight dots take the
// quiet ink of the appearance in use, fading round the circle, and the
// circle turns on the render thread while `running` and its window is shown.
BusyIndicator {
    id: root
    padding: 0
    contentItem: Item {
        implicitWidth: 20
        implicitHeight: 20
        opacity: root.running ? 1 : 0
        Item {
            id: circle
            anchors.centerIn: parent
            width: Math.min(parent.width, parent.height)
            height: width
            Repeater {
                model: 8
                Rectangle {
                    objectName: "spinner-dot"
                    required property int index
                    readonly property real size: Math.max(2, circle.width * 0.18)
                    width: size
                    height: size
                    radius: size / 2
                    color: Brand.quiet
                    opacity: 0.25 + 0.75 * index / 7
                    x: circle.width / 2 - size / 2 + (circle.width / 2 - size / 2) * Math.sin(index * Math.PI / 4)
                    y: circle.height / 2 - size / 2 - (circle.height / 2 - size / 2) * Math.cos(index * Math.PI / 4)
                }
            }
            RotationAnimator on rotation {
                from: 0
                to: 360
                duration: 1000
                loops: Animation.Infinite
                running: root.running && root.visible && root.Window.visibility !== Window.Hidden
            }
        }
    }
}
