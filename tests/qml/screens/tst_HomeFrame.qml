import QtQuick
import QtQuick.Controls
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing

// The home page's frame on the real identity and notifications controllers against the fixture
// server: the responsive layout and the vault's two places, the header actions and the badge,
// where the drop-down opens, the profile failure bar, hover suppression and the timing spans.
Item {
    id: root

    width: 1280
    height: 768

    readonly property string profilePath: "users/me?include=enrollments"
    readonly property string unreadPath: "notifications/unread-count"
    readonly property string listPath: "notifications?filter=all&page=1&limit=50"
    readonly property var profile: ({ id: "u-1", fullName: "Sara Omar", enrollments: [] })
    // Once fetched, a failure after it says the courses shown are the saved ones.
    readonly property var profileWithCourses: ({
        id: "u-1",
        fullName: "Sara Omar",
        enrollments: [{ courseId: "c-1", progress: 0.5, course: { id: "c-1", title: "Physics" } }]
    })

    // An access token as the backend issues them, valid for a day.
    function accessToken() {
        const part = value => Qt.btoa(JSON.stringify(value)).replace(/=+$/, "").replace(/\+/g, "-")
            .replace(/\//g, "_")
        return part({ alg: "none", typ: "JWT" }) + "."
            + part({ sub: "u-1", exp: Math.floor(Date.now() / 1000) + 24 * 3600 }) + ".signature"
    }

    Component {
        id: hostComponent

        HomePageHost {}
    }

    Component {
        id: plainPage

        Rectangle {
            objectName: "plainPage"
            color: "white"
        }
    }

    TestCase {
        id: testCase

        name: "HomeFrame"
        when: windowShown

        function initTestCase() {
            TestSetup.attachPerformanceWindow(root.Window.window)
            SettingsController.detailedDiagnosticsEnabled = true
        }

        function init() {
            failOnWarning(/.?/)
            SettingsController.language = "en"
            SettingsController.themeMode = "light"
            SettingsController.animationSpeedMultiplier = 0
            Snackbar.clear()
            Fixture.reset()
            Fixture.respond(root.profilePath, 200, root.profile)
            Fixture.respond(root.unreadPath, 200, { count: 0 })
            Fixture.respond(root.listPath, 200, { data: [] })
            if (!NetworkManager.isAuthenticated)
                TestSetup.signIn()
            tryCompare(NetworkManager, "isAuthenticated", true, 60000)
            tryCompare(UserIdentity, "loading", false, 60000)
            Fixture.clearOpenedUrls()
        }

        function cleanup() {
            TestSetup.releaseAnimations()
            Snackbar.clear()
            tryCompare(Theme, "activeDialogs", 0, 60000)
            SettingsController.language = "en"
        }

        function cleanupTestCase() {
            SettingsController.detailedDiagnosticsEnabled = false
            SettingsController.animationSpeedMultiplier = 1
        }

        function named(item, objectName) {
            const found = findChild(item, objectName)
            verify(found, objectName)
            return found
        }

        // The home page in the application's page stack at the given size, its profile fetched.
        function makeHome(width, height) {
            const host = createTemporaryObject(hostComponent, root, { width: width, height: height || 768 })
            verify(host)
            tryVerify(() => host.page && host.page.objectName === "homePage", 60000)
            tryCompare(host.stack, "busy", false, 60000)
            tryCompare(UserIdentity, "loading", false, 60000)
            return host
        }

        function resize(host, width) {
            host.width = width
            compare(host.page.width, width)
        }

        function drawerState(page) {
            const drawer = named(page, "homeWideVaultDrawer")
            return { visible: drawer.visible, width: drawer.width, enabled: drawer.enabled }
        }

        function completedActions(action) {
            return TestSetup.completedActions().filter(record => record.action === action)
        }

        // Layout by width, the vault's binding intact.
        function test_widths_data() {
            return [
                { tag: "800", width: 800, compact: true, margin: 16, open: false, vaultWidth: 280 },
                { tag: "899", width: 899, compact: true, margin: 16, open: false, vaultWidth: 287.68 },
                { tag: "900", width: 900, compact: false, margin: 24, open: false, vaultWidth: 288 },
                { tag: "1000", width: 1000, compact: false, margin: 24, open: false, vaultWidth: 320 },
                { tag: "1099", width: 1099, compact: false, margin: 24, open: false, vaultWidth: 351.68 },
                { tag: "1100", width: 1100, compact: false, margin: 24, open: true, vaultWidth: 352 },
                { tag: "1250", width: 1250, compact: false, margin: 24, open: true, vaultWidth: 400 },
                { tag: "1600", width: 1600, compact: false, margin: 24, open: true, vaultWidth: 430 }
            ]
        }

        function test_widths(row) {
            const host = makeHome(1280)
            const page = host.page
            resize(host, row.width)
            compare(page.compactLayout, row.compact)
            compare(page.vaultOpen, row.open)
            fuzzyCompare(page.vaultWidth, row.vaultWidth, 0.001)
            const column = named(page, "homeMainLayout")
            compare(column.anchors.margins, row.margin)
            compare(column.spacing, row.margin)
            compare(named(page, "homeContentRow").spacing, row.open ? 32 : 0)
        }

        function test_vaultFollowsTheWidthUntilTheUserChooses() {
            let host = makeHome(1000)
            let page = host.page
            verify(!page.vaultOpen)
            resize(host, 1150)
            verify(page.vaultOpen, "widened, the drawer opens by itself")
            tryCompare(named(page, "homeWideVaultDrawer"), "width", page.vaultWidth, 60000)
            resize(host, 1050)
            verify(!page.vaultOpen, "narrowed, it closes again")
            tryCompare(named(page, "homeWideVaultDrawer"), "width", 0, 60000)

            host.destroy()
            host = makeHome(1200)
            page = host.page
            verify(page.vaultOpen)
            mouseClick(named(page, "vaultToggleButton"))
            verify(!page.vaultOpen)
            resize(host, 1600)
            verify(!page.vaultOpen, "the user's choice outlives the width")
        }

        function test_bindingIntactNarrowingClosesWithoutOverlay() {
            const host = makeHome(1200)
            const page = host.page
            verify(page.vaultOpen)
            resize(host, 800)
            verify(!page.vaultOpen)
            verify(page.coursePaneShown)
            verify(!named(page, "homeVaultDrawer").visible)
            // The bell, settings and support leave the binding alone.
            mouseClick(named(page, "notificationsButton"))
            const dropdown = named(page, "notificationsDropdown")
            tryCompare(dropdown, "opened", true, 60000)
            dropdown.close()
            tryCompare(dropdown, "visible", false, 60000)
            mouseClick(named(page, "headerSupportAction"))
            mouseClick(named(page, "settingsButton"))
            tryCompare(host.stack, "depth", 2, 60000)
            host.stack.pop(StackView.Immediate)
            tryCompare(host.stack, "busy", false, 60000)
            resize(host, 1200)
            verify(page.vaultOpen, "the binding still stands")
        }

        function test_layoutStates_data() {
            return [
                { tag: "wide, closed", width: 1000, open: false, pane: true,
                  drawer: { visible: true, width: 0, enabled: false }, overlay: false },
                { tag: "wide, open", width: 1000, open: true, pane: true,
                  drawer: { visible: true, width: 320, enabled: true }, overlay: false },
                { tag: "compact, closed", width: 800, open: false, pane: true,
                  drawer: { visible: false, width: 0, enabled: false }, overlay: false },
                { tag: "compact, open", width: 800, open: true, pane: false,
                  drawer: { visible: false, width: 0, enabled: false }, overlay: true }
            ]
        }

        function test_layoutStates(row) {
            const host = makeHome(row.width)
            const page = host.page
            if (row.open)
                page.openVault()
            const overlay = named(page, "homeVaultDrawer")
            tryCompare(overlay, "opacity", row.overlay ? 1 : 0, 60000)
            compare(named(page, "homeCourseScrollView").visible, row.pane)
            if (row.drawer.visible)
                tryCompare(named(page, "homeWideVaultDrawer"), "width", row.drawer.width, 60000)
            const drawer = drawerState(page)
            compare(drawer.visible, row.drawer.visible)
            compare(drawer.enabled, row.drawer.enabled)
            compare(overlay.visible, row.overlay)
            compare(overlay.enabled, row.overlay)
            compare(overlay.scale, row.overlay ? 1 : 0.985)
            compare(overlay.z, 20)
            compare(overlay.compactMode, true)
            compare(named(page, "homeWideVaultDrawer").compactMode, false)
            compare(named(page, "homeContentRow").spacing, !page.compactLayout && row.open ? 32 : 0)
        }

        function test_narrowingMovesTheOpenVaultIntoTheOverlay() {
            const host = makeHome(1000)
            const page = host.page
            mouseClick(named(page, "vaultToggleButton"))
            verify(page.vaultOpen)
            resize(host, 800)
            const overlay = named(page, "homeVaultDrawer")
            verify(!named(page, "homeCourseScrollView").visible)
            verify(overlay.visible)
            const row = named(page, "homeContentRow")
            const rowRect = row.mapToItem(page, 0, 0, row.width, row.height)
            compare(overlay.x, rowRect.x)
            compare(overlay.y, rowRect.y)
            compare(overlay.width, rowRect.width)
            compare(overlay.height, rowRect.height)
            const header = named(page, "homeHeaderActions")
            verify(header.mapToItem(page, 0, header.height).y <= overlay.y, "the header stays uncovered")
            tryVerify(() => named(overlay, "vaultCloseButton").activeFocus, 60000)

            resize(host, 1000)
            verify(named(page, "homeCourseScrollView").visible)
            compare(drawerState(page).enabled, true)
        }

        function test_escapeClosesTheOverlay() {
            SettingsController.animationSpeedMultiplier = 1
            const host = makeHome(800)
            const page = host.page
            const overlay = named(page, "homeVaultDrawer")
            page.toggleVault()
            tryCompare(overlay, "opacity", 1, 60000)
            tryCompare(overlay, "scale", 1, 60000)
            tryVerify(() => named(overlay, "vaultCloseButton").activeFocus, 60000)

            TestSetup.holdAnimations()
            keyClick(Qt.Key_Escape)
            verify(!page.vaultOpen)
            verify(named(page, "homeCourseScrollView").visible, "the courses show at once")
            verify(!overlay.enabled)
            // Eased out over 150 ms at normal speed.
            TestSetup.advanceAnimations(75)
            fuzzyCompare(overlay.opacity, 0.25, 1e-6, "the overlay fades")
            fuzzyCompare(overlay.scale, 1 - 0.015 * 0.75, 1e-6)
            verify(overlay.visible)
            TestSetup.advanceAnimations(74)
            verify(overlay.opacity > 0 && overlay.visible, "gone before 150 ms")
            TestSetup.advanceAnimations(1)
            compare(overlay.opacity, 0)
            compare(overlay.scale, 0.985)
            verify(!overlay.visible)
            TestSetup.releaseAnimations()
            tryVerify(() => page.activeFocus, 60000)
            verify(!named(page, "vaultToggleButton").activeFocus, "no focus ring on the vault button")
            compare(host.escapesReachingHost, 0)

            keyClick(Qt.Key_Escape)
            compare(host.escapesReachingHost, 1, "the second Escape travels on")
        }

        function test_escapeWithoutAnimationHidesAtOnce() {
            const host = makeHome(800)
            const page = host.page
            const overlay = named(page, "homeVaultDrawer")
            page.openVault()
            tryVerify(() => named(overlay, "vaultCloseButton").activeFocus, 60000)
            keyClick(Qt.Key_Escape)
            compare(overlay.opacity, 0)
            verify(!overlay.visible)
        }

        function test_headerActionsCloseTheOverlay_data() {
            return [
                { tag: "bell", button: "notificationsButton" },
                { tag: "settings", button: "settingsButton" },
                { tag: "support", button: "headerSupportAction" }
            ]
        }

        function test_headerActionsCloseTheOverlay(row) {
            const host = makeHome(800)
            const page = host.page
            page.openVault()
            const overlay = named(page, "homeVaultDrawer")
            tryVerify(() => named(overlay, "vaultCloseButton").activeFocus, 60000)
            // What the page showed when the link was taken.
            let overlayShownAtOpening = null
            const noteOpening = () => overlayShownAtOpening = page.compactVaultShown
            Fixture.urlOpened.connect(noteOpening)
            mouseClick(named(page, row.button))
            verify(!page.compactVaultShown)
            switch (row.tag) {
            case "bell":
                tryCompare(named(page, "notificationsDropdown"), "opened", true, 60000)
                break
            case "settings":
                tryCompare(host.stack, "depth", 2, 60000)
                compare(host.stack.currentItem.objectName, "profileSettingsPage")
                break
            case "support":
                tryVerify(() => Fixture.openedUrls().length === 1, 60000)
                compare(overlayShownAtOpening, false, "the overlay closed before the link was taken")
                break
            }
            Fixture.urlOpened.disconnect(noteOpening)
            // The page did not take the focus back, as closing by the vault button does.
            wait(0)
            verify(!page.activeFocus)
            verify(!named(page, "vaultToggleButton").activeFocus)
            if (row.tag === "bell")
                named(page, "notificationsDropdown").close()
            if (row.tag === "settings")
                host.stack.pop(StackView.Immediate)
        }

        function test_bothVaultsShareOnePosition_data() {
            return [{ tag: "drawer", from: "homeWideVaultDrawer" }, { tag: "overlay", from: "homeVaultDrawer" }]
        }

        function test_bothVaultsShareOnePosition(row) {
            const host = makeHome(1200)
            const page = host.page
            named(page, row.from).scrollPositionMoved(120)
            compare(page.vaultScrollPosition, 120)
            compare(named(page, "homeWideVaultDrawer").restoredContentY, 120)
            compare(named(page, "homeVaultDrawer").restoredContentY, 120)
        }

        function test_headerButtonsRunOncePerActivation_data() {
            return [
                { tag: "click", key: 0 },
                { tag: "Return", key: Qt.Key_Return },
                { tag: "Enter", key: Qt.Key_Enter },
                { tag: "Space", key: Qt.Key_Space }
            ]
        }

        function test_headerButtonsRunOncePerActivation(row) {
            const host = makeHome(1200)
            const page = host.page
            const button = named(page, "vaultToggleButton")
            let toggles = 0
            page.vaultOpenChanged.connect(() => toggles += 1)
            if (row.key === 0) {
                mouseClick(button)
            } else {
                button.forceActiveFocus(Qt.TabFocusReason)
                keyClick(row.key)
            }
            compare(toggles, 1)
            verify(!page.vaultOpen)

            const settings = named(page, "settingsButton")
            if (row.key === 0) {
                mouseClick(settings)
            } else {
                settings.forceActiveFocus(Qt.TabFocusReason)
                keyClick(row.key)
            }
            tryCompare(host.stack, "busy", false, 60000)
            compare(host.stack.depth, 2, "one settings page")
        }

        function test_headerButtonNamesAndBorders() {
            const host = makeHome(1200)
            const page = host.page
            const vaultButton = named(page, "vaultToggleButton")
            compare(vaultButton.Accessible.name, "Hide vault")
            compare(named(page, "vaultToggleButtonToolTip").text, "Hide vault")
            page.toggleVault()
            compare(vaultButton.Accessible.name, "Show vault")
            compare(named(page, "vaultToggleButtonToolTip").text, "Show vault")
            compare(named(page, "notificationsButton").Accessible.name, "Notifications")
            compare(named(page, "settingsButton").Accessible.name, "Settings")
            compare(named(page, "headerSupportAction").Accessible.name, "Contact support")

            const settings = named(page, "settingsButton")
            const circle = named(settings, "settingsButtonCircle")
            mouseMove(page, 10, page.height - 10)
            compare(circle.border.width, 1)
            tryVerify(() => Qt.colorEqual(circle.border.color, Theme.border), 60000)
            mouseMove(settings, 20, 20)
            verify(settings.pointerHovered)
            tryCompare(named(page, "settingsButtonToolTip"), "visible", true, 60000)
            tryVerify(() => Qt.colorEqual(circle.border.color, Theme.borderStrong), 60000)
            tryVerify(() => Qt.colorEqual(circle.color, Theme.hover), 60000)
            settings.forceActiveFocus(Qt.TabFocusReason)
            compare(circle.border.width, 2)
            tryVerify(() => Qt.colorEqual(circle.border.color, Theme.primary), 60000)
            mouseMove(page, 10, page.height - 10)
            verify(!settings.pointerHovered)
        }

        function test_tabOrder() {
            // A card of the rail is the course pane's first stop, for a learner of this test's own.
            const learner = LearningProgress.userId
            LearningProgress.setUserId("tab-order")
            LearningProgress.recordOpened("r-tab", "c-1", "s-1", "Notes", "Physics", "PDF", "",
                                          "https://media.invalid/r-tab", false, true, false)
            const host = makeHome(1200)
            const page = host.page
            tryCompare(named(page, "continueLearningList"), "count", 1, 60000)
            page.forceActiveFocus(Qt.TabFocusReason)
            const order = ["vaultToggleButton", "notificationsButton", "settingsButton", "headerSupportAction"]
            for (const name of order) {
                keyClick(Qt.Key_Tab)
                verify(named(page, name).activeFocus, name)
            }
            keyClick(Qt.Key_Tab)
            let inCourses = false
            for (let item = root.Window.activeFocusItem; item; item = item.parent)
                inCourses = inCourses || item.objectName === "homeCourseScrollView"
            verify(inCourses, "then the course pane")
            LearningProgress.removeRecentItem("r-tab")
            LearningProgress.setUserId(learner)
        }

        function test_badge_data() {
            return [
                { tag: "0", count: 0, shown: false, text: "0" },
                { tag: "7", count: 7, shown: true, text: "7" },
                { tag: "99", count: 99, shown: true, text: "99" },
                { tag: "100", count: 100, shown: true, text: "99+" },
                { tag: "1500", count: 1500, shown: true, text: "99+" },
                { tag: "7 in Arabic", count: 7, shown: true, text: "7", arabic: true },
                { tag: "1500 in Arabic", count: 1500, shown: true, text: "99+", arabic: true }
            ]
        }

        function test_badge(row) {
            if (row.arabic)
                SettingsController.language = "ar"
            const host = makeHome(1280)
            const page = host.page
            Fixture.respond(root.unreadPath, 200, { count: row.count })
            NotificationsController.fetchNotifications()
            tryCompare(NotificationsController, "unreadCount", row.count, 60000)
            const badge = named(page, "notificationsBadge")
            compare(badge.visible, row.shown)
            compare(named(badge, "notificationsBadgeLabel").text, row.text)
            const bell = named(page, "notificationsButton")
            const corner = badge.mapToItem(bell, 0, 0)
            compare(corner.y, -2)
            compare(corner.x, row.arabic ? -2 : bell.width - badge.width + 2, "on the bell's top end corner")
        }

        function test_dropdownPlacement_data() {
            return [
                { tag: "1280 x 768", width: 1280, height: 768, bell: [1096, 32], at: [756, 88], size: [380, 480] },
                { tag: "1280 x 768 Arabic", width: 1280, height: 768, arabic: true, bell: [144, 32], at: [144, 88],
                  size: [380, 480] },
                { tag: "640 x 480", width: 640, height: 480, bell: [464, 24], at: [124, 16], size: [380, 448] }
            ]
        }

        function test_dropdownPlacement(row) {
            if (row.arabic)
                SettingsController.language = "ar"
            const host = makeHome(row.width, row.height)
            const page = host.page
            const bell = named(page, "notificationsButton")
            const corner = bell.mapToItem(page, 0, 0)
            compare([corner.x, corner.y], row.bell)
            mouseClick(bell)
            const dropdown = named(page, "notificationsDropdown")
            tryCompare(dropdown, "opened", true, 60000)
            compare([dropdown.width, dropdown.height], row.size)
            compare([dropdown.x, dropdown.y], row.at)
            compare(Theme.activeDialogs, 1)
            verify(dropdown.activeFocus || dropdown.contentItem.activeFocus, "the drop-down takes the keyboard")
            keyClick(Qt.Key_Escape)
            tryCompare(dropdown, "visible", false, 60000)
            compare(Theme.activeDialogs, 0)
        }

        function test_failureBar_data() {
            const offline = "You are offline. Cached courses and downloads remain available. "
                          + "Showing saved course information."
            return [
                { tag: "200", answers: [{ status: 200, body: root.profile }], shown: false },
                { tag: "500", answers: [{ status: 500, body: { message: "down" } }],
                  text: "The server is temporarily unavailable. Courses could not be refreshed.", button: "Retry" },
                // The client sends a request again once when a kept-alive connection drops it.
                { tag: "dropped after a fetch",
                  answers: [{ status: 200, body: root.profileWithCourses }, { drop: true }, { drop: true }],
                  text: offline, button: "Retry" },
                { tag: "invalid list", answers: [{ status: 200, body: { enrollments: {} } }],
                  text: "The server returned an invalid course list. Please try again.", button: "Retry" },
                // Refused again after the client renewed its token.
                { tag: "403 after a refresh",
                  answers: [{ status: 200, body: root.profile }, { status: 403, body: {} }, { status: 403, body: {} }],
                  refresh: true, text: "Your session has expired. Please sign in again.", button: "Sign in" }
            ]
        }

        function test_failureBar(row) {
            if (row.refresh)
                Fixture.respond("auth/refresh", 200, { accessToken: root.accessToken(), refreshToken: "refresh-u-1" })
            Fixture.script(root.profilePath, row.answers)
            Fixture.clearRequests()
            const host = makeHome(1200)
            const page = host.page
            if (row.answers.length > 1) {
                UserIdentity.fetchProfile()
                tryCompare(UserIdentity, "loading", false, 60000)
            }
            const bar = named(page, "homeProfileFailureBar")
            compare(bar.visible, row.shown !== false)
            if (row.shown === false)
                return
            compare(named(bar, "homeProfileFailureLabel").text, row.text)
            const button = named(bar, "homeProfileFailureButton")
            compare(button.text, row.button)
            Fixture.script(root.profilePath, [{ status: 200, body: root.profile }])
            verify(Fixture.settle())
            const before = Fixture.requestCount(root.profilePath)
            mouseClick(button)
            if (row.button === "Sign in") {
                tryCompare(host.stack, "busy", false, 60000)
                compare(host.stack.depth, 1)
                compare(host.stack.currentItem.objectName, "loginPage")
                verify(Fixture.settle())
                compare(Fixture.requestCount(root.profilePath), before)
            } else {
                tryCompare(UserIdentity, "loading", false, 60000)
                verify(Fixture.settle())
                compare(Fixture.requestCount(root.profilePath), before + 1)
                verify(!bar.visible, "the repeated fetch succeeded")
            }
        }

        function test_retryHidesTheBarWhileHeld() {
            Fixture.script(root.profilePath, [{ status: 500, body: {} }, { status: 500, body: {}, held: true }])
            const host = makeHome(1200)
            const bar = named(host.page, "homeProfileFailureBar")
            verify(bar.visible)
            mouseClick(named(bar, "homeProfileFailureButton"))
            verify(!bar.visible, "hidden at once")
            tryVerify(() => Fixture.requestCount(root.profilePath) === 2, 60000)
            verify(!bar.visible, "hidden while the retry is held")
            Fixture.release(root.profilePath)
            tryCompare(bar, "visible", true, 60000)
        }

        function test_creationSendsOneProfileRequest() {
            Fixture.clearRequests()
            makeHome(1200)
            verify(Fixture.settle())
            compare(Fixture.requestCount(root.profilePath), 1)
        }

        function test_creationDuringTheSignInFetchSendsNone() {
            NetworkManager.logout()
            tryCompare(NetworkManager, "isAuthenticated", false, 60000)
            Fixture.script(root.profilePath, [{ status: 200, body: root.profile, held: true }])
            Fixture.clearRequests()
            TestSetup.signIn()
            tryCompare(NetworkManager, "isAuthenticated", true, 60000)
            tryCompare(UserIdentity, "loading", true, 60000)
            const host = makeHomeWhileLoading(1200)
            verify(Fixture.settle())
            compare(Fixture.requestCount(root.profilePath), 1, "only the identity's own fetch")
            Fixture.release(root.profilePath)
            tryCompare(UserIdentity, "loading", false, 60000)
            verify(!named(host.page, "homeProfileFailureBar").visible)
        }

        function makeHomeWhileLoading(width) {
            const host = createTemporaryObject(hostComponent, root, { width: width, height: 768 })
            tryVerify(() => host.page && host.page.objectName === "homePage", 60000)
            return host
        }

        function test_hoverSuppressedAfterAPush_data() {
            return [{ tag: "settings", button: "settingsButton" }, { tag: "support", button: "headerSupportAction" }]
        }

        function test_hoverSuppressedAfterAPush(row) {
            const host = makeHome(1200)
            const page = host.page
            const button = named(page, row.button)
            const hovered = () => row.tag === "support" ? button.visualHovered : button.pointerHovered
            mouseMove(page, 10, page.height - 10)
            mouseMove(button, button.width / 2, button.height / 2)
            tryVerify(hovered, 60000)
            host.stack.push(plainPage, {}, StackView.Immediate)
            verify(!page.enabled)
            verify(!hovered(), "the tint goes at once")
            tryCompare(named(page, row.tag === "support" ? "floatingSupportToolTip" : "settingsButtonToolTip"),
                       "visible", false, 60000)
            host.stack.pop(StackView.Immediate)
            tryCompare(host.stack, "busy", false, 60000)
            verify(page.enabled)
            mouseMove(button, button.width / 2 + 1, button.height / 2 + 1)
            mouseMove(button, button.width / 2, button.height / 2)
            verify(!hovered(), "nothing until the pointer has left once")
            mouseMove(page, 10, page.height - 10)
            mouseMove(button, button.width / 2, button.height / 2)
            tryVerify(hovered, 60000)
        }

        function test_timingSpans() {
            const readyBefore = completedActions("homeready").length
            const host = makeHome(1000)
            tryVerify(() => completedActions("homeready").length === readyBefore + 1, 60000)

            const modeBefore = completedActions("homeresponsivemode").length
            resize(host, 800)
            tryVerify(() => completedActions("homeresponsivemode").length === modeBefore + 1, 60000)
            // Within one layout nothing is written; the next crossing is the barrier.
            resize(host, 700)
            resize(host, 850)
            resize(host, 1200)
            resize(host, 1000)
            tryVerify(() => completedActions("homeresponsivemode").length === modeBefore + 2, 60000)
            wait(0)
            compare(completedActions("homeresponsivemode").length, modeBefore + 2)
            compare(completedActions("homeready").length, readyBefore + 1, "one per page")
        }
    }
}
