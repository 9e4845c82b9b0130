import QtQuick
import QtQuick.Controls
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing

// The player's speeds in Arabic, as drawn on a real scene graph: the number comes before its sign
// as in English, on the settings menu's main row, its presets and its slider's bubble, and in the
// shortcuts sheet's speed row inside its Arabic words. Each text is drawn as it shows and again
// with its number and sign forced into that order by explicit direction marks; the two pictures
// are the same.
Item {
    id: root

    width: 900
    height: 500

    Rectangle {
        id: anchorItem

        x: 420
        y: 420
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

    Component {
        id: sheetComponent

        VideoShortcutsSheet {
            anchors.centerIn: parent
        }
    }

    TestCase {
        id: testCase

        name: "SpeedTextsInArabic"
        when: windowShown

        function init() {
            failOnWarning(/.*/)
            SettingsController.language = "ar"
            SettingsController.animationSpeedMultiplier = 0
        }

        function cleanup() {
            SettingsController.language = "en"
            SettingsController.animationSpeedMultiplier = 1
        }

        function found(parentItem, objectName) {
            const item = findChild(parentItem, objectName)
            verify(item, objectName)
            return item
        }

        // Pixels that differ between two pictures of the window within an item's place.
        function differingPixels(first, second, place) {
            let count = 0
            for (let y = Math.floor(place.y); y < Math.ceil(place.y + place.height); ++y) {
                for (let x = Math.floor(place.x); x < Math.ceil(place.x + place.width); ++x) {
                    if (!Qt.colorEqual(first.pixel(x, y), second.pixel(x, y)))
                        ++count
                }
            }
            return count
        }

        // Whether the item draws its text nearer to the right order than to the wrong one, each
        // forced by explicit direction marks into the same item. The pictures are of the whole
        // window (the item may stand in the window's overlay); only the item's text changes.
        // Forced marks can move a centred text by a fraction of a pixel, so the pictures are
        // weighed, not matched.
        function readsInOrder(item, rightOrder, wrongOrder) {
            // A picture lays the window out first: the item's place is read after it.
            const pictureWith = text => {
                item.text = text
                return grabImage(root)
            }
            const text = item.text
            const shown = grabImage(root)
            const place = item.mapToItem(root, 0, 0, item.width, item.height)
            const right = pictureWith(rightOrder)
            const wrong = pictureWith(wrongOrder)
            item.text = text
            verify(differingPixels(right, wrong, place) > 0, "the two orders draw apart in " + JSON.stringify(place))
            return differingPixels(shown, right, place) < differingPixels(shown, wrong, place)
        }

        // Number and sign in English order, and the other way round.
        function speedOrders(number) {
            return ["\u202d" + number + "\u00d7\u202c", "\u202d\u00d7" + number + "\u202c"]
        }

        function test_menu_data() {
            return [
                { tag: "0.5", speed: 0.5, number: "0.5", preset: "speedPreset0" },
                { tag: "1.25", speed: 1.25, number: "1.25", preset: "speedPreset2" },
                { tag: "3", speed: 3.0, number: "3", preset: "speedPreset5" }
            ]
        }

        function test_menu(row) {
            const text = row.number + "\u00d7"
            const [right, wrong] = speedOrders(row.number)
            const menu = createTemporaryObject(menuComponent, root)
            menu.currentSpeed = row.speed
            menu.open()
            tryVerify(() => menu.opened, 60000, "the menu")
            const mainValue = found(menu.contentItem, "settingsValue_speed")
            compare(mainValue.text, text)
            verify(readsInOrder(mainValue, right, wrong), "the main row reads " + text)
            menu.openPage("speed")
            const stack = found(menu.contentItem, "playerSettingsStack")
            tryVerify(() => stack.currentItem.objectName === "speedMenuPanel" && !stack.busy, 60000, "the speed page")
            const preset = found(stack.currentItem, row.preset)
            compare(preset.text, text)
            verify(readsInOrder(preset, right, wrong), "the preset reads " + text)
            const bubble = found(stack.currentItem, "sliderValueBubbleLabel")
            compare(bubble.text, text)
            verify(readsInOrder(bubble, right, wrong), "the bubble reads " + text)
        }

        function test_sheet() {
            const sheet = createTemporaryObject(sheetComponent, root)
            sheet.open()
            tryVerify(() => sheet.opened, 60000, "the sheet")
            const description = found(sheet.contentItem, "shortcutDescription-< / >")
            const phrase = "\u2212/+ 0.25\u00d7"
            const words = description.text.replace(/\u200e/g, "")
            verify(/[\u0600-\u06ff]/.test(words) && words.endsWith(phrase), words)
            // The Arabic words right to left, then the phrase in English order, embedded; unmarked,
            // the phrase takes the Arabic direction and its sign moves before the number.
            const embedded = words.slice(0, words.length - phrase.length) + "\u202a" + phrase + "\u202c"
            verify(readsInOrder(description, embedded, words), "the sheet reads " + phrase + " after its words")
        }
    }
}
