import QtQuick
import QtQuick.Controls
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing

Item {
    id: root

    width: 1000
    height: 700

    Component {
        id: hostComponent

        SettingsPageHost {}
    }

    SettingsFixture {
        id: server
    }

    TestCase {
        id: settingsTest

        name: "SettingsPage"
        when: windowShown

        function init() {
            failOnWarning(/.?/)
            SettingsController.language = "en"
            SettingsController.themeMode = "light"
            SettingsController.animationSpeedMultiplier = 1
            Snackbar.clear()
            Fixture.reset()
            Fixture.clearMessages()
            server.serve()
            if (!NetworkManager.isAuthenticated)
                TestSetup.signIn()
            tryCompare(NetworkManager, "isAuthenticated", true, 60000)
            tryCompare(UserIdentity, "loading", false, 60000)
            tryCompare(SettingsController, "telegramIsLoading", false, 60000)
            Fixture.clearRequests()
        }

        function cleanup() {
            TestSetup.releaseAnimations()
            Snackbar.clear()
            tryCompare(Theme, "activeDialogs", 0, 60000)
        }

        function cleanupTestCase() {
            SettingsController.language = "en"
            SettingsController.animationSpeedMultiplier = 1
        }

        function named(item, objectName) {
            const found = findChild(item, objectName)
            verify(found, objectName)
            return found
        }

        // The home page in a page stack of the given width, the answers in place.
        function makeHost(width) {
            const host = createTemporaryObject(hostComponent, root)
            verify(host)
            if (width !== undefined) {
                host.anchors.fill = undefined
                host.width = width
                host.height = root.height
            }
            tryVerify(() => host.stack && host.stack.currentItem
                      && host.stack.currentItem.objectName === "homePage", 60000)
            tryCompare(host.stack, "busy", false, 60000)
            // The home page asks for the profile as it opens; what the settings page sends counts
            // from here.
            tryCompare(UserIdentity, "loading", false, 60000)
            verify(Fixture.settle())
            Fixture.clearRequests()
            return host
        }

        // A settings page over the home page, its profile loaded.
        function openPage(host) {
            const page = host.openSettings()
            verify(page)
            compare(page.objectName, "profileSettingsPage")
            tryCompare(page.profileController, "state", "ready", 60000)
            return page
        }

        function paneStack(page) {
            return named(page, "settingsPaneStack")
        }

        function rowOf(page, index) {
            return named(named(page, "settingsCategoryList"), "settingsCategory" + index)
        }

        function choose(page, index) {
            mouseClick(rowOf(page, index))
        }

        function chooseAndSettle(page, index) {
            choose(page, index)
            tryCompare(paneStack(page), "busy", false, 60000)
        }

        function xIn(item, page) {
            return item.mapToItem(page, 0, 0).x
        }

        function yIn(item, page) {
            return item.mapToItem(page, 0, 0).y
        }

        function test_layout_data() {
            return [
                { tag: "759 px, compact", width: 759, compact: true, outer: 16, headerGap: 8, column: 180,
                  columnGap: 16, paneMargin: 16 },
                { tag: "760 px, wide", width: 760, compact: false, outer: 24, headerGap: 32, column: 250,
                  columnGap: 32, paneMargin: 32 }
            ]
        }

        function test_layout(row) {
            const host = makeHost(row.width)
            const page = openPage(host)
            compare(page.width, row.width)
            compare(page.compactLayout, row.compact)
            const header = named(page, "settingsHeader")
            const body = named(page, "settingsBody")
            const navigation = named(page, "settingsNavigationPane")
            const content = named(page, "settingsContentPane")
            const stack = paneStack(page)
            compare(xIn(header, page), row.outer)
            compare(yIn(header, page), row.outer)
            compare(header.height, 44)
            compare(header.width, row.width - 2 * row.outer)
            compare(yIn(body, page) - (yIn(header, page) + header.height), Theme.spacing + row.headerGap)
            compare(yIn(body, page) + body.height, page.height - row.outer)
            compare(navigation.width, row.column)
            compare(xIn(content, page) - (xIn(navigation, page) + navigation.width), row.columnGap)
            compare(xIn(content, page) + content.width, row.width - row.outer)
            compare(stack.x, row.paneMargin)
            compare(stack.y, row.paneMargin)
            compare(stack.width, content.width - 2 * row.paneMargin)
            compare(stack.height, content.height - 2 * row.paneMargin)
            const back = named(page, "settingsBackButton")
            compare(back.width, 48)
            compare(xIn(back, page), row.outer)
            const list = named(page, "settingsCategoryList")
            compare(list.x, Theme.spacing)
            compare(list.width, row.column - 2 * Theme.spacing)
            compare(rowOf(page, 0).height, 48)
        }

        // Every button and switch of the descendants of an item that is shown.
        function controlsIn(item) {
            let found = []
            for (let index = 0; index < item.children.length; ++index) {
                const child = item.children[index]
                if (!child.visible)
                    continue
                // A button or a switch: what every AbstractButton has, and nothing else here.
                if (child.autoRepeat !== undefined && child.checkable !== undefined)
                    found.push(child)
                found = found.concat(controlsIn(child))
            }
            return found
        }

        // A pane longer than its room shows its scroll bar at its end edge, the left one in
        // Arabic, in a margin of its own: it covers no button and no switch of the pane.
        function test_scrollBarBesideThePanesControls_data() {
            return [{ tag: "English", language: "en" }, { tag: "Arabic", language: "ar" }]
        }

        function test_scrollBarBesideThePanesControls(data) {
            SettingsController.language = data.language
            const page = openPage(makeHost())
            chooseAndSettle(page, 4)
            const scroll = named(page, "settingsAboutScroll")
            const bar = scroll.ScrollBar.vertical
            tryVerify(() => bar.scrollable && bar.visible, 60000, "the pane is longer than its room")
            compare(bar.x, data.language === "ar" ? 0 : scroll.width - bar.width, "the bar stands at the end edge")
            const controls = controlsIn(named(scroll, "aboutPane"))
            verify(controls.length >= 7, "the pane's buttons and its switch: " + controls.length)
            for (const control of controls) {
                const left = control.mapToItem(scroll, 0, 0).x
                const right = left + control.width
                verify(right <= bar.x || left >= bar.x + bar.width,
                       (control.text || control.objectName) + " spans " + left + " to " + right + ", the bar "
                       + bar.x + " to " + (bar.x + bar.width))
            }
        }

        // A pane longer than its room keeps its bar shown at rest once it has been scrolled, and
        // after a second scroll too: the bar's own fade after a scroll ends with the bar shown,
        // for every pane, the profile pane's own scroll view among them.
        function test_scrollBarStaysAfterAScroll_data() {
            return [
                { tag: "Profile", index: 0, scroll: "profilePaneScrollView" },
                { tag: "Security", index: 1, scroll: "settingsSecurityScroll" },
                { tag: "Appearance", index: 2, scroll: "settingsAppearanceScroll" },
                { tag: "Integrations", index: 3, scroll: "settingsIntegrationsScroll" },
                { tag: "About", index: 4, scroll: "settingsAboutScroll" }
            ]
        }

        function test_scrollBarStaysAfterAScroll(data) {
            const host = makeHost(root.width)
            const page = openPage(host)
            if (data.index > 0)
                chooseAndSettle(page, data.index)
            // Short enough for every pane to go on below its room.
            host.height = 360
            const scroll = named(page, data.scroll)
            const bar = scroll.ScrollBar.vertical
            const fade = named(bar, "quorinScrollBarFade")
            tryVerify(() => bar.scrollable && bar.visible, 60000, "the pane is longer than its room")
            tryCompare(bar, "opacity", 1, 60000)
            for (const [round, delta] of [[1, -120], [2, 120]]) {
                const before = scroll.contentItem.contentY
                mouseWheel(scroll, scroll.width / 2, scroll.height / 2, 0, delta)
                tryVerify(() => scroll.contentItem.contentY !== before, 60000, "round " + round + ": scrolled")
                tryVerify(() => bar.lingering || bar.active, 60000, "round " + round + ": the bar's linger began")
                tryVerify(() => !bar.active && !bar.lingering && !fade.running, 60000,
                          "round " + round + ": the bar at rest")
                verify(bar.visible, "round " + round)
                compare(bar.opacity, 1, "round " + round + ": the bar shows at rest")
            }
        }

        function test_clickingTheCurrentRowChangesNothing() {
            const page = openPage(makeHost())
            const stack = paneStack(page)
            const highlight = named(page, "settingsNavigationHighlight")
            const pane = stack.currentItem
            compare(pane.objectName, "profilePaneScrollView")
            choose(page, 0)
            verify(!stack.busy)
            verify(stack.currentItem === pane)
            compare(highlight.targetY, 0)
            compare(highlight.y, 0)
        }

        function test_slideDirection_data() {
            return [
                { tag: "Profile to About slides upward", first: 4, then: -1, enteringBelow: true, pane: "settingsAboutScroll" },
                { tag: "About to Security slides downward", first: 4, then: 1, enteringBelow: false,
                  pane: "settingsSecurityScroll" }
            ]
        }

        function test_slideDirection(row) {
            const page = openPage(makeHost())
            const stack = paneStack(page)
            const highlight = named(page, "settingsNavigationHighlight")
            let target = row.first
            if (row.then >= 0) {
                chooseAndSettle(page, row.first)
                target = row.then
            }
            choose(page, target)
            verify(stack.busy)
            const entering = stack.currentItem
            compare(entering.objectName, row.pane)
            if (row.enteringBelow)
                verify(entering.y > 0, "entering at " + entering.y)
            else
                verify(entering.y < 0, "entering at " + entering.y)
            compare(highlight.targetY, target * 48)
            tryCompare(stack, "busy", false, 60000)
            compare(entering.y, 0)
            compare(entering.opacity, 1)
            tryCompare(highlight, "y", target * 48, 60000)
            compare(named(page, "settingsCategoryList").currentIndex, target)
            verify(named(rowOf(page, target), "settingsCategoryLabel").font.bold)
            verify(!named(rowOf(page, 0), "settingsCategoryLabel").font.bold)
        }

        // Animations off move the highlight at once; the pane slide keeps its own 300 ms.
        function test_slideIgnoresTheAnimationSpeed() {
            SettingsController.animationSpeedMultiplier = 0
            const page = openPage(makeHost())
            const stack = paneStack(page)
            const highlight = named(page, "settingsNavigationHighlight")
            TestSetup.holdAnimations()
            choose(page, 2)
            compare(highlight.y, 2 * 48)
            verify(stack.busy)
            const entering = stack.currentItem
            const start = entering.y
            verify(start > 0, "entering from below: " + start)
            compare(entering.opacity, 0)
            // Out-cubic over 300 ms, the fade beside it even.
            TestSetup.advanceAnimations(150)
            fuzzyCompare(entering.y, start * Math.pow(0.5, 3), 1e-6, "half-way in time")
            fuzzyCompare(entering.opacity, 0.5, 1e-6)
            TestSetup.advanceAnimations(149)
            wait(0)
            verify(stack.busy, "the slide takes its whole 300 ms")
            verify(entering.y > 0)
            TestSetup.advanceAnimations(1)
            tryCompare(stack, "busy", false, 60000)
            compare(entering.y, 0)
            compare(entering.opacity, 1)
        }

        function test_editsAreLostWithThePane() {
            const page = openPage(makeHost())
            const fullName = named(paneStack(page).currentItem, "profileFullName")
            compare(fullName.text, "Amina Hassan")
            fullName.text = "Someone Else"
            chooseAndSettle(page, 1)
            chooseAndSettle(page, 0)
            const again = named(paneStack(page).currentItem, "profileFullName")
            verify(again !== fullName)
            compare(again.text, page.profileController.fullName)
            compare(again.text, "Amina Hassan")
        }

        function test_languageSwitchKeepsTheCategory() {
            const page = openPage(makeHost())
            const list = named(page, "settingsCategoryList")
            const back = named(page, "settingsBackButton")
            chooseAndSettle(page, 2)
            const pane = paneStack(page).currentItem
            SettingsController.language = "ar"
            compare(named(page, "settingsTitle").text, "الإعدادات")
            compare(named(rowOf(page, 0), "settingsCategoryLabel").text, "الملف الشخصي")
            compare(named(rowOf(page, 2), "settingsCategoryLabel").text, "المظهر")
            compare(named(page, "signOutButton").text, "تسجيل الخروج")
            compare(list.currentIndex, 2)
            verify(named(rowOf(page, 2), "settingsCategoryLabel").font.bold)
            verify(!named(rowOf(page, 0), "settingsCategoryLabel").font.bold)
            compare(named(page, "settingsNavigationHighlight").targetY, 2 * 48)
            verify(paneStack(page).currentItem === pane)
            compare(xIn(back, page) + back.width, page.width - 24)
            // The row lays itself out again on the next polish.
            const navigation = named(page, "settingsNavigationPane")
            tryVerify(() => xIn(navigation, page) === page.width - 24 - navigation.width, 60000)

            SettingsController.language = "en"
            compare(named(rowOf(page, 0), "settingsCategoryLabel").text, "Profile")
            compare(named(page, "settingsTitle").text, "Settings")
            compare(list.currentIndex, 2)
            compare(xIn(back, page), 24)
            tryVerify(() => xIn(navigation, page) === 24, 60000)
        }

        function test_eachOpeningAsksAgain() {
            const host = makeHost()
            const page = openPage(host)
            tryCompare(SettingsController, "telegramIsLoading", false, 60000)
            compare(server.requestsOf("GET", server.profilePath).length, 1)
            compare(server.requestsOf("GET", server.telegramPath).length, 1)
            host.stack.pop(StackView.Immediate)
            tryCompare(host.stack, "busy", false, 60000)
            const second = openPage(host)
            verify(second.profileController !== null)
            tryCompare(SettingsController, "telegramIsLoading", false, 60000)
            compare(server.requestsOf("GET", server.profilePath).length, 2)
            compare(server.requestsOf("GET", server.telegramPath).length, 2)
        }

        function test_logoutFromHome() {
            const host = makeHost()
            mouseClick(named(host.stack.currentItem, "settingsButton"))
            tryCompare(host.stack, "busy", false, 60000)
            const page = host.stack.currentItem
            compare(page.objectName, "profileSettingsPage")
            compare(host.stack.depth, 2)
            mouseClick(named(page, "signOutButton"))
            tryCompare(host.stack, "busy", false, 60000)
            verify(!NetworkManager.isAuthenticated)
            compare(host.stack.depth, 1)
            compare(host.stack.currentItem.objectName, "loginPage")
        }

        function openDeletionDialog(page) {
            chooseAndSettle(page, 1)
            mouseClick(named(paneStack(page).currentItem, "securityDeleteButton"))
            const dialog = named(page, "settingsDeleteDialog")
            tryCompare(dialog, "opened", true, 60000)
            compare(Theme.activeDialogs, 1)
            compare(dialog.headerText, "Delete account")
            compare(dialog.bodyText, "Are you sure you want to delete your account? This action cannot be undone.")
            compare(dialog.confirmText, "Delete")
            compare(dialog.cancelText, "Cancel")
            compare(dialog.headerColor, Theme.error)
            compare(dialog.confirmColor, Theme.error)
            return dialog
        }

        function test_deletionCancelled_data() {
            return [{ tag: "Cancel", escape: false }, { tag: "Escape", escape: true }]
        }

        function test_deletionCancelled(row) {
            const host = makeHost()
            const page = openPage(host)
            const dialog = openDeletionDialog(page)
            if (row.escape)
                keyClick(Qt.Key_Escape)
            else
                mouseClick(named(dialog, "quorinDialogCancelButton"))
            tryCompare(dialog, "visible", false, 60000)
            tryCompare(Theme, "activeDialogs", 0, 60000)
            compare(server.requestsOf("DELETE", server.userPath).length, 0)
            verify(NetworkManager.isAuthenticated)
            verify(host.stack.currentItem === page)
        }

        function test_deletionAccepted() {
            const host = makeHost()
            Fixture.respond(server.userPath, 204, "")
            const page = openPage(host)
            const dialog = openDeletionDialog(page)
            mouseClick(named(dialog, "quorinDialogConfirmButton"))
            tryVerify(() => server.requestsOf("DELETE", server.userPath).length === 1, 60000)
            tryVerify(() => !NetworkManager.isAuthenticated, 60000)
            tryVerify(() => host.stack.currentItem.objectName === "loginPage", 60000)
            tryCompare(host.stack, "busy", false, 60000)
            compare(host.stack.depth, 1)
            tryCompare(Theme, "activeDialogs", 0, 60000)
        }

        function test_deletionFailed() {
            const host = makeHost()
            Fixture.respond(server.userPath, 500, { message: "The account could not be deleted." })
            const page = openPage(host)
            const dialog = openDeletionDialog(page)
            mouseClick(named(dialog, "quorinDialogConfirmButton"))
            tryCompare(page.profileController, "state", "failed", 60000)
            tryCompare(dialog, "visible", false, 60000)
            compare(server.requestsOf("DELETE", server.userPath).length, 1)
            compare(Snackbar.message, "The account could not be deleted.")
            compare(Snackbar.severity, "error")
            verify(NetworkManager.isAuthenticated)
            verify(host.stack.currentItem === page)
            compare(host.stack.depth, 2)
            chooseAndSettle(page, 0)
            const notice = named(paneStack(page).currentItem, "profileFailureNotice")
            verify(notice.visible)
            compare(notice.title, "Account could not be deleted")
            compare(notice.message, "The account could not be deleted.")
        }

        function test_backReturnsHome() {
            const host = makeHost()
            openPage(host)
            mouseClick(named(host.stack.currentItem, "settingsBackButton"))
            tryCompare(host.stack, "busy", false, 60000)
            compare(host.stack.depth, 1)
            compare(host.stack.currentItem.objectName, "homePage")
        }

        // The page and its controller are gone when the answer comes; nothing shows it.
        function test_answerAfterBackChangesNothing() {
            const host = makeHost()
            Fixture.script(server.profilePath, [{ body: server.storedProfile, held: true }, { body: server.storedProfile }])
            const page = host.openSettings()
            tryVerify(() => server.requestsOf("GET", server.profilePath).length === 1, 60000)
            mouseClick(named(page, "settingsBackButton"))
            tryCompare(host.stack, "busy", false, 60000)
            compare(host.stack.currentItem.objectName, "homePage")
            Fixture.release(server.profilePath)
            // A later answer on the same route, after the held one has gone out.
            UserIdentity.fetchProfile()
            tryCompare(UserIdentity, "loading", false, 60000)
            compare(host.stack.depth, 1)
            compare(host.stack.currentItem.objectName, "homePage")
            verify(NetworkManager.isAuthenticated)
        }
    }
}
