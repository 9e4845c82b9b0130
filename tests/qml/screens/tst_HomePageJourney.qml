import QtQuick
import QtQuick.Controls
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing

// The home page on the sample platform as the sample account meets it after signing in: the
// greeting and the badge, the vault moving into the overlay and back, the bell's drop-down, and
// the settings page opened and left.
Item {
    id: root

    width: 1200
    height: 768

    Component {
        id: hostComponent

        HomePageHost {
            anchors.fill: parent
        }
    }

    TestCase {
        name: "HomePageJourney"
        when: windowShown

        function initTestCase() {
            SettingsController.language = "en"
            SettingsController.animationSpeedMultiplier = 1
            verify(TestSetup.signInAsSampleAccount(), "the sample account signs in")
        }

        function named(item, name) {
            const found = findChild(item, name)
            verify(found, name)
            return found
        }

        function test_signedInHome() {
            const host = createTemporaryObject(hostComponent, root)
            tryVerify(() => host.page && host.page.objectName === "homePage", 10000)
            const page = host.page
            const banner = named(page, "homeWelcomeBanner")
            tryCompare(named(banner, "homeWelcomeGreeting"), "text", banner.greeting() + ", Salma Adel", 20000)
            compare(named(banner, "homeWelcomeInitials").text, "SA")
            tryCompare(named(page, "notificationsBadgeLabel"), "text", "2", 20000)
            verify(named(page, "notificationsBadge").visible)
            verify(!named(page, "homeProfileFailureBar").visible)

            // Wide enough for the drawer; narrower, the open vault moves over the courses.
            verify(page.vaultOpen)
            tryCompare(named(page, "homeWideVaultDrawer"), "width", page.vaultWidth)
            page.openVault()
            root.width = 800
            const overlay = named(page, "homeVaultDrawer")
            tryCompare(overlay, "opacity", 1)
            verify(!named(page, "homeCourseScrollView").visible)
            tryVerify(() => named(overlay, "vaultCloseButton").activeFocus, 2000)
            root.width = 1200
            tryCompare(overlay, "visible", false)
            verify(named(page, "homeCourseScrollView").visible)
            tryCompare(named(page, "homeWideVaultDrawer"), "width", page.vaultWidth)

            mouseClick(named(page, "notificationsButton"))
            const dropdown = named(page, "notificationsDropdown")
            tryCompare(dropdown, "opened", true)
            keyClick(Qt.Key_Escape)
            tryCompare(dropdown, "visible", false)
            tryCompare(Theme, "activeDialogs", 0)

            mouseClick(named(page, "settingsButton"))
            tryCompare(host.stack, "depth", 2)
            tryCompare(host.stack, "busy", false, 5000)
            compare(host.stack.currentItem.objectName, "profileSettingsPage")
            mouseClick(named(host.stack.currentItem, "settingsBackButton"))
            tryCompare(host.stack, "depth", 1)
            tryCompare(host.stack, "busy", false, 5000)
            compare(host.stack.currentItem, page)
            verify(page.enabled)

            // The stand-in of the newest notification opens the course at its target.
            mouseClick(named(page, "homeOpenNotificationTargetButton"))
            tryCompare(host.stack, "depth", 2)
            tryCompare(host.stack, "busy", false, 5000)
            const course = host.stack.currentItem
            compare([course.courseId, course.initialSectionId, course.initialResourceId], ["c-101", "s-101", "r-1001"])
            tryVerify(() => course.notificationHighlightResourceId === "r-1001", 20000)
        }
    }
}
