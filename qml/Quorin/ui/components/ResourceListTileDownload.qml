import QtQuick
import Quorin

// The download control of a resource tile, made once the download manager holds something of
// the lecture or a hand comes to the tile. Its button stands where the idle icon stood.
DownloadActionControl {
    required property Item host
    required property Item place

    objectName: "resourceDownloadAction"
    visible: host.showDownload
    anchors.right: place.right
    anchors.rightMargin: -5
    anchors.verticalCenter: place.verticalCenter
    courseId: host.courseId
    lectureId: host.resourceId
    videoUrl: host.url
    videoTitle: host.title
    type: host.type
    isDamaged: host.isDamaged
    handleDownloadInternally: false
    onDownloadRequested: host.downloadClicked()
}
