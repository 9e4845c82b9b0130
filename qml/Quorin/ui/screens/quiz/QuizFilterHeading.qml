import QtQuick
import QtQuick.Controls
import Quorin

// The heading over a navigator's filter pills.
Label {
    text: qsTr("Filter questions")
    color: Theme.textSecondary
    font.pixelSize: 12
    font.bold: true
    elide: Text.ElideRight
    Accessible.role: Accessible.Heading
    Accessible.name: text
}
