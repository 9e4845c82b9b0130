import QtQuick
import QtQuick.Controls
import QtTest
import Quorin
import Quorin.Controllers
import "ControlChecks.js" as Checks

Item {
    id: root

    width: 1000
    height: 800

    readonly property var longModel: {
        const groups = []
        for (let g = 0; g < 4; ++g) {
            const rows = []
            for (let r = 0; r < 6; ++r)
                rows.push({ key: "K" + g + "-" + r, desc: "A description long enough to wrap when the sheet is narrow, "
                                                          + "and to make the list taller than the sheet " + r })
            groups.push({ category: "Group " + g, shortcuts: rows })
        }
        return groups
    }

    Component {
        id: pageComponent

        Item {
            property alias sheet: sheet

            QuorinShortcutsOverlay {
                id: sheet
            }
        }
    }

    Component {
        id: plainPageComponent

        Item {}
    }

    Component {
        id: buttonComponent

        HelpCircleButton {}
    }

    TestCase {
        name: "ShortcutsSheet"
        when: windowShown

        function init() {
            failOnWarning(/.*/)
            SettingsController.language = "en"
            SettingsController.animationSpeedMultiplier = 0
        }

        function cleanup() {
            SettingsController.language = "en"
            SettingsController.themeMode = "system"
            SettingsController.animationSpeedMultiplier = 1
        }

        function openSheet(width, height, model) {
            const page = createTemporaryObject(pageComponent, root, { width: width, height: height })
            verify(page)
            if (model !== undefined)
                page.sheet.shortcutModel = model
            page.sheet.open()
            tryCompare(page.sheet, "opened", true)
            return page
        }

        function test_size_data() {
            return [
                { tag: "room to spare", width: 1000, height: 800, sheetWidth: 840, sheetHeight: 400 },
                { tag: "small page", width: 600, height: 300, sheetWidth: 568, sheetHeight: 268 },
                { tag: "narrower than 872", width: 871, height: 431, sheetWidth: 839, sheetHeight: 399 },
                { tag: "32 wide", width: 32, height: 32, sheetWidth: 0, sheetHeight: 0 },
                { tag: "20 wide", width: 20, height: 500, sheetWidth: 0, sheetHeight: 400 }
            ]
        }

        function test_size(data) {
            const page = openSheet(data.width, data.height)
            compare(page.sheet.width, data.sheetWidth)
            compare(page.sheet.height, data.sheetHeight)
        }

        function test_emptyModel() {
            const page = openSheet(1000, 800, [])
            const sheet = page.sheet
            const title = findChild(sheet.contentItem, "shortcutsTitle")
            verify(title)
            compare(title.text, "Keyboard shortcuts")
            verify(title.visible)
            const close = findChild(sheet.contentItem, "shortcutsCloseButton")
            verify(close && close.visible)
            const scroll = findChild(sheet.contentItem, "shortcutsScrollView")
            verify(scroll && scroll.visible)
            compare(findChild(sheet.contentItem, "shortcutList-0"), null)
            // Neither a sheet nor its button counts as a dialog.
            compare(Theme.activeDialogs, 0)
            mouseClick(close)
            tryCompare(sheet, "opened", false)
        }

        function test_namesAndBadges() {
            const model = [{ category: "Answers", shortcuts: [{ key: "A", desc: "Select" },
                                                              { key: "a very long key text that cannot fit", desc: "Long" }] },
                           { category: "Navigation", shortcuts: [{ key: "Up / Down", desc: "Move" }] }]
            const page = openSheet(1000, 800, model)
            const content = findChild(page.sheet.contentItem, "shortcutsContent")
            verify(content)
            verify(findChild(content, "shortcutList-0"))
            verify(findChild(content, "shortcutList-1"))
            const row = findChild(content, "shortcutRow-Up / Down")
            verify(row)
            const description = findChild(content, "shortcutDescription-Up / Down")
            compare(description.text, "Move")
            const cap = Math.max(96, 0.34 * content.width)
            const shortBadge = findChild(content, "shortcutKey-A")
            verify(shortBadge.width < cap)
            verify(shortBadge.height >= 28)
            const longBadge = findChild(content, "shortcutKey-a very long key text that cannot fit")
            compare(longBadge.width, cap)
            // The key wraps inside the badge, which grows in height.
            verify(longBadge.height > 28)
            // Side by side, 12 apart, the badge at the start.
            const badgeRight = longBadge.mapToItem(content, longBadge.width, 0).x
            const descriptionLeft = findChild(content, "shortcutDescription-a very long key text that cannot fit")
                .mapToItem(content, 0, 0).x
            // The layout puts items on whole pixels.
            fuzzyCompare(descriptionLeft - badgeRight, 12, 1)
        }

        // Key names are set in a fixed-width face, except translated words: a fixed-width face
        // draws Arabic letters apart.
        function test_keyFace_data() {
            return [
                { tag: "Latin key", key: "Space", face: "monospace" },
                { tag: "arrows", key: "< / >", face: "monospace" },
                { tag: "Arabic words", key: "نقر مزدوج في المنتصف", face: "" }
            ]
        }

        function test_keyFace(data) {
            const page = openSheet(1000, 800, [{ category: "Playback", shortcuts: [{ key: data.key, desc: "Play" }] }])
            const badge = findChild(page.sheet.contentItem, "shortcutKey-" + data.key)
            verify(badge)
            const label = badge.children[0]
            compare(label.text, data.key)
            compare(label.font.family, data.face === "" ? Theme.fontFamily : data.face)
        }

        // On the light theme's white sheet the badge needs an outline that stands out; over video
        // and in the dark theme the faint white badge of the dark palette stays.
        function test_keyBadgesStandOut_data() {
            return [
                { tag: "light", theme: "light", media: false, outlined: true },
                { tag: "dark", theme: "dark", media: false, outlined: false },
                { tag: "light, over video", theme: "light", media: true, outlined: false },
                { tag: "dark, over video", theme: "dark", media: true, outlined: false }
            ]
        }

        function test_keyBadgesStandOut(data) {
            SettingsController.themeMode = data.theme
            const page = createTemporaryObject(pageComponent, root, { width: 1000, height: 800 })
            page.sheet.mediaStyle = data.media
            page.sheet.shortcutModel = [{ category: "Answers", shortcuts: [{ key: "Space", desc: "Select" }] }]
            page.sheet.open()
            tryCompare(page.sheet, "opened", true)
            const badge = findChild(page.sheet.contentItem, "shortcutKey-Space")
            const sheetColour = page.sheet.surfaceColor
            const keyText = badge.children[0]
            const fill = Checks.over(badge.color, sheetColour)
            verify(Checks.contrastRatio(keyText.color, fill) >= 4.5, "the key reads on its badge")
            if (!data.outlined) {
                verify(Checks.coloursClose(badge.color, "#1affffff"), Checks.describe(badge.color, "#1affffff"))
                compare(badge.border.width, 0)
                return
            }
            compare(badge.border.width, 1)
            const ratio = Checks.contrastRatio(badge.border.color, sheetColour)
            verify(ratio >= 3, "the badge's outline is " + ratio.toFixed(2) + ":1 on the sheet")
            verify(Checks.contrastRatio(fill, sheetColour) > 1.1, "the badge has a fill of its own")
        }

        function test_longListScrollsVertically() {
            const page = openSheet(600, 300, root.longModel)
            const sheet = page.sheet
            const scroll = findChild(sheet.contentItem, "shortcutsScrollView")
            const content = findChild(sheet.contentItem, "shortcutsContent")
            // Positioners lay out when the scene is next polished.
            tryVerify(() => content.height > scroll.height, 2000, content.height + " in " + scroll.height)
            compare(content.width, scroll.availableWidth)
            const vertical = findChild(sheet.contentItem, "shortcutVerticalScrollBar")
            const horizontal = findChild(sheet.contentItem, "shortcutHorizontalScrollBar")
            verify(vertical)
            verify(horizontal)
            verify(vertical.size < 1)
            compare(horizontal.policy, ScrollBar.AlwaysOff)
            compare(scroll.contentItem.contentWidth, scroll.availableWidth)
        }

        // The lecture page's and the quiz page's own sheets in the smallest window the client
        // opens, 640 × 480: a row the sheet's edge cuts, or one below it, is one the bar says is
        // there, shown while nothing moves; scrolling brings every row whole into view; and the
        // bar stands beside the rows, not over their ends.
        function test_everyRowWholeOrReachable_data() {
            const lecture = "components/player/VideoShortcutsSheet.qml"
            const quiz = "screens/quiz/QuizShortcutsSheet.qml"
            return [
                { tag: "lecture, English", document: lecture, properties: {}, language: "en" },
                { tag: "lecture, Arabic", document: lecture, properties: {}, language: "ar" },
                { tag: "quiz, English", document: quiz, properties: { wideNavigation: true }, language: "en" },
                { tag: "quiz, Arabic", document: quiz, properties: { wideNavigation: false }, language: "ar" }
            ]
        }

        function test_everyRowWholeOrReachable(data) {
            SettingsController.language = data.language
            mouseMove(root, root.width - 1, root.height - 1)
            const page = createTemporaryObject(plainPageComponent, root, { width: 640, height: 480 })
            const component = Qt.createComponent("qrc:/qt/qml/Quorin/ui/" + data.document)
            compare(component.status, Component.Ready, component.errorString())
            const sheet = component.createObject(page, data.properties)
            verify(sheet)
            sheet.open()
            tryCompare(sheet, "opened", true)
            const scroll = findChild(sheet.contentItem, "shortcutsScrollView")
            const view = scroll.contentItem
            const content = findChild(sheet.contentItem, "shortcutsContent")
            const bar = findChild(sheet.contentItem, "shortcutVerticalScrollBar")
            const rows = []
            for (const group of sheet.shortcutModel) {
                for (const shortcut of group.shortcuts)
                    rows.push(findChild(content, "shortcutRow-" + shortcut.key))
            }
            verify(rows.length > 0 && rows.every(row => row !== null))
            const last = rows[rows.length - 1]
            // Positioners lay out when the scene is next polished.
            tryVerify(() => last.mapToItem(content, 0, 0).y > 0, 2000, "the rows are laid out")
            const whole = row => {
                const top = row.mapToItem(view, 0, 0).y
                return top >= -0.5 && top + row.height <= view.height + 0.5
            }
            const hidden = rows.filter(row => !whole(row))
            if (hidden.length > 0) {
                verify(bar.visible, "no bar for " + hidden.length + " rows cut or below the edge")
                // At rest: nothing scrolls, nothing points at the bar, no fade runs.
                const fade = findChild(bar, "quorinScrollBarFade")
                tryVerify(() => !bar.active && !bar.lingering && !fade.running, 3000, "the bar at rest")
                compare(bar.opacity, 1, hidden.length + " rows are cut or below the edge, and the bar is hidden")
            }
            const bottom = Math.max(0, view.contentHeight - view.height)
            for (const row of rows) {
                view.contentY = Math.min(bottom, row.mapToItem(content, 0, 0).y)
                verify(whole(row), row.objectName + " comes whole into view")
                const start = row.mapToItem(scroll, 0, 0).x
                if (bar.visible && data.language === "ar")
                    verify(start >= bar.x + bar.width, row.objectName + " runs under the bar")
                else if (bar.visible)
                    verify(start + row.width <= bar.x, row.objectName + " runs under the bar")
            }
        }

        function test_mirroring_data() {
            return [
                { tag: "English: Close at the right", language: "en", mirrored: false },
                { tag: "Arabic: Close at the left", language: "ar", mirrored: true }
            ]
        }

        function test_mirroring(data) {
            SettingsController.language = data.language
            const page = openSheet(1000, 800, [{ category: "Answers", shortcuts: [{ key: "A", desc: "Select" }] }])
            const sheet = page.sheet
            const close = findChild(sheet.contentItem, "shortcutsCloseButton")
            const closeX = close.mapToItem(sheet.contentItem, 0, 0).x
            const badge = findChild(sheet.contentItem, "shortcutKey-A")
            const badgeX = badge.mapToItem(sheet.contentItem, 0, 0).x
            const middle = sheet.contentItem.width / 2
            if (data.mirrored) {
                verify(closeX + close.width < middle)
                verify(badgeX > middle)
            } else {
                verify(closeX > middle)
                verify(badgeX < middle)
            }
        }

        function test_escapeCloses() {
            const page = openSheet(1000, 800, [])
            verify(page.sheet.activeFocus || page.sheet.contentItem.activeFocus
                   || page.sheet.contentItem.Window.activeFocusItem !== null)
            keyClick(Qt.Key_Escape)
            tryCompare(page.sheet, "opened", false)
        }

        function test_helpButtonLook_data() {
            return [
                { tag: "plain, at rest", media: false, state: "rest", background: "transparent",
                  border: Theme.borderStrong, borderWidth: 1, label: Theme.text },
                { tag: "plain, hovered", media: false, state: "hover", background: Theme.hover,
                  border: Theme.borderStrong, borderWidth: 1, label: Theme.text },
                { tag: "plain, keyboard focus", media: false, state: "focus", background: "transparent",
                  border: Theme.primary, borderWidth: 2, label: Theme.text },
                { tag: "media, at rest", media: true, state: "rest", background: "transparent",
                  border: Theme.mediaBorder, borderWidth: 1, label: Theme.mediaForeground },
                { tag: "media, hovered", media: true, state: "hover", background: Theme.mediaHover,
                  border: Theme.mediaBorder, borderWidth: 1, label: Theme.primary },
                { tag: "media, keyboard focus", media: true, state: "focus", background: "transparent",
                  border: Theme.primary, borderWidth: 2, label: Theme.primary }
            ]
        }

        function test_helpButtonLook(data) {
            const button = createTemporaryObject(buttonComponent, root, { mediaStyle: data.media, x: 100, y: 100 })
            verify(button)
            compare(button.width, 44)
            compare(button.height, 44)
            compare(button.implicitWidth, 44)
            compare(button.background.radius, 22)
            const label = findChild(button, "helpCircleLabel")
            compare(label.text, "?")
            compare(label.font.pixelSize, 19)
            verify(label.font.bold)
            if (data.state === "hover")
                mouseMove(button, 22, 22)
            else if (data.state === "focus")
                button.forceActiveFocus(Qt.TabFocusReason)
            tryVerify(() => Qt.colorEqual(button.background.color, data.background))
            verify(Qt.colorEqual(button.background.border.color, data.border))
            compare(button.background.border.width, data.borderWidth)
            tryVerify(() => Qt.colorEqual(label.color, data.label))
            compare(Theme.activeDialogs, 0)
            mouseMove(root, 1, 1)
        }

        function test_helpButtonPressedAndUntranslated() {
            SettingsController.language = "ar"
            const button = createTemporaryObject(buttonComponent, root, { x: 100, y: 100 })
            compare(findChild(button, "helpCircleLabel").text, "?")
            compare(button.Accessible.name, "اختصارات لوحة المفاتيح")
            let clicks = 0
            button.clicked.connect(() => ++clicks)
            mousePress(button, 22, 22)
            tryVerify(() => Qt.colorEqual(button.background.color, Theme.pressed))
            mouseRelease(button, 22, 22)
            compare(clicks, 1)
            mouseMove(root, 1, 1)
        }
    }
}
