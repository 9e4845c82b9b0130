import QtQuick
import QtQuick.Controls
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing

Item {
    id: root

    width: 400
    height: 300

    readonly property url mainDocument: "qrc:/qt/qml/Quorin/ui/screens/Main.qml"

    TestCase {
        name: "AppWindow"
        when: windowShown

        property Component mainComponent: null

        function initTestCase() {
            mainComponent = Qt.createComponent(root.mainDocument)
            compare(mainComponent.status, Component.Ready, mainComponent.errorString())
        }

        function init() {
            SettingsController.language = "en"
            SettingsController.themeMode = "light"
            SettingsController.animationSpeedMultiplier = 0
            UpdateController.reset()
            ChangelogController.shouldShow = false
            Snackbar.clear()
        }

        function cleanup() {
            TestSetup.releaseAnimations()
        }

        function cleanupTestCase() {
            SettingsController.language = "en"
            SettingsController.animationSpeedMultiplier = 1
        }

        function makeWindow() {
            const window = createTemporaryObject(mainComponent, root)
            verify(window, mainComponent.errorString())
            return window
        }

        function part(window, objectName) {
            const found = findChild(window.contentItem, objectName) || findChild(window.overlay, objectName)
            verify(found, objectName)
            return found
        }

        function waitUntilReady(window) {
            tryCompare(part(window, "pageStackLoader"), "status", Loader.Ready, 60000)
        }

        function test_sizeAndTitle_data() {
            return [{ tag: "English", language: "en" }, { tag: "Arabic", language: "ar" }]
        }

        function test_sizeAndTitle(row) {
            SettingsController.language = row.language
            const window = makeWindow()
            compare(window.width, 1024)
            compare(window.height, 768)
            compare(window.minimumWidth, 640)
            compare(window.minimumHeight, 480)
            compare(window.title, "Quorin Desktop")
            compare(part(window, "splashTitle").text, "Quorin Desktop")
            verify(window.visible)
        }

        function test_mirroringFollowsTheLanguageAtOnce() {
            const window = makeWindow()
            const primaryCircle = part(window, "splashPrimaryCircle")
            const variantCircle = part(window, "splashVariantCircle")
            compare(primaryCircle.x, 0)
            compare(variantCircle.x, 200)

            SettingsController.language = "ar"
            compare(primaryCircle.x, 150, "the circles swap corners")
            compare(variantCircle.x, 0)
            waitUntilReady(window)
            verify(part(window, "stackView").LayoutMirroring.enabled, "the pages inherit the mirroring")

            SettingsController.language = "en"
            compare(primaryCircle.x, 0)
            compare(variantCircle.x, 200)
            verify(!part(window, "stackView").LayoutMirroring.enabled)
        }

        function test_splashFadesOnceThePageStackStands() {
            TestSetup.holdAnimations()
            const window = makeWindow()
            const loader = part(window, "pageStackLoader")
            const splash = part(window, "splash")
            verify(loader.asynchronous)
            compare(splash.z, 100)
            compare(loader.z, 0)
            let opacityAtReady = -1
            const noteReady = () => {
                if (loader.status === Loader.Ready && opacityAtReady < 0)
                    opacityAtReady = splash.opacity
            }
            loader.statusChanged.connect(noteReady)
            while (loader.status !== Loader.Ready) {
                compare(splash.opacity, 1, "full until the page stack stands")
                verify(splash.visible)
                wait(5)
            }
            compare(opacityAtReady, 1)
            // A fixed 800 ms, even with animations switched off, eased in and out.
            TestSetup.advanceAnimations(200)
            fuzzyCompare(splash.opacity, 1 - 2 * 0.25 * 0.25, 1e-6, "a quarter of the time in")
            TestSetup.advanceAnimations(599)
            verify(splash.opacity > 0 && splash.visible, "gone before 800 ms")
            TestSetup.advanceAnimations(1)
            compare(splash.opacity, 0)
            verify(!splash.visible)
        }

        function test_updateOfferAtCreationShowsAboveTheSplash() {
            UpdateController.availableVersion = "1.0.9"
            UpdateController.state = UpdateController.Available
            const window = makeWindow()
            const banner = part(window, "updateBanner")
            const splash = part(window, "splash")
            verify(splash.visible && splash.opacity === 1, "the page stack is still coming")
            verify(banner.visible)
            compare(banner.z, 200)
            verify(banner.z > splash.z)
            compare(banner.version, "1.0.9")
            compare(banner.y, Theme.spacing)
            compare(banner.x + banner.width / 2, window.width / 2)
        }

        function test_snackbarPostedAtStartUpLiesOnTop() {
            Snackbar.show("Posted before the window")
            const window = makeWindow()
            const host = part(window, "globalSnackbarHost")
            verify(host.visible)
            compare(host.z, 1000)
            verify(host.z > part(window, "splash").z)
            compare(host.y, Theme.spacing)
            compare(host.width, 560)
            compare(host.x, (window.width - 560) / 2)
        }

        function sceneRect(item) {
            const at = item.mapToItem(null, 0, 0)
            return { top: at.y, bottom: at.y + item.height, left: at.x, right: at.x + item.width }
        }

        function overlap(first, second) {
            return first.left < second.right && second.left < first.right
                   && first.top < second.bottom && second.top < first.bottom
        }

        function offerRelease() {
            UpdateController.availableVersion = "1.0.9"
            UpdateController.state = UpdateController.Available
        }

        // At 1024 × 768 the banner stood over the first row of the page and under the snackbar.
        function test_bannerKeepsThePagesAndTheSnackbarBelowIt_data() {
            return [{ tag: "English", language: "en" }, { tag: "Arabic", language: "ar" }]
        }

        function test_bannerKeepsThePagesAndTheSnackbarBelowIt(row) {
            SettingsController.language = row.language
            const window = makeWindow()
            waitUntilReady(window)
            const loader = part(window, "pageStackLoader")
            const stack = part(window, "stackView")
            tryCompare(stack, "busy", false, 60000)
            compare(loader.y, 0, "nothing offered, nothing inset")
            offerRelease()
            Snackbar.show("Saved")
            const banner = part(window, "updateBanner")
            const host = part(window, "globalSnackbarHost")
            verify(banner.visible && host.visible)
            const bannerBottom = banner.y + banner.height
            compare(banner.y, Theme.spacing)
            compare(loader.y, bannerBottom + Theme.spacing)
            compare(loader.height, window.height - loader.y)
            compare(sceneRect(stack).top, loader.y)
            const firstRow = part(window, "homeHeaderActions")
            verify(sceneRect(firstRow).top >= bannerBottom, "the header starts at " + sceneRect(firstRow).top)
            compare(host.y, bannerBottom + Theme.spacing)
            verify(!overlap(sceneRect(banner), sceneRect(host)), "the snackbar lies on the banner")

            UpdateController.dismissed = true
            verify(!banner.visible)
            compare(loader.y, 0)
            compare(loader.height, window.height)
            compare(host.y, Theme.spacing)
        }

        // The grace warning is taller than an offer: the band follows the banner's height.
        function test_bandFollowsTheBannersHeight() {
            const window = makeWindow()
            waitUntilReady(window)
            const loader = part(window, "pageStackLoader")
            const banner = part(window, "updateBanner")
            offerRelease()
            compare(loader.y, banner.height + 2 * Theme.spacing)
            UpdateController.graceRemainingSeconds = 7200
            UpdateController.state = UpdateController.OfflineGrace
            verify(banner.visible)
            compare(loader.y, banner.height + 2 * Theme.spacing)
        }

        // In the narrowest window the grace warning is at its tallest; the home page's header
        // actions stay below it and take clicks.
        function test_headerActionsStayReachableUnderTheGraceWarning() {
            if (!NetworkManager.isAuthenticated)
                TestSetup.signIn()
            tryCompare(NetworkManager, "isAuthenticated", true, 60000)
            const window = makeWindow()
            window.width = 640
            window.height = 480
            waitUntilReady(window)
            const stack = part(window, "stackView")
            tryCompare(stack, "busy", false, 60000)
            tryVerify(() => stack.currentItem && stack.currentItem.objectName === "homePage", 60000)
            UpdateController.graceRemainingSeconds = 7200
            UpdateController.state = UpdateController.OfflineGrace
            const banner = part(window, "updateBanner")
            verify(banner.visible)
            const settings = part(window, "settingsButton")
            verify(sceneRect(settings).top >= banner.y + banner.height, "the settings button lies below the warning")
            mouseClick(settings)
            tryCompare(stack, "depth", 2, 60000)
            tryCompare(stack, "busy", false, 60000)
            compare(stack.currentItem.objectName, "profileSettingsPage")
        }

        function test_insetMovesWithTheThemesDuration() {
            SettingsController.animationSpeedMultiplier = 1
            const window = makeWindow()
            waitUntilReady(window)
            const loader = part(window, "pageStackLoader")
            const banner = part(window, "updateBanner")
            offerRelease()
            const target = banner.height + 2 * Theme.spacing
            compare(loader.anchors.topMargin, 0, "the pages do not jump")
            tryCompare(loader, "y", target, 60000)

            // Reduced motion: in the same turn.
            SettingsController.animationSpeedMultiplier = 0
            UpdateController.dismissed = true
            compare(loader.y, 0)
        }

        function test_requiredUpdateDialog_data() {
            return [
                { tag: "required, offline grace", required: true, state: 6, dialog: false, banner: true },
                { tag: "required, available", required: true, state: 3, dialog: true, banner: false },
                { tag: "not required, available", required: false, state: 3, dialog: false, banner: true },
                { tag: "required, error", required: true, state: 8, dialog: true, banner: false }
            ]
        }

        function test_requiredUpdateDialog(row) {
            const window = makeWindow()
            waitUntilReady(window)
            UpdateController.availableVersion = "2.0.0"
            UpdateController.state = row.state
            UpdateController.required = row.required
            const dialog = part(window, "requiredUpdateDialog")
            tryCompare(dialog, "visible", row.dialog, 60000)
            compare(part(window, "updateBanner").visible, row.banner)
            compare(Theme.activeDialogs, 0, "the update dialog never blurs the pages")
        }

        function test_viewsCallTheUpdateController_data() {
            return [
                { tag: "banner update", view: "updateBanner", signalName: "updateRequested", call: "download" },
                { tag: "banner install", view: "updateBanner", signalName: "installRequested", call: "install" },
                { tag: "banner dismiss", view: "updateBanner", signalName: "dismissRequested", call: "dismiss" },
                { tag: "dialog update", view: "requiredUpdateDialog", signalName: "updateRequested", call: "download" },
                { tag: "dialog install", view: "requiredUpdateDialog", signalName: "installRequested", call: "install" },
                { tag: "dialog retry", view: "requiredUpdateDialog", signalName: "retryRequested", call: "retry" },
                { tag: "dialog exit", view: "requiredUpdateDialog", signalName: "exitRequested",
                  call: "exitApplication" }
            ]
        }

        function test_viewsCallTheUpdateController(row) {
            const window = makeWindow()
            part(window, row.view)[row.signalName]()
            compare(UpdateController.calls, [row.call])
        }

        function test_bannerFollowsTheController() {
            const window = makeWindow()
            const banner = part(window, "updateBanner")
            verify(!banner.visible, "nothing offered")
            UpdateController.availableVersion = "1.0.9"
            UpdateController.progress = 0.5
            UpdateController.graceRemainingSeconds = 7200
            UpdateController.errorMessage = "Nothing"
            UpdateController.state = UpdateController.Downloading
            verify(banner.visible)
            compare(banner.updateState, UpdateController.Downloading)
            compare(banner.progress, 0.5)
            compare(banner.graceRemainingSeconds, 7200)
            compare(banner.errorMessage, "Nothing")
            UpdateController.dismissed = true
            verify(!banner.visible, "dismissed")
            verify(banner.width <= window.width - 2 * Theme.spacing)
        }

        function test_changelogDialog() {
            ChangelogController.shouldShow = true
            UpdateController.required = true
            const window = makeWindow()
            const dialog = part(window, "changelogDialog")
            verify(!dialog.visible, "a required update comes first")
            UpdateController.required = false
            tryCompare(dialog, "opened", true, 60000)
            compare(Theme.activeDialogs, 0, "the changelog never blurs the pages")
            mouseClick(part(window, "changelogGotItButton"))
            tryCompare(dialog, "visible", false, 60000)
            compare(ChangelogController.dismissCount, 1)
        }
    }
}
