import QtQuick
import QtQuick.Controls
import QtMultimedia
import Quorin.Controllers
import Quorin

// The lecture video player page until the player is built: it shows the video descriptor it was
// opened with and plays it through the playback session in a picture of its own (for the lecture
// the session is already playing, the session only takes the picture back), under the protected
// content cover while the stream is prepared and with the identity badge over it. Leaving stops
// the playback; the picture-in-picture button hands the playback over and pops the page; the
// full-screen button takes the page's window full screen and gives it back as it was.
PlaceholderPage {
    id: page

    property string videoUrl: ""
    property var videoRenditions: []
    property real videoFileSizeBytes: 0
    property var downloadQualities: []
    property string courseId: ""
    property string lectureId: ""
    property string sectionId: ""
    property string videoTitle: ""
    property string courseTitle: ""
    property string posterUrl: ""
    property int initialPositionMs: 0
    property bool watermarkEnabled: true
    property bool headphonesRequired: false
    // The picture counts as shown once the player has played past the restore of the start
    // position; it stays shown when the lecture ends or pauses.
    readonly property bool picturePlaying: {
        const player = VideoPlaybackSession.player
        return player !== null && VideoPlaybackSession.sameVideo(sessionDescriptor())
                && player.playbackState === MediaPlayer.PlayingState && player.position > 0
                && !StreamController.restorationActive
    }
    property bool pictureShown: false

    onPicturePlayingChanged: {
        if (picturePlaying)
            pictureShown = true
    }

    // The session's descriptor: every key of the page but the start position.
    function sessionDescriptor() {
        return {
            videoUrl: videoUrl,
            videoRenditions: videoRenditions,
            videoFileSizeBytes: videoFileSizeBytes,
            downloadQualities: downloadQualities,
            courseId: courseId,
            lectureId: lectureId,
            sectionId: sectionId,
            videoTitle: videoTitle,
            courseTitle: courseTitle,
            posterUrl: posterUrl,
            watermarkEnabled: watermarkEnabled,
            headphonesRequired: headphonesRequired
        }
    }

    function leave() {
        VideoPlaybackSession.stop("navigation")
        StackView.view.pop()
    }

    function handOverToPictureInPicture() {
        VideoPlaybackSession.enterPictureInPicture("")
        StackView.view.pop()
    }

    objectName: "videoPlayerPage"
    title: videoTitle !== "" ? videoTitle : qsTr("Lecture video")
    showBack: true
    // The lines that tell which lecture this is and where it starts; the picture needs the room.
    details: [
        describe("videoUrl", videoUrl), describe("lectureId", lectureId), describe("courseId", courseId),
        describe("initialPositionMs", initialPositionMs), describe("watermarkEnabled", watermarkEnabled)
    ]
    onBackRequested: leave()

    Component.onCompleted: VideoPlaybackSession.open(sessionDescriptor(), videoOutput, initialPositionMs)
    Component.onDestruction: {
        if (VideoPlaybackSession.sameVideo(sessionDescriptor()) && !VideoPlaybackSession.inPictureInPicture)
            VideoPlaybackSession.stop("player_destruction")
    }

    FullscreenSession {
        id: fullscreen

        hostWindow: page.Window.window
    }

    Rectangle {
        objectName: "playerVideoFrame"
        width: 480
        height: 270
        color: Theme.mediaBackground
        radius: Theme.radius
        clip: true

        VideoOutput {
            id: videoOutput

            objectName: "playerVideoOutput"
            anchors.fill: parent
        }

        // Until the picture shows, the cover says the stream is being prepared.
        ProtectedContentShell {
            objectName: "playerProtectedShell"
            anchors.fill: parent
            contentCategory: "video"
            overlayOnly: true
            controlsVisible: false
            title: page.videoTitle
            contentState: page.pictureShown ? ProtectedContentShell.Ready : ProtectedContentShell.Loading
        }

        QuorinWatermark {
            objectName: "playerWatermark"
            z: 11
            visible: page.watermarkEnabled && displayText !== ""
        }
    }

    QuorinButton {
        objectName: "playerFullScreenButton"
        text: fullscreen.active ? qsTr("Leave full screen") : qsTr("Full screen")
        onClicked: fullscreen.toggle()
    }

    QuorinButton {
        objectName: "playerPictureInPictureButton"
        text: qsTr("Picture in picture")
        iconSource: "qrc:/qt/qml/Quorin/assets/icons/picture-in-picture.svg"
        enabled: VideoPlaybackSession.active
        onClicked: page.handOverToPictureInPicture()
    }
}
