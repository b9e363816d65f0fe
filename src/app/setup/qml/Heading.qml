import QtQuick
import Vellacort 1.0

// Heading is a setup screen's large line.
Words {
    size: 22
    font.weight: Font.DemiBold
    font.letterSpacing: -0.4
}
