import QtQuick
import QtQuick.Controls
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing

// The home page on the sample platform as the sample account meets it after signing in: the
// greeting and the badge, the vault moving into the overlay and back, the bell's drop-down, and
// the settings page opened and left. The second sample account meets a backend that is briefly
// down after each of its sign-ins.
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

        function init() {
            failOnWarning(/.?/)
        }

        // The cases after one that signed in with another account find the sample account again.
        function cleanup() {
            if (NetworkManager.loginMobileNumber === "+201012345678")
                return
            NetworkManager.logout()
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
        }

        // Signs out from the page on show and back in through the sign-in form, as a user does;
        // returns the home page that follows.
        function signInAgain(host, number, password) {
            NetworkManager.logout()
            tryVerify(() => host.stack.currentItem && host.stack.currentItem.objectName === "loginPage", 5000)
            const login = host.stack.currentItem
            tryVerify(() => login.currentForm && login.currentForm.objectName === "loginForm", 5000)
            tryCompare(named(login, "loginAuthStack"), "busy", false, 5000)
            named(login.currentForm, "loginPhone").text = number
            named(login.currentForm, "loginPassword").text = password
            mouseClick(named(login.currentForm, "loginBtn"))
            tryVerify(() => host.stack.currentItem && host.stack.currentItem.objectName === "homePage", 10000)
            tryCompare(host.stack, "busy", false, 5000)
            return host.stack.currentItem
        }

        function test_secondAccountMeetsABriefOutage() {
            const unavailable = "The server is temporarily unavailable. Courses could not be refreshed."
            const host = createTemporaryObject(hostComponent, root)
            tryVerify(() => host.page && host.page.objectName === "homePage", 10000)

            // The first sign-in: nothing saved yet, so the bar offers only Retry.
            let page = signInAgain(host, "01098765432", "quorin-retry")
            let bar = named(page, "homeProfileFailureBar")
            tryCompare(bar, "visible", true, 20000)
            compare(named(bar, "homeProfileFailureLabel").text, unavailable)
            compare(named(bar, "homeProfileFailureButton").text, "Retry")
            compare(UserIdentity.enrollments.length, 0)
            mouseClick(named(bar, "homeProfileFailureButton"))
            tryCompare(UserIdentity, "profileState", UserIdentity.Ready, 20000)
            verify(!bar.visible)
            verify(UserIdentity.enrollments.length > 0, "Retry brings the courses")
            const banner = named(page, "homeWelcomeBanner")
            compare(named(banner, "homeWelcomeGreeting").text, banner.greeting() + ", Omar Hany")
            const courses = UserIdentity.enrollments.length

            // Signing in again: the same failure, over the courses saved from before.
            page = signInAgain(host, "01098765432", "quorin-retry")
            bar = named(page, "homeProfileFailureBar")
            tryCompare(bar, "visible", true, 20000)
            compare(named(bar, "homeProfileFailureLabel").text, unavailable + " Showing saved course information.")
            compare(named(bar, "homeProfileFailureButton").text, "Retry")
            compare(UserIdentity.enrollments.length, courses)
            const savedBanner = named(page, "homeWelcomeBanner")
            compare(named(savedBanner, "homeWelcomeGreeting").text, savedBanner.greeting() + ", Omar Hany")
            compare(named(savedBanner, "homeWelcomeInitials").text, "OH")
            mouseClick(named(bar, "homeProfileFailureButton"))
            tryCompare(UserIdentity, "profileState", UserIdentity.Ready, 20000)
            verify(!bar.visible)

            // The sample account, whose courses these are not, finds none of them.
            page = signInAgain(host, "01012345678", "quorin-demo")
            const sampleBanner = named(page, "homeWelcomeBanner")
            tryCompare(named(sampleBanner, "homeWelcomeGreeting"), "text", sampleBanner.greeting() + ", Salma Adel", 20000)
            verify(!named(page, "homeProfileFailureBar").visible)
        }
    }
}
