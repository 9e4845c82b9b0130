import QtQuick
import QtTest
import Quorin
import Quorin.Controllers

// The picture-in-picture overlay on its own, over a 480 × 270 frame: what its buttons show and
// report, the keyboard ring, when it reports interaction, its sizes and its titles in both
// languages.
Item {
    id: root

    width: 480
    height: 270

    Component {
        id: controlsComponent

        VideoPictureInPictureControls {
            anchors.fill: parent
            videoTitle: "Velocity and acceleration"
            courseTitle: "Foundations of Physics"
        }
    }

    TestCase {
        id: testCase

        name: "PipControls"
        when: windowShown

        property var controls: null
        property var events: []

        readonly property var buttonNames: ["pipSeekBackwardButton", "pipPlayPauseButton", "pipSeekForwardButton",
                                            "pipMuteButton", "pipReturnButton", "pipCloseButton"]

        function init() {
            failOnWarning(/.*/)
            SettingsController.language = "en"
            events = []
            controls = createTemporaryObject(controlsComponent, root)
            verify(controls)
            for (const name of ["seekBackwardRequested", "playbackRequested", "replayRequested",
                                "seekForwardRequested", "muteRequested", "returnRequested", "closeRequested",
                                "interacted"])
                controls[name].connect(() => testCase.events.push(name))
        }

        function cleanup() {
            SettingsController.language = "en"
        }

        function named(objectName) {
            const found = findChild(controls, objectName)
            verify(found, objectName)
            return found
        }

        function clicked(objectName) {
            mouseClick(named(objectName))
            return events.filter(event => event !== "interacted")
        }

        function test_middleButton_data() {
            return [
                { tag: "paused", playing: false, ended: false, icon: "play.svg", tip: "Play",
                  emitted: "playbackRequested" },
                { tag: "playing", playing: true, ended: false, icon: "pause.svg", tip: "Pause",
                  emitted: "playbackRequested" },
                { tag: "ended", playing: false, ended: true, icon: "replay.svg", tip: "Replay",
                  emitted: "replayRequested" },
                { tag: "ended while playing", playing: true, ended: true, icon: "replay.svg", tip: "Replay",
                  emitted: "replayRequested" }
            ]
        }

        function test_middleButton(data) {
            controls.playing = data.playing
            controls.ended = data.ended
            const button = named("pipPlayPauseButton")
            verify(String(named("pipPlayPauseButtonIcon").source).endsWith("/" + data.icon))
            compare(button.tooltipText, data.tip)
            compare(button.Accessible.name, data.tip)
            compare(clicked("pipPlayPauseButton"), [data.emitted])
        }

        function test_buttons_data() {
            return [
                { tag: "seek backward", name: "pipSeekBackwardButton", muted: false, icon: "replay-10.svg",
                  tip: "Seek backward 10 seconds", emitted: "seekBackwardRequested" },
                { tag: "seek forward", name: "pipSeekForwardButton", muted: false, icon: "forward-10.svg",
                  tip: "Seek forward 10 seconds", emitted: "seekForwardRequested" },
                { tag: "mute", name: "pipMuteButton", muted: false, icon: "volume-high.svg", tip: "Mute",
                  emitted: "muteRequested" },
                { tag: "unmute", name: "pipMuteButton", muted: true, icon: "volume-muted.svg", tip: "Unmute",
                  emitted: "muteRequested" },
                { tag: "return", name: "pipReturnButton", muted: false, icon: "return-to-player.svg",
                  tip: "Return to player", emitted: "returnRequested" },
                { tag: "close", name: "pipCloseButton", muted: false, icon: "close.svg",
                  tip: "Close picture in picture", emitted: "closeRequested" }
            ]
        }

        function test_buttons(data) {
            controls.muted = data.muted
            verify(String(named(data.name + "Icon").source).endsWith("/" + data.icon))
            compare(named(data.name).tooltipText, data.tip)
            compare(clicked(data.name), [data.emitted])
        }

        function test_tabRing() {
            named("pipSeekBackwardButton").forceActiveFocus()
            for (let step = 1; step <= 6; ++step) {
                keyClick(Qt.Key_Tab)
                verify(named(buttonNames[step % 6]).activeFocus, "Tab to " + buttonNames[step % 6])
            }
            for (let step = 5; step >= 0; --step) {
                keyClick(Qt.Key_Backtab, Qt.ShiftModifier)
                verify(named(buttonNames[step]).activeFocus, "Shift+Tab to " + buttonNames[step])
            }
        }

        function test_interaction_data() {
            return [
                { tag: "hover", way: "hover" },
                { tag: "focus", way: "focus" },
                { tag: "press", way: "press" }
            ]
        }

        function test_interaction(data) {
            const button = named("pipReturnButton")
            if (data.way === "hover")
                mouseMove(button, button.width / 2, button.height / 2)
            else if (data.way === "focus")
                button.forceActiveFocus()
            else
                mousePress(button)
            verify(events.indexOf("interacted") >= 0, data.way)
            if (data.way === "press")
                mouseRelease(button)
        }

        function test_pillBackgroundIsNoInteraction() {
            const pill = named("pipControlPill")
            // The pill's rim, left of its first button.
            mouseMove(pill, 3, pill.height / 2)
            mouseClick(pill, 3, pill.height / 2)
            compare(events, [])
        }

        function test_sizes_data() {
            return [
                { tag: "the test frame", width: 480, height: 270 },
                { tag: "narrow", width: 200, height: 112 },
                { tag: "tall", width: 480, height: 600 }
            ]
        }

        function test_sizes(data) {
            controls.anchors.fill = undefined
            controls.width = data.width
            controls.height = data.height
            const pill = named("pipControlPill")
            verify(pill.width <= data.width - 20, "pill " + pill.width)
            compare(pill.width, Math.min(pill.implicitWidth, data.width - 20))
            compare(named("pipTitleOverlay").height, Math.min(112, 0.42 * data.height))
            compare(pill.y + pill.height, data.height - 14)
        }

        function test_titles_data() {
            return [
                { tag: "English", language: "en", course: "Foundations of Physics", alignment: Text.AlignLeft },
                { tag: "Arabic", language: "ar", course: "Foundations of Physics", alignment: Text.AlignRight },
                { tag: "no course", language: "en", course: "", alignment: Text.AlignLeft }
            ]
        }

        function test_titles(data) {
            SettingsController.language = data.language
            controls.courseTitle = data.course
            controls.videoTitle = "A very long lecture title that cannot possibly fit on the one line of the scrim"
            const title = named("pipVideoTitle")
            const course = named("pipCourseTitle")
            compare(course.visible, data.course !== "")
            compare(title.horizontalAlignment, data.alignment)
            compare(course.horizontalAlignment, data.alignment)
            // As drawn, whatever mirrors around them.
            compare(title.effectiveHorizontalAlignment, data.alignment)
            compare(course.effectiveHorizontalAlignment, data.alignment)
            verify(title.truncated, "elided")
            compare(title.lineCount, 1)
            // The buttons keep their order in every language.
            let previous = -1
            for (const name of buttonNames) {
                const x = named(name).mapToItem(root, 0, 0).x
                verify(x > previous, name + " after the one before")
                previous = x
            }
        }

        function test_focusBorder() {
            const pill = named("pipControlPill")
            verify(Qt.colorEqual(pill.border.color, Theme.mediaBorder))
            controls.controlFocusActive = true
            verify(Qt.colorEqual(pill.border.color, Theme.primary))
        }

        function test_ownsItem() {
            verify(controls.ownsItem(named("pipMuteButton")))
            verify(controls.ownsItem(controls))
            verify(!controls.ownsItem(root))
            verify(!controls.ownsItem(null))
        }
    }
}
