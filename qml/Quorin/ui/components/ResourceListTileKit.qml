pragma Singleton

import QtQuick

// The parts a resource tile makes the first time it needs them, from components made once for
// every tile: a loader in each tile, with its own component, cost more than the picture a tile
// draws at rest. The components are made from their files by name, which keeps this singleton
// from depending on the module's other types (Qt 6.4 refuses such a cycle).
QtObject {
    readonly property Component checkBox: Qt.createComponent("ResourceListTileCheckBox.qml")
    readonly property Component downloadControl: Qt.createComponent("ResourceListTileDownload.qml")
    readonly property Component exportButton: Qt.createComponent("ResourceListTileExport.qml")
    // Only quizzes have a context line.
    readonly property Component contextLine: Qt.createComponent("ResourceListTileContextLine.qml")
    readonly property Component supplement: Qt.createComponent("ResourceListTileSupplement.qml")
    readonly property Component liveParts: Qt.createComponent("ResourceListTileParts.qml")
    readonly property Component progressFill: Qt.createComponent("ResourceListTileProgressFill.qml")
}
