import QtQuick
import QtQuick.Controls
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing

// The player's settings menu over a 400-pixel window, anchored to a gear-sized item near the
// window's top-left corner, so that the speed page has to keep inside the window.
Item {
    id: root

    width: 400
    height: 300

    Rectangle {
        id: anchorItem

        x: 10
        y: 10
        width: 32
        height: 32
        color: "grey"
    }

    Component {
        id: menuComponent

        PlayerSettingsMenu {
            parent: anchorItem
        }
    }

    SignalSpy {
        id: speedSpy

        signalName: "speedSelected"
    }

    TestCase {
        id: testCase

        name: "PlayerSettingsMenu"
        when: windowShown

        property var menu: null
        // Every signal of the menu, in order, as "name:argument".
        property var events: []

        function init() {
            failOnWarning(/.*/)
            SettingsController.language = "en"
            SettingsController.animationSpeedMultiplier = 0
            events = []
            menu = createTemporaryObject(menuComponent, root)
            verify(menu)
            for (const name of ["speedSelected", "volumeSelected", "mutedSelected", "fillSelected"])
                menu[name].connect(value => testCase.events.push(name + ":" + value))
            menu.qualitySelected.connect((label, url) => testCase.events.push("qualitySelected:" + label + "|" + url))
            speedSpy.target = menu
            speedSpy.clear()
        }

        function cleanupTestCase() {
            SettingsController.animationSpeedMultiplier = 1
        }

        function named(objectName) {
            const found = findChild(menu.contentItem, objectName)
            verify(found, objectName)
            return found
        }

        function openMenu() {
            menu.open()
            tryCompare(menu, "opened", true, 60000)
            tryVerify(() => menu.contentItem.children[0].currentItem !== null
                      && menu.contentItem.children[0].currentItem.objectName === "playerSettingsMainMenu", 60000)
        }

        function currentPage() {
            return named("playerSettingsStack").currentItem
        }

        // Opens a page from the main one and waits until it has slid in.
        function openPage(type, objectName) {
            openMenu()
            mouseClick(named("settingsRow_" + type))
            tryVerify(() => currentPage().objectName === objectName, 60000)
            tryVerify(() => !named("playerSettingsStack").busy, 60000)
            // Rows lay their items out before the next frame.
            waitForRendering(currentPage())
            return currentPage()
        }

        function test_normalizeSpeed_data() {
            return [
                { tag: "above the range", speed: 5, normalized: 3.0 },
                { tag: "zero", speed: 0, normalized: 0.25 },
                { tag: "negative", speed: -1, normalized: 0.25 },
                { tag: "not a number", speed: NaN, normalized: 1.0 },
                { tag: "infinite", speed: Infinity, normalized: 1.0 },
                { tag: "a text that is no number", speed: "fast", normalized: 1.0 },
                { tag: "down to the grid", speed: 1.02, normalized: 1.0 },
                { tag: "up to the grid", speed: 1.03, normalized: 1.05 },
                { tag: "a half upward", speed: 0.275, normalized: 0.3 },
                { tag: "a half that falls below", speed: 1.025, normalized: 1.0 },
                { tag: "another half below", speed: 0.725, normalized: 0.7 }
            ]
        }

        function test_normalizeSpeed(data) {
            compare(menu.normalizeSpeed(data.speed), data.normalized)
            menu.applySpeed(data.speed)
            compare(menu.currentSpeed, data.normalized)
            compare(events, ["speedSelected:" + data.normalized])
        }

        function test_numericSpeedText_data() {
            return [
                { tag: "normal", speed: 1.0, text: "1×", main: "Normal" },
                { tag: "one decimal", speed: 0.3, text: "0.3×", main: "0.3×" },
                { tag: "two decimals", speed: 1.05, text: "1.05×", main: "1.05×" },
                { tag: "the top", speed: 3.0, text: "3×", main: "3×" },
                { tag: "an owner's speed off the presets", speed: 0.75, text: "0.75×", main: "0.75×" }
            ]
        }

        function test_numericSpeedText(data) {
            compare(menu.numericSpeedText(data.speed), data.text)
            menu.currentSpeed = data.speed
            openMenu()
            compare(named("settingsValue_speed").text, data.main)
            mouseClick(named("settingsRow_speed"))
            tryVerify(() => currentPage().objectName === "speedMenuPanel", 60000)
            const slider = named("playbackSpeedSlider")
            compare(slider.value, data.speed)
            compare(slider.valueBubbleText, data.text)
            const selected = []
            for (let index = 0; index < 6; ++index) {
                if (named("speedPreset" + index).selected)
                    selected.push(index)
            }
            const presetIndex = menu.speedPresets.indexOf(data.speed)
            compare(selected, presetIndex >= 0 ? [presetIndex] : [], "the selected presets")
            compare(named("speedPreset1").text, "Normal")
            compare(named("speedPreset5").text, "3×")
            compare(events, [], "showing a speed reports none")
        }

        function test_stepper_data() {
            return [
                { tag: "plus reaches the last preset", button: "increaseSpeedButton", start: 2.95, result: 3.0,
                  preset: 5, minusEnabled: true, plusEnabled: false },
                { tag: "plus off the presets", button: "increaseSpeedButton", start: 1.0, result: 1.05,
                  preset: -1, minusEnabled: true, plusEnabled: true },
                { tag: "minus to a preset", button: "decreaseSpeedButton", start: 0.55, result: 0.5, preset: 0,
                  minusEnabled: true, plusEnabled: true },
                { tag: "minus to the bottom", button: "decreaseSpeedButton", start: 0.3, result: 0.25, preset: -1,
                  minusEnabled: false, plusEnabled: true }
            ]
        }

        function test_stepper(data) {
            menu.currentSpeed = data.start
            openPage("speed", "speedMenuPanel")
            mouseClick(named(data.button))
            compare(menu.currentSpeed, data.result)
            compare(events, ["speedSelected:" + data.result])
            compare(named("decreaseSpeedButton").enabled, data.minusEnabled)
            compare(named("increaseSpeedButton").enabled, data.plusEnabled)
            compare(named("playbackSpeedSlider").valueBubbleText, menu.numericSpeedText(data.result))
            compare(named("settingsValue_speed").text, menu.displaySpeed(data.result))
            for (let index = 0; index < 6; ++index)
                compare(named("speedPreset" + index).selected, index === data.preset, "preset " + index)
            compare(Qt.colorEqual(named("decreaseSpeedButtonGlyph").color, menu.mutedTextColor), !data.minusEnabled,
                    "the minus glyph")
            // A disabled button takes no click.
            if (!data.minusEnabled || !data.plusEnabled) {
                mouseClick(named(data.minusEnabled ? "increaseSpeedButton" : "decreaseSpeedButton"))
                compare(events.length, 1, JSON.stringify(events))
            }
        }

        function test_presetAgain() {
            openPage("speed", "speedMenuPanel")
            verify(named("speedPreset1").selected, "Normal is selected at 1.0")
            mouseClick(named("speedPreset1"))
            mouseClick(named("speedPreset1"))
            compare(events, ["speedSelected:1", "speedSelected:1"])
            mouseClick(named("speedPreset3"))
            compare(menu.currentSpeed, 1.5)
            compare(named("playbackSpeedSlider").value, 1.5)
        }

        function test_volume_data() {
            return [
                { tag: "down to 0, not muted", start: 0.01, muted: false, key: Qt.Key_Left, events: ["volumeSelected:0"] },
                { tag: "up while muted", start: 0.29, muted: true, key: Qt.Key_Right,
                  events: ["mutedSelected:false", "volumeSelected:0.3"] },
                { tag: "down while muted, still audible", start: 0.5, muted: true, key: Qt.Key_Left,
                  events: ["mutedSelected:false", "volumeSelected:0.49"] }
            ]
        }

        function test_volume(data) {
            menu.currentVolume = data.start
            menu.muted = data.muted
            openPage("audio", "audioMenuPanel")
            const slider = named("settingsVolumeSlider")
            slider.forceActiveFocus()
            keyClick(data.key)
            compare(events.length, data.events.length, JSON.stringify(events))
            for (let index = 0; index < events.length; ++index) {
                const [name, value] = events[index].split(":")
                const [expectedName, expectedValue] = data.events[index].split(":")
                compare(name, expectedName)
                if (expectedValue === "false")
                    compare(value, "false")
                else
                    fuzzyCompare(Number(value), Number(expectedValue), 0.0001)
            }
            // The menu changes nothing until its owner answers.
            compare(menu.muted, data.muted)
            compare(menu.currentVolume, data.start)
        }

        function test_audioLooks_data() {
            return [
                { tag: "low", volume: 0.49, muted: false, icon: "volume-low.svg", value: "49%", name: "Mute" },
                { tag: "high", volume: 0.5, muted: false, icon: "volume-high.svg", value: "50%", name: "Mute" },
                { tag: "a rounded half", volume: 0.425, muted: false, icon: "volume-low.svg", value: "43%",
                  name: "Mute" },
                { tag: "zero, not muted", volume: 0, muted: false, icon: "volume-muted.svg", value: "0%",
                  name: "Mute" },
                { tag: "muted", volume: 0.9, muted: true, icon: "volume-muted.svg", value: "Muted", name: "Unmute" }
            ]
        }

        function test_audioLooks(data) {
            menu.currentVolume = data.volume
            menu.muted = data.muted
            openMenu()
            compare(named("settingsValue_audio").text, data.value)
            compare(menu.mainValue("audio"), data.value)
            mouseClick(named("settingsRow_audio"))
            tryVerify(() => currentPage().objectName === "audioMenuPanel", 60000)
            verify(String(named("settingsMuteIcon").source).endsWith("/" + data.icon), named("settingsMuteIcon").source)
            const muteButton = named("settingsMuteButton")
            compare(muteButton.Accessible.name, data.name)
            mouseClick(muteButton)
            compare(events, ["mutedSelected:" + !data.muted], "the button sends no volume")
        }

        function test_quality_data() {
            const list = [{ label: "Auto", url: "https://m.test/master.m3u8" },
                          { label: "1080p", url: "https://m.test/1080.m3u8" },
                          { label: "720p", url: "https://m.test/720.m3u8" }]
            return [
                { tag: "Auto", qualities: list, current: "Auto", automatic: false, marked: [0] },
                { tag: "a fixed quality", qualities: list, current: "720p", automatic: false, marked: [2] },
                { tag: "Auto with its rendition", qualities: list, current: "Auto · 720p", automatic: false,
                  marked: [] },
                { tag: "automatic", qualities: list, current: "Auto · 720p", automatic: true, marked: [0] },
                { tag: "another case", qualities: list, current: "720P", automatic: false, marked: [] }
            ]
        }

        function test_quality(data) {
            menu.qualities = data.qualities
            menu.currentQualityLabel = data.current
            menu.automaticQuality = data.automatic
            openMenu()
            compare(named("settingsValue_quality").text, data.current)
            const page = openPage("quality", "qualityMenuPanel")
            compare(page.count, data.qualities.length)
            const marked = []
            for (let index = 0; index < page.count; ++index) {
                if (named("qualityMark" + index).visible)
                    marked.push(index)
            }
            compare(marked, data.marked)
            mouseClick(named("qualityRow2"))
            compare(events, ["qualitySelected:720p|https://m.test/720.m3u8"])
            tryCompare(menu, "visible", false, 60000)
            openMenu()
            compare(currentPage().objectName, "playerSettingsMainMenu")
            compare(menu.width, 250)
        }

        // While the lecture's downloaded copy plays, its quality carries the mark whatever was asked
        // for, Auto too, and its row says it is the downloaded copy; a list without its quality
        // gets a row for the copy, which switches to nothing.
        function test_downloadedCopy_data() {
            const list = [{ label: "Auto", url: "https://m.test/master.m3u8" },
                          { label: "1080p", url: "https://m.test/1080.m3u8" },
                          { label: "720p", url: "https://m.test/720.m3u8" }]
            return [
                { tag: "its quality listed", qualities: list, current: "720p", automatic: false,
                  rows: ["Auto", "1080p", "720p"], marked: 2, value: "720p" },
                { tag: "Auto asked for", qualities: list, current: "720p", automatic: true,
                  rows: ["Auto", "1080p", "720p"], marked: 2, value: "720p" },
                { tag: "its quality not listed", qualities: list.slice(0, 1), current: "480p", automatic: true,
                  rows: ["Auto", "480p"], marked: 1, value: "480p" },
                { tag: "its quality unknown", qualities: list, current: "", automatic: false,
                  rows: ["Auto", "1080p", "720p", "Downloaded copy"], marked: 3, value: "Downloaded copy" }
            ]
        }

        function test_downloadedCopy(data) {
            menu.qualities = data.qualities
            menu.currentQualityLabel = data.current
            menu.automaticQuality = data.automatic
            menu.downloadedCopy = true
            openMenu()
            compare(named("settingsValue_quality").text, data.value)
            const page = openPage("quality", "qualityMenuPanel")
            compare(page.count, data.rows.length)
            const texts = []
            const marked = []
            const captioned = []
            for (let index = 0; index < page.count; ++index) {
                texts.push(named("qualityLabel" + index).text)
                if (named("qualityMark" + index).visible)
                    marked.push(index)
                if (named("qualityCopyCaption" + index).visible)
                    captioned.push(index)
            }
            compare(texts, data.rows)
            compare(marked, [data.marked])
            compare(captioned, data.current === "" ? [] : [data.marked], "the copy's row says what it is")
            if (data.current !== "")
                compare(named("qualityCopyCaption" + data.marked).text, "Downloaded copy")
            const copyIsListed = data.qualities.some(entry => entry.label === data.current)
            mouseClick(named("qualityRow" + data.marked))
            tryCompare(menu, "visible", false, 60000)
            compare(events, copyIsListed ? ["qualitySelected:" + data.current + "|" + data.qualities[data.marked].url]
                                         : [], "the copy's own row switches to nothing")
            // The copy no longer plays: the list is the one given, marked as before.
            menu.downloadedCopy = false
            compare(menu.shownQualities.length, data.qualities.length)
            compare(menu.isQualityMarked("Auto"), data.automatic)
        }

        function test_downloadedCopyInArabic() {
            SettingsController.language = "ar"
            menu.qualities = [{ label: "Auto", url: "https://m.test/master.m3u8" }]
            menu.currentQualityLabel = ""
            menu.downloadedCopy = true
            openMenu()
            compare(named("settingsValue_quality").text, "النسخة المنزّلة")
            SettingsController.language = "en"
        }

        function test_qualityAutoTranslated() {
            SettingsController.language = "ar"
            menu.qualities = [{ label: "Auto", url: "https://m.test/master.m3u8" }]
            openPage("quality", "qualityMenuPanel")
            verify(menu.displayQuality("Auto") !== "Auto", "translated")
            mouseClick(named("qualityRow0"))
            compare(events, ["qualitySelected:Auto|https://m.test/master.m3u8"], "the label is reported as it is")
            SettingsController.language = "en"
        }

        function test_qualityList_data() {
            return [
                { tag: "empty", count: 0, height: 48 + 20 },
                { tag: "two", count: 2, height: 48 + 80 + 20 },
                { tag: "ten", count: 10, height: 300 }
            ]
        }

        function test_qualityList(data) {
            const list = []
            for (let index = 0; index < data.count; ++index)
                list.push({ label: (1000 - index * 90) + "p", url: "https://m.test/" + index })
            menu.qualities = list
            const page = openPage("quality", "qualityMenuPanel")
            compare(page.count, data.count)
            compare(menu.height, data.height)
            compare(page.contentHeight, 48 + 40 * data.count)
            if (data.count === 10) {
                verify(page.contentHeight > page.height, "the rows scroll")
                page.positionViewAtEnd()
                tryVerify(() => page.contentY > 0, 60000)
                verify(named("settingsBackRow").mapToItem(page, 0, 0).y < 0, "the back row scrolls with the rows")
            }
        }

        function test_geometry_data() {
            return [
                { tag: "main", type: "", objectName: "playerSettingsMainMenu", height: 212 },
                { tag: "audio", type: "audio", objectName: "audioMenuPanel", height: 146 },
                { tag: "speed", type: "speed", objectName: "speedMenuPanel", height: 186 }
            ]
        }

        function test_geometry(data) {
            if (data.type === "")
                openMenu()
            else
                openPage(data.type, data.objectName)
            compare(menu.height, data.height)
            if (data.type === "speed") {
                // 400 wide: the page keeps 8 px from the window's left and top edges.
                compare(menu.width, 384)
                const corner = anchorItem.mapToItem(null, menu.x, menu.y)
                compare(corner.x, 8)
                compare(corner.y, 8)
                compare(menu.speedMenuActive, true)
            } else {
                compare(menu.width, 250)
                compare(menu.x, -menu.width / 2 + 16)
                compare(menu.y, -menu.height - 10)
            }
            // Back on the main page the compact width and place return.
            if (data.type !== "") {
                mouseClick(named("settingsBackRow"))
                tryVerify(() => currentPage().objectName === "playerSettingsMainMenu", 60000)
                compare(menu.width, 250)
                compare(menu.x, -125 + 16)
                compare(menu.y, -212 - 10)
            }
        }

        function test_speedWidthWithoutOverlay() {
            const loose = createTemporaryObject(menuComponent, null, { parent: null })
            verify(loose)
            compare(loose.speedMenuWidth(), 440)
            compare(loose.clampedSpeedX(440), -220 + 16)
            compare(loose.clampedSpeedY(186), -196)
        }

        function test_escapeClosesSpeedPage() {
            openPage("speed", "speedMenuPanel")
            keyClick(Qt.Key_Escape)
            tryCompare(menu, "visible", false, 60000)
            openMenu()
            compare(currentPage().objectName, "playerSettingsMainMenu")
            compare(menu.width, 250)
        }

        function test_framing_data() {
            return [
                { tag: "fit", fill: false, value: "Fit" },
                { tag: "fill", fill: true, value: "Fill · crops" }
            ]
        }

        function test_framing(data) {
            menu.fillVideo = data.fill
            openMenu()
            compare(named("settingsValue_framing").text, data.value)
            compare(named("settingsChevron_framing").visible, false)
            compare(named("settingsChevron_quality").visible, true)
            mouseClick(named("settingsRow_framing"))
            compare(events, ["fillSelected:" + !data.fill])
            compare(menu.opened, true)
            compare(currentPage().objectName, "playerSettingsMainMenu")
            compare(named("settingsValue_framing").text, data.value, "unchanged until the owner answers")
        }
    }
}
