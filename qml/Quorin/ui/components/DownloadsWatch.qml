pragma Singleton

import QtQuick
import Quorin.Controllers

// One watch of the download manager for the rows of every list: a row that asks the manager
// about its lecture in a binding over revision asks again whenever a download changes, without
// a connection of its own (a list holds hundreds of rows).
QtObject {
    id: watch

    property int revision: 0

    readonly property Connections connection: Connections {
        target: DownloadManager

        function onDownloadsChanged() {
            watch.revision += 1
        }

        function onDownloadCompleted(lectureId) {
            watch.revision += 1
        }
    }
}
